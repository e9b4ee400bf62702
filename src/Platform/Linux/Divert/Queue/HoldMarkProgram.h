#pragma once

// The BPF program of HoldMark.bpf.c attached to the cgroup v2 root: new TCP and UDP sockets
// of the listed processes in the network namespace with the given cookie get the hold
// mark's bits of the directions listed for them. Detached when the object goes. Built only
// with the BPF tools (HoldMarkBpfMissing.cpp otherwise).

#include <cstdint>
#include <memory>
#include <string>

namespace Platform::Divert::Linux {

class IHoldMarkProgram {
public:
  virtual ~IHoldMarkProgram() = default;
  // Lists a process (thread group id) with its directions (WINDIVERT_DIVERT_* bits), or
  // changes them; false when the map refused it.
  virtual bool Add(std::uint32_t processId, std::uint8_t directions) = 0;
  virtual void Remove(std::uint32_t processId) = 0;
  // Lists a program file by inode and device (as stat gives them) with its directions, or
  // unlists it.
  virtual bool AddProgram(std::uint64_t inode, std::uint64_t device, std::uint8_t directions) = 0;
  virtual void RemoveProgram(std::uint64_t inode, std::uint64_t device) = 0;
};

// Null with the reason in error when the program cannot be loaded or attached.
// inMark and outMark: the socket mark bits of the inbound and outbound direction.
std::unique_ptr<IHoldMarkProgram> OpenHoldMarkProgram(std::uint32_t inMark, std::uint32_t outMark,
                                                      std::uint64_t netnsCookie, std::string& error);

// The cookie of the calling thread's network namespace; false when the kernel has none
// (before 5.14).
bool CurrentNetnsCookie(std::uint64_t& cookie);

} // namespace Platform::Divert::Linux
