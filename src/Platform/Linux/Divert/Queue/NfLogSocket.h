#pragma once

// A netlink socket of the netfilter log subsystem (raw netlink, no library): binds one log
// group to itself and reads the copies the NFLOG rules of that group send, many per system
// call. The kernel gathers copies into one message until QueueThreshold of them wait, its
// buffer is full or FlushMs have passed, so a busy link costs one wake-up per batch. A copy
// holds the first bytes of its packet, as many as its rule asks for.
//
// Threads: one reader at a time.

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform::Divert::Linux {

// One copy; Payload points into the socket's receive slots and stays valid until the next
// Receive.
struct TNfLogPacket {
  std::uint8_t Hook = 0; // NF_INET_LOCAL_IN (1) or NF_INET_LOCAL_OUT (3)
  const std::uint8_t* Payload = nullptr;
  std::uint32_t Length = 0; // bytes in Payload
  std::uint32_t InDev = 0;
  std::uint32_t OutDev = 0;
};

class TNfLogSocket {
public:
  static constexpr std::uint32_t QueueThreshold = 128;
  static constexpr std::uint32_t FlushMs = 10;

  // Throws Common::EOSError when the socket cannot be made.
  TNfLogSocket();
  ~TNfLogSocket();
  TNfLogSocket(const TNfLogSocket&) = delete;
  TNfLogSocket& operator=(const TNfLogSocket&) = delete;

  int Fd() const { return FFd; }
  // Binds the group to this socket. 0 or the kernel's errno (EPERM: no CAP_NET_ADMIN; EBUSY:
  // bound by another socket).
  int Bind(std::uint16_t group);
  void Unbind(std::uint16_t group);
  // Reads what waits now, without blocking, into out (cleared first). False when nothing
  // was waiting. Copies the kernel could not hand over (its socket buffer was full) are
  // counted in Lost.
  bool Receive(std::vector<TNfLogPacket>& out);
  std::uint64_t Lost() const { return FLost; }

private:
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kSlotSize = 131072 + 4096; // the largest batch the kernel builds

  int FFd = -1;
  std::uint32_t FSequence = 0;
  std::uint64_t FLost = 0;
  std::unique_ptr<std::uint8_t[]> FSlots;
};

} // namespace Platform::Divert::Linux
