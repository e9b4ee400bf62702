#pragma once

// Network namespaces for tests of the real packet path. A test gets two fresh namespaces
// joined by a veth pair, so its traffic never leaves the machine and never mixes with the
// host's; everything is removed again when the object goes (also after a failed test).
//
//   "A" side: host 1 of a /30 and a /64 of the documentation ranges on veth "qa"
//   "B" side: host 2 of both on veth "qb"
// from an address slot of the test process's own (Support/AddressSlot.h).
// IPv6 addresses skip duplicate address detection, so they are usable at once.
//
// Requires root (CI runs as root); Available() tells a test to skip otherwise.

#include "Support/AddressSlot.h"

#include <string>
#include <vector>

namespace TestSupport {

class TNetNamespacePair {
public:
  TNetNamespacePair();
  ~TNetNamespacePair();
  TNetNamespacePair(const TNetNamespacePair&) = delete;
  TNetNamespacePair& operator=(const TNetNamespacePair&) = delete;

  // Whether this machine lets us create namespaces (root and the ip tool).
  static bool Available();

  const std::string& NameA() const { return FNameA; }
  const std::string& NameB() const { return FNameB; }
  const std::string& AddrA4() const { return FAddrA4; }
  const std::string& AddrB4() const { return FAddrB4; }
  const std::string& AddrA6() const { return FAddrA6; }
  const std::string& AddrB6() const { return FAddrB6; }
  static constexpr const char* IfNameA = "qa";
  static constexpr const char* IfNameB = "qb";

  // "ip netns exec <ns> argv..." as an argument vector (for TChildProcess or system()).
  static std::vector<std::string> ExecIn(const std::string& ns, const std::vector<std::string>& argv);
  // Runs a shell command line inside ns and returns its exit status; throws on spawn failure.
  static int Run(const std::string& ns, const std::string& commandLine);

private:
  TAddressSlot FSlot;
  std::string FNameA, FNameB;
  std::string FAddrA4, FAddrB4, FAddrA6, FAddrB6;
};

// Moves the calling thread into a named network namespace for its lifetime and back to the
// one it was in before. Threads the caller starts meanwhile, and children it forks, inherit
// the namespace: that is how a test opens a capture or queue inside side A.
class TNetNamespaceScope {
public:
  explicit TNetNamespaceScope(const std::string& ns);
  ~TNetNamespaceScope();
  TNetNamespaceScope(const TNetNamespaceScope&) = delete;
  TNetNamespaceScope& operator=(const TNetNamespaceScope&) = delete;

private:
  int FPrevious = -1;
};

} // namespace TestSupport
