#pragma once

// The interfaces of a network namespace that are ports of another one: bridge ports, bond
// and team members, VRF members — every device with a master.
//
// A packet crossing such a port is captured twice: once on the port and once on its
// master (a bridge's port hands each frame up to the bridge; the bridge's sends go down
// through the port). The capture keeps the master's copy, which carries the IP traffic
// of the machine's own programs, and skips the port's.
//
// The set comes from one rtnetlink link dump at Open and is then kept current from the
// link notifications of the same socket, read without blocking by Update (the reading
// thread calls it once per batch). When the kernel reports that notifications were lost
// (ENOBUFS), the set is dumped again.
//
// Threads: one (the capture's reader).

#include <memory>
#include <string>
#include <vector>

namespace Platform::Divert::Linux {

class TPortLinks {
public:
  // Opens the rtnetlink socket in the calling thread's namespace and reads the links.
  // Null, with the reason in error, when that fails.
  static std::unique_ptr<TPortLinks> Open(std::string& error);
  ~TPortLinks();
  TPortLinks(const TPortLinks&) = delete;
  TPortLinks& operator=(const TPortLinks&) = delete;

  // Applies the link changes announced since the last call. Cheap when there are none
  // (one non-blocking receive).
  void Update();
  bool IsPort(int ifIndex) const;

private:
  explicit TPortLinks(int fd) : FFd(fd) {}
  bool Dump(std::string& error);
  // Parses one buffer of rtnetlink messages; false when the dump ended with an error.
  bool Apply(const char* data, std::size_t length, bool& dumpDone);
  void Set(int ifIndex, bool port);

  int FFd = -1;
  std::vector<int> FPorts; // sorted
};

} // namespace Platform::Divert::Linux
