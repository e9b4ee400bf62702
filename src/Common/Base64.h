#pragma once

// Base64 (RFC 4648 alphabet, "=" padding) for the texts that travel in command documents:
// flow histories and program icons.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Common {

enum class TBase64Lines {
  // One unbroken line.
  None,
  // CR LF after every 76 output characters, i.e. after every 19th complete 3-byte group,
  // also when that group is the last of the input (so a text whose input length is a
  // multiple of 57 bytes ends with CR LF). The padded final group never counts.
  Crlf76,
};

std::string Base64Encode(const void* data, std::size_t size, TBase64Lines lines);

// Characters outside the 64-character alphabet (line breaks, blanks, "=") are skipped.
// A trailing run of 2 or 3 characters yields 1 or 2 more bytes; a single leftover
// character carries fewer than 8 bits and is dropped.
std::vector<std::uint8_t> Base64Decode(std::string_view text);

} // namespace Common
