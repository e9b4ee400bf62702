/*
 * Converts the tuples the Linux flow sources report into FLOW-layer address records. Addresses
 * stay 16-byte network-order arrays until MakeFlowAddress turns each end into four host-order
 * words with ToFlowWords. It then rebuilds filter addresses from those same words to set Loopback.
 * Normalize rewrites, in place, an IPv6 tuple whose ends are IPv4-mapped into the plain IPv4
 * layout.
 */
#include "Platform/Linux/Divert/Flow/FlowRecord.h"

#include "Platform/Divert/DivertFilter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace Platform::Divert::Linux {

namespace {

bool IsV4Mapped(const std::array<std::uint8_t, 16>& addr) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(addr.data(), kPrefix, sizeof(kPrefix)) == 0;
}

bool IsZero(const std::array<std::uint8_t, 16>& addr) {
  return std::all_of(addr.begin(), addr.end(), [](std::uint8_t b) { return b == 0; });
}

void Unmap(std::array<std::uint8_t, 16>& addr) {
  std::memmove(addr.data(), addr.data() + 12, 4);
  std::fill(addr.begin() + 4, addr.end(), 0);
}

void ToFlowWords(const std::array<std::uint8_t, 16>& addr, bool ipv6, UINT32 words[4]) {
  if (!ipv6) {
    std::uint32_t word;
    std::memcpy(&word, addr.data(), 4);
    words[0] = ntohl(word);
    words[1] = 0x0000FFFF;
    words[2] = 0;
    words[3] = 0;
    return;
  }
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word;
    std::memcpy(&word, addr.data() + 4 * i, 4);
    words[3 - i] = ntohl(word);
  }
}

} // namespace

void TFlowTuple::Normalize() {
  if (!IPv6) return;
  const bool local = IsV4Mapped(LocalAddr);
  const bool remote = IsV4Mapped(RemoteAddr);
  // One mapped end beside a real IPv6 end stays IPv6; beside an all-zero end only the mapped one
  // is unmapped, as zeros already read as the IPv4 any address.
  if (!((local && remote) || (local && IsZero(RemoteAddr)) || (remote && IsZero(LocalAddr)))) return;
  if (local) Unmap(LocalAddr);
  if (remote) Unmap(RemoteAddr);
  IPv6 = false;
}

bool TFlowTuple::LocalIsUnspecified() const { return IsZero(LocalAddr); }

WINDIVERT_ADDRESS MakeFlowAddress(const TFlowEvent& event) {
  WINDIVERT_ADDRESS addr{};
  addr.Timestamp = event.TimestampMs;
  addr.Layer = WINDIVERT_LAYER_FLOW;
  addr.Event = event.Event;
  addr.Sniffed = 1;
  addr.Outbound = event.Outbound ? 1 : 0;
  addr.IPv6 = event.Tuple.IPv6 ? 1 : 0;
  addr.Flow.EndpointId = event.EndpointId;
  addr.Flow.ProcessId = event.ProcessId;
  WINDIVERT_DATA_TUPLE& tuple = addr.Flow.DataTuple;
  ToFlowWords(event.Tuple.LocalAddr, event.Tuple.IPv6, tuple.LocalAddr);
  ToFlowWords(event.Tuple.RemoteAddr, event.Tuple.IPv6, tuple.RemoteAddr);
  tuple.LocalPort = event.Tuple.LocalPort;
  tuple.RemotePort = event.Tuple.RemotePort;
  tuple.Protocol = event.Tuple.Protocol;
  const TFilterAddr local = TFilterAddr::FromFlowWords(tuple.LocalAddr, event.Tuple.IPv6);
  const TFilterAddr remote = TFilterAddr::FromFlowWords(tuple.RemoteAddr, event.Tuple.IPv6);
  // Judged from the words just written, so an end reaches TFilterAddr in the same form the record
  // carries.
  addr.Loopback = (local.IsLoopback() || remote.IsLoopback() || local == remote) ? 1 : 0;
  return addr;
}

} // namespace Platform::Divert::Linux
