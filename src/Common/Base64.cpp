/*
 * Encodes bytes to base64 text and decodes it back, using one alphabet string and a decode table
 * built from it at compile time. Encoding sizes the output first, then writes four characters per
 * 3-byte group, with CR LF after every 19th group when asked, and pads a 1- or 2-byte tail with
 * "=". Decoding gathers 6 bits per alphabet character and emits 3 bytes per 4 characters, skipping
 * every other character.
 */
#include "Common/Base64.h"

#include <array>

namespace Common {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 3-byte groups per 76-character line.
constexpr std::size_t kGroupsPerLine = 19;

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // Every byte outside the alphabet maps to -1, which Base64Decode skips.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

} // namespace

std::string Base64Encode(const void* data, std::size_t size, TBase64Lines lines) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  const std::size_t groups = size / 3;
  const std::size_t rest = size % 3;
  std::size_t outLen = (groups + (rest ? 1 : 0)) * 4;
  // Example: 57 bytes make 19 groups, so 76 characters plus one CR LF, 78 in all.
  if (lines == TBase64Lines::Crlf76) outLen += groups / kGroupsPerLine * 2;

  std::string out;
  out.resize(outLen);
  char* p = out.data();
  for (std::size_t g = 0; g < groups; ++g, in += 3) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
    if (lines == TBase64Lines::Crlf76 && (g + 1) % kGroupsPerLine == 0) {
      *p++ = '\r';
      *p++ = '\n';
    }
  }
  if (rest != 0) {
    // A 1-byte tail yields two characters and "=="; a 2-byte tail yields three characters and "=".
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
  return out;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int count = 0;
  for (const char c : text) {
    const std::int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      count = 0;
    }
  }
  // Two leftover characters hold 12 bits, whose top 8 make one byte; three hold 18 bits, whose top
  // 16 make two bytes.
  if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

} // namespace Common
