#pragma once

// A flow as the Linux sources see it, and its conversion to the FLOW layer's address record.

#include "Platform/Divert/Divert.h"

#include <array>
#include <cstdint>

namespace Platform::Divert::Linux {

struct TFlowTuple {
  bool IPv6 = false;
  // Network byte order; an IPv4 address fills the first 4 bytes, the rest is zero.
  std::array<std::uint8_t, 16> LocalAddr{};
  std::array<std::uint8_t, 16> RemoteAddr{};
  std::uint16_t LocalPort = 0; // host order
  std::uint16_t RemotePort = 0;
  std::uint8_t Protocol = 0; // IPPROTO_TCP or IPPROTO_UDP

  // A dual-stack IPv6 socket talking to an IPv4 peer holds both ends as ::ffff:a.b.c.d,
  // but its packets are IPv4: such a tuple becomes the IPv4 tuple the packets carry, so
  // that its flow hash matches theirs. An IPv4-mapped local end with an unspecified
  // remote (never both) counts too.
  void Normalize();
  bool LocalIsUnspecified() const;

  friend bool operator==(const TFlowTuple&, const TFlowTuple&) = default;
};

struct TFlowEvent {
  WINDIVERT_EVENT Event = WINDIVERT_EVENT_FLOW_ESTABLISHED;
  TFlowTuple Tuple;
  std::uint32_t ProcessId = 0;
  bool Outbound = true;        // the local end opened the flow
  std::uint64_t EndpointId = 0; // the socket's cookie
  std::int64_t TimestampMs = 0; // CLOCK_MONOTONIC milliseconds, as Platform::GetTickCount64
};

// The FLOW layer record (Layer FLOW, Sniffed, the tuple in WinDivert's word order, Loopback
// when an end is in 127/8 or ::1 or both ends are one address).
WINDIVERT_ADDRESS MakeFlowAddress(const TFlowEvent& event);

} // namespace Platform::Divert::Linux
