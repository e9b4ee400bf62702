#include "Core/Http/NetNamespace.h"

#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace HttpTest {

TNetNamespace::TNetNamespace() {
  if (::geteuid() != 0) {
    FError = "needs root";
    return;
  }
  // Names from the process id and a link of our own, so parallel test runs do not meet.
  const unsigned id = static_cast<unsigned>(::getpid());
  FName = "qlh5-" + std::to_string(id);
  FHostLink = "qh5a" + std::to_string(id % 1000000);
  const std::string peer = "qh5b" + std::to_string(id % 1000000);
  FSlot = std::make_unique<TestSupport::TAddressSlot>();
  FHostAddress = FSlot->Addr4(1);
  FRemoteAddress = FSlot->Addr4(2);
  const std::string prefix = "/" + std::to_string(TestSupport::TAddressSlot::kPrefix4);

  if (!Run("ip netns add " + FName)) {
    FError = "ip netns add failed";
    return;
  }
  FCreated = true;
  const std::string inside = "ip netns exec " + FName + " ";
  FAvailable = Run("ip link add " + FHostLink + " type veth peer name " + peer) &&
               Run("ip link set " + peer + " netns " + FName) &&
               Run("ip addr add " + FHostAddress + prefix + " dev " + FHostLink) && Run("ip link set " + FHostLink + " up") &&
               Run(inside + "ip addr add " + FRemoteAddress + prefix + " dev " + peer) &&
               Run(inside + "ip link set " + peer + " up") && Run(inside + "ip link set lo up") &&
               // The limited broadcast 255.255.255.255 needs a route to leave by.
               Run(inside + "ip route add default via " + FHostAddress);
  if (!FAvailable) FError = "veth setup failed";
}

TNetNamespace::~TNetNamespace() {
  if (!FCreated) return;
  // Deleting the namespace deletes its veth end and with it the pair.
  Run("ip link del " + FHostLink + " 2>/dev/null");
  Run("ip netns del " + FName);
}

bool TNetNamespace::Run(const std::string& command) { return std::system((command + " >/dev/null").c_str()) == 0; }

void TNetNamespace::RunInside(const std::function<void()>& body) const {
  std::exception_ptr failure;
  std::thread thread([&] {
    const int fd = ::open(("/var/run/netns/" + FName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::abort(); // would run the body outside
    ::close(fd);
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

} // namespace HttpTest
