// WinDivertHelperParsePacket on arbitrary bytes, walked as a batch the way the receive
// thread walks one. Every pointer the parser hands out must lie inside the input; the
// input is copied into an allocation of exactly its size so that ASan sees any read
// past it.

#include "Platform/Divert/Divert.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Platform::Divert;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(const void* p, UINT length, const std::uint8_t* begin, const std::uint8_t* end) {
  const auto* q = static_cast<const std::uint8_t*>(p);
  return q >= begin && q + length <= end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2 * WINDIVERT_MTU_MAX) return 0;
  const auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const std::uint8_t* begin = copy.get();
  const std::uint8_t* end = begin + size;

  const void* current = size > 0 ? begin : nullptr;
  UINT remaining = static_cast<UINT>(size);
  while (current != nullptr && remaining > 0) {
    PWINDIVERT_IPHDR ip = nullptr;
    PWINDIVERT_IPV6HDR ip6 = nullptr;
    UINT8 protocol = 0;
    PWINDIVERT_ICMPHDR icmp = nullptr;
    PWINDIVERT_ICMPV6HDR icmp6 = nullptr;
    PWINDIVERT_TCPHDR tcp = nullptr;
    PWINDIVERT_UDPHDR udp = nullptr;
    void* payload = nullptr;
    UINT payloadLen = 0;
    void* next = nullptr;
    UINT nextLen = 0;
    if (!WinDivertHelperParsePacket(current, remaining, &ip, &ip6, &protocol, &icmp, &icmp6, &tcp, &udp, &payload,
                                    &payloadLen, &next, &nextLen)) {
      Check(ip == nullptr && ip6 == nullptr && tcp == nullptr && udp == nullptr && payload == nullptr &&
            next == nullptr && payloadLen == 0 && nextLen == 0);
      break;
    }
    Check((ip != nullptr) != (ip6 != nullptr));
    Check(ip ? Inside(ip, sizeof *ip, begin, end) : Inside(ip6, sizeof *ip6, begin, end));
    if (tcp) Check(Inside(tcp, tcp->HdrLength * 4u, begin, end) && tcp->HdrLength >= 5);
    if (udp) Check(Inside(udp, sizeof *udp, begin, end));
    if (icmp) Check(Inside(icmp, sizeof *icmp, begin, end));
    if (icmp6) Check(Inside(icmp6, sizeof *icmp6, begin, end));
    Check(payload == nullptr ? payloadLen == 0 : Inside(payload, payloadLen, begin, end));
    Check(nextLen < remaining);
    Check(next == nullptr ? nextLen == 0 : static_cast<const std::uint8_t*>(next) + nextLen == end);
    current = next;
    remaining = nextLen;
  }
  return 0;
}
