#pragma once

// The BPF program of HoldMark.bpf.c attached to the cgroup v2 root: new TCP and UDP sockets
// of the listed processes in the network namespace with the given cookie get the hold mark.
// Detached when the object goes. Built only with the BPF tools (HoldMarkBpfMissing.cpp
// otherwise).

#include <cstdint>
#include <memory>
#include <string>

namespace Platform::Divert::Linux {

class IHoldMarkProgram {
public:
  virtual ~IHoldMarkProgram() = default;
  // Lists or unlists a process (thread group id); false when the map refused it.
  virtual bool Add(std::uint32_t processId) = 0;
  virtual void Remove(std::uint32_t processId) = 0;
  // Lists or unlists a program file by inode and device (as stat gives them).
  virtual bool AddProgram(std::uint64_t inode, std::uint64_t device) = 0;
  virtual void RemoveProgram(std::uint64_t inode, std::uint64_t device) = 0;
};

// Null with the reason in error when the program cannot be loaded or attached.
std::unique_ptr<IHoldMarkProgram> OpenHoldMarkProgram(std::uint32_t mark, std::uint64_t netnsCookie,
                                                      std::string& error);

// The cookie of the calling thread's network namespace; false when the kernel has none
// (before 5.14).
bool CurrentNetnsCookie(std::uint64_t& cookie);

} // namespace Platform::Divert::Linux
