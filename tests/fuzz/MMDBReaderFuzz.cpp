// libFuzzer target: a country-database file as the service finds it beside its
// executable. Opening it and looking addresses up must end in a result or EMMDBError;
// a crash, hang, sanitizer report, leak or any other exception is a finding.

#include "Cross/MaxMind/MMDBReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace Cross;

namespace {

void Probe(const TMMDBReader& reader, std::span<const std::uint8_t> address) {
  try {
    const std::size_t offset = reader.FindRecord(address);
    TMMDBValue info;
    const bool found = reader.Get(address, info);
    if (found != (offset != 0)) std::abort();
    if (found) (void)info.ToJSON();
  } catch (const EMMDBError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  try {
    const TMMDBReader reader(file);
    static const std::uint8_t kFixed[][16] = {
        {}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x40}};
    for (const auto& address : kFixed) {
      Probe(reader, std::span(address, 4));
      Probe(reader, std::span(address, 16));
    }
    // Addresses taken from the input itself reach the networks a mutated tree holds.
    std::uint8_t tail[16] = {};
    std::memcpy(tail, data + (size > 16 ? size - 16 : 0), size < 16 ? size : 16);
    Probe(reader, std::span(tail, 4));
    Probe(reader, std::span(tail, 16));
    // Text forms go through the address parser.
    TMMDBValue info;
    for (const char* text : {"1.2.3.4", "::1.2.3.4", "2606:4700::6810:85e5", "::"}) {
      try {
        reader.Get(text, info);
      } catch (const EMMDBError&) {
      }
    }
  } catch (const EMMDBError&) {
  }
  return 0;
}
