// The diversion filter parser on arbitrary text, for the network and the flow layer; a
// text that parses is evaluated against a few packets and flow records. Parsing must
// never crash or recurse without bound, whatever the nesting.

#include "Platform/Divert/DivertFilter.h"

#include <cstdint>
#include <string_view>

using namespace Platform::Divert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const TFilterFields kSamples[] = {
      [] {
        TFilterFields f;
        f.IsIP = true;
        f.Protocol = 6;
        f.HasPorts = true;
        f.LocalPort = 50000;
        f.RemotePort = 443;
        f.Outbound = true;
        f.RemoteAddr = TFilterAddr::FromIPv4(0x0100000Au);
        return f;
      }(),
      [] {
        TFilterFields f;
        f.IsIP = true;
        f.IPv6 = true;
        f.Protocol = 58;
        f.Loopback = true;
        f.Impostor = true;
        return f;
      }(),
      TFilterFields{},
  };
  for (const WINDIVERT_LAYER layer : {WINDIVERT_LAYER_NETWORK, WINDIVERT_LAYER_FLOW}) {
    TFilterError error;
    const TDivertFilterPtr filter = TDivertFilter::Parse(text, layer, &error);
    if (!filter) {
      if (error.Position == 0 || error.Position > size + 1 || error.Message.empty()) __builtin_trap();
      continue;
    }
    for (const TFilterFields& fields : kSamples) (void)filter->Match(fields);
  }
  return 0;
}
