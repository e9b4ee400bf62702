#pragma once

// Sends whole IP packets (headers included) through raw sockets of the network namespace
// it was created in, marked so that our own queue rules let them pass: how packets the
// layer took out of the kernel (outbound TCP) leave again.

#include "Platform/Divert/DivertBackend.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Platform::Divert::Linux {

class TRawSender {
public:
  // Throws Common::EOSError when a socket cannot be made (no CAP_NET_RAW).
  explicit TRawSender(std::uint32_t mark);
  ~TRawSender();
  TRawSender(const TRawSender&) = delete;
  TRawSender& operator=(const TRawSender&) = delete;

  // Sends each packet to its IP destination (an IPv6 link-local one through the record's
  // interface). Checksums are filled in first where the record does not say they are
  // right (IPChecksum/TCPChecksum/UDPChecksum clear). A packet the stack refuses (no
  // route, larger than the path's MTU) is lost as on a wire. Returns how many were
  // handed to the stack. One thread at a time.
  std::size_t Send(std::span<const TSendPacket* const> packets);

private:
  int FSocket4 = -1;
  int FSocket6 = -1;
  std::vector<std::uint8_t> FScratch; // copies whose checksums are filled in
};

} // namespace Platform::Divert::Linux
