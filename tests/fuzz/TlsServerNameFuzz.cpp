// libFuzzer target: the first outbound packet's TCP payload of a port-443 connection.
// Besides the sanitizers' checks, a returned name must be a non-empty run of the
// payload's own bytes.

#include "Core/HostSniff/TlsServerName.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the payload's size, so any read past it is an overflow.
  const std::vector<std::uint8_t> payload(data, data + size);
  const auto name = Core::SniffTlsServerName(payload);
  if (!name) return 0;
  if (name->empty() || name->size() > size) std::abort();
  const auto* first = reinterpret_cast<const std::uint8_t*>(name->data());
  if (std::search(payload.begin(), payload.end(), first, first + name->size()) == payload.end()) std::abort();
  return 0;
}
