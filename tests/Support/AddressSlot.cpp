/*
 * Claims one of kSlots numbered slots by taking a non-blocking exclusive flock on a per-slot file
 * in a shared folder, then derives the slot's IPv4 and IPv6 addresses from its index. The locked
 * descriptor stays open for the object's lifetime, so the slot is held until destruction or
 * process exit.
 */
#include "Support/AddressSlot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr const char* kSlotLockDir = "/tmp/quillon-test-addresses";

} // namespace

TAddressSlot::TAddressSlot() {
  if (::mkdir(kSlotLockDir, 0777) != 0 && errno != EEXIST)
    throw std::runtime_error(std::string("Cannot create ") + kSlotLockDir + ": " + std::strerror(errno));
  for (int index = 0; index < kSlots; ++index) {
    const std::string path = std::string(kSlotLockDir) + "/slot-" + std::to_string(index);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      FIndex = index;
      FLock = fd;
      return;
    }
    const int error = errno;
    ::close(fd);
    // EWOULDBLOCK means another process holds this slot, so the next one is tried; any other
    // failure aborts the search.
    if (error != EWOULDBLOCK) throw std::runtime_error("Cannot lock " + path + ": " + std::strerror(error));
  }
  throw std::runtime_error("All test address slots are taken");
}

TAddressSlot::~TAddressSlot() {
  if (FLock >= 0) ::close(FLock);
}

std::string TAddressSlot::Addr4(int host) const {
  // Slots 0..63 in 198.51.100.0/24, 64..127 in 203.0.113.0/24.
  const char* net = FIndex < 64 ? "198.51.100." : "203.0.113.";
  return net + std::to_string((FIndex % 64) * 4 + host);
}

std::string TAddressSlot::Addr6(int host) const {
  char text[48];
  // The index plus one is printed in hex, so index 4 gives "2001:db8:5::1" and index 9 gives
  // "2001:db8:a::1".
  std::snprintf(text, sizeof text, "2001:db8:%x::%d", FIndex + 1, host);
  return text;
}

} // namespace TestSupport
