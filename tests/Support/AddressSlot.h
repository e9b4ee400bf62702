#pragma once

// Addresses for the links that tests, benchmarks and scripts make between network
// namespaces. They come from the documentation ranges only (198.51.100.0/24 and
// 203.0.113.0/24 as /30 links, 2001:db8::/32 as /64s), so no test packet ever carries an
// address that could belong to a real network.
//
// A slot is one /30 and one /64. Test programs run in parallel and a link with one end in
// this machine's own namespace must not share a subnet with another's, so each object
// claims a free slot with a lock file (held while it lives, released by the kernel if the
// process dies) instead of deriving it from the process id, which can collide.

#include <string>

namespace TestSupport {

class TAddressSlot {
public:
  // Claims the first free slot; throws std::runtime_error when all are taken.
  TAddressSlot();
  ~TAddressSlot();
  TAddressSlot(const TAddressSlot&) = delete;
  TAddressSlot& operator=(const TAddressSlot&) = delete;

  static constexpr int kSlots = 128;

  int Index() const { return FIndex; }
  // Host 1 or 2 of the slot's /30, e.g. "198.51.100.5".
  std::string Addr4(int host) const;
  // The /30's broadcast address (host 3).
  std::string Broadcast4() const { return Addr4(3); }
  // Host 1 or 2 of the slot's /64, e.g. "2001:db8:5::1".
  std::string Addr6(int host) const;
  static constexpr int kPrefix4 = 30;
  static constexpr int kPrefix6 = 64;

private:
  int FIndex = -1;
  int FLock = -1;
};

} // namespace TestSupport
