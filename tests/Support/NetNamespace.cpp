/*
 * Builds and tears down a pair of network namespaces by running the ip tool through the shell,
 * runs commands inside one of them, and moves the calling thread between namespaces with setns.
 * The pair's constructor creates both namespaces, a veth link between them and the addresses from
 * its address slot. If any step fails it undoes what it made; the destructor deletes both
 * namespaces.
 */
#include "Support/NetNamespace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Wraps the text in single quotes for sh and turns each embedded quote into '\'' so the quoting
// closes, escapes the quote and reopens: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

void MustRun(const std::string& commandLine) {
  // system returns a wait status, so any nonzero value counts as failure, including a death by
  // signal or a shell that could not start; the command's output is discarded.
  const int status = std::system((commandLine + " >/dev/null 2>&1").c_str());
  if (status != 0) throw std::runtime_error("Test network set-up failed: " + commandLine);
}

} // namespace

bool TNetNamespacePair::Available() {
  return geteuid() == 0 && std::system("ip -V >/dev/null 2>&1") == 0;
}

TNetNamespacePair::TNetNamespacePair() {
  // The names carry the process id, so test processes running at the same time get separate
  // namespaces.
  const std::string tag = "qlt" + std::to_string(getpid());
  FNameA = tag + "a";
  FNameB = tag + "b";
  FAddrA4 = FSlot.Addr4(1);
  FAddrB4 = FSlot.Addr4(2);
  FAddrA6 = FSlot.Addr6(1);
  FAddrB6 = FSlot.Addr6(2);
  // Left-overs of a crashed run with the same process id.
  std::system(("ip netns del " + FNameA + " >/dev/null 2>&1; ip netns del " + FNameB + " >/dev/null 2>&1").c_str());
  try {
    MustRun("ip netns add " + FNameA);
    MustRun("ip netns add " + FNameB);
    // The veth pair is created inside A, and its peer end is placed straight into B.
    MustRun("ip -n " + FNameA + " link add " + IfNameA + " type veth peer name " + IfNameB + " netns " + FNameB);
    for (const auto& [ns, dev, a4, a6] : {std::tuple{FNameA, IfNameA, FAddrA4, FAddrA6},
                                          std::tuple{FNameB, IfNameB, FAddrB4, FAddrB6}}) {
      MustRun("ip -n " + ns + " link set lo up");
      MustRun("ip -n " + ns + " addr add " + a4 + "/" + std::to_string(TAddressSlot::kPrefix4) + " dev " + dev);
      MustRun("ip -n " + ns + " addr add " + a6 + "/" + std::to_string(TAddressSlot::kPrefix6) + " dev " + dev +
              " nodad");
      MustRun("ip -n " + ns + " link set " + dev + " up");
    }
  } catch (...) {
    // Removes any namespace already made before passing the error on, because the destructor does
    // not run when a constructor throws.
    std::system(("ip netns del " + FNameA + " >/dev/null 2>&1; ip netns del " + FNameB + " >/dev/null 2>&1").c_str());
    throw;
  }
}

TNetNamespacePair::~TNetNamespacePair() {
  std::system(("ip netns del " + FNameA + " >/dev/null 2>&1; ip netns del " + FNameB + " >/dev/null 2>&1").c_str());
}

std::vector<std::string> TNetNamespacePair::ExecIn(const std::string& ns, const std::vector<std::string>& argv) {
  std::vector<std::string> result{"ip", "netns", "exec", ns};
  result.insert(result.end(), argv.begin(), argv.end());
  return result;
}

int TNetNamespacePair::Run(const std::string& ns, const std::string& commandLine) {
  const int status = std::system(("ip netns exec " + Quote(ns) + " sh -c " + Quote(commandLine)).c_str());
  if (status == -1) throw std::runtime_error("Cannot run: " + commandLine);
  // A shell killed by a signal is reported as 128 plus the signal number, the same form WaitFor
  // uses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TNetNamespaceScope::TNetNamespaceScope(const std::string& ns) {
  // Uses thread-self because setns moves only the calling thread; this descriptor is the way back
  // in the destructor.
  FPrevious = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (FPrevious < 0) throw std::runtime_error("Cannot open the current network namespace");
  const std::string path = "/run/netns/" + ns;
  const int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0 || setns(target, CLONE_NEWNET) != 0) {
    const int error = errno;
    if (target >= 0) close(target);
    close(FPrevious);
    throw std::runtime_error("Cannot enter network namespace " + ns + ": " + std::strerror(error));
  }
  close(target);
}

TNetNamespaceScope::~TNetNamespaceScope() {
  // Returns the thread to the namespace it was in before and releases the saved descriptor.
  setns(FPrevious, CLONE_NEWNET);
  close(FPrevious);
}

} // namespace TestSupport
