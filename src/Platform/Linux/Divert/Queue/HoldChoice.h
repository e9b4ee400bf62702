#pragma once

// Which processes' packets the shaping layer holds, when it holds only some
// (WinDivertHelperDivertProcessesEx). The choice lives in the kernel, as a mark on the
// processes' sockets: the netfilter rules (QueueRules.h) send a packet to the queue when
// its socket carries the hold mark (outbound: the packet's mark, which the kernel takes
// from its socket; inbound: the mark of the socket the packet is for), and log a copy of
// every other packet. Each packet meets the rules once, so it is held or copied, never
// both, whenever the choice changes.
//
// A socket gets the mark
//   - when a listed process, or any process running the program file of one, creates it
//     (the BPF program of HoldMarkProgram.h), so a new connection is held from its first
//     packet, also that of a process started after the rule (rules belong to program
//     files); accepted connections inherit the mark of their listening socket;
//   - when its process is listed: every TCP and UDP socket the process has open then is
//     marked from here (its descriptors are borrowed with pidfd_getfd for a setsockopt).
// Unlisting a process clears the mark of its open sockets the same way; so does the
// object's end, for every process still listed.
//
// The mark is two bits of the socket mark, one per direction (InBit, OutBit): a process
// may be held one way only (a download limit holds its inbound packets; its outbound ones,
// mostly acknowledgements, are copied). The other bits stay as they are.
// Threads: one caller at a time (the queue serialises them).

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/Divert/Queue/HoldMarkProgram.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Platform::Divert::Linux {

class THoldChoice {
public:
  static constexpr std::uint32_t InBit = 0x10000000;
  static constexpr std::uint32_t OutBit = 0x20000000;
  static constexpr std::uint32_t MarkBits = InBit | OutBit;
  // The socket mark bits of a choice's directions (WINDIVERT_DIVERT_*).
  static std::uint32_t BitsOf(std::uint8_t directions);

  // Loads and attaches the program for the network namespace with this cookie; null with
  // the reason in error.
  static std::unique_ptr<THoldChoice> Open(std::uint64_t netnsCookie, std::string& error);
  ~THoldChoice();

  // Holds the packets of these processes (sorted by id, one entry each) in their
  // directions, and no others'.
  void Set(std::span<const TDivertChoice> choices);
  const std::vector<TDivertChoice>& Held() const { return FHeld; }

  // Gives every TCP and UDP socket the process has open these mark bits (of MarkBits; the
  // others cleared); the number of sockets changed. Public for tests.
  static int MarkSockets(std::uint32_t processId, std::uint32_t bits);

private:
  explicit THoldChoice(std::unique_ptr<IHoldMarkProgram> program) : FProgram(std::move(program)) {}

  struct TProgramFile {
    std::uint64_t Inode = 0, Device = 0;
    auto operator<=>(const TProgramFile&) const = default;
  };

  std::unique_ptr<IHoldMarkProgram> FProgram;
  std::vector<TDivertChoice> FHeld; // sorted by id
  std::map<std::uint32_t, TProgramFile> FFiles;          // the program file of each held process
  std::map<TProgramFile, std::uint8_t> FFileDirections; // the directions held per program file
};

} // namespace Platform::Divert::Linux
