// libFuzzer target: the first outbound packet's TCP payload of a port-80 connection.
// Besides the sanitizers' checks, a returned name must be what the rules allow: not
// empty, no upper-case letter, no blank or control character at either end.

#include "Core/HostSniff/HttpHost.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the payload's size, so any read past it is an overflow.
  const std::vector<std::uint8_t> payload(data, data + size);
  const auto name = Core::SniffHttpHost(payload);
  if (!name) return 0;
  if (name->empty() || static_cast<unsigned char>(name->front()) <= 0x20 ||
      static_cast<unsigned char>(name->back()) <= 0x20)
    std::abort();
  for (const char c : *name)
    if (c >= 'A' && c <= 'Z') std::abort();
  if (name->size() > size) std::abort();
  return 0;
}
