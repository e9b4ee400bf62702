/*
 * Builds JSON text by hand. JsonQuote escapes strings and replaces bytes that are not valid UTF-8
 * with U+FFFD, so output is always valid UTF-8. TJsonObject accumulates comma-separated members,
 * and JsonArray joins items that are already rendered. Text given to AddRaw and JsonArray is
 * inserted unchanged and must already be JSON.
 */
#include "qlctl/Json.h"

#include <cstdio>

namespace Qlctl {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there starts none
// (overlong forms, surrogates and values above U+10FFFF are invalid too).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (b0 < 0x80) return 1;
  // The lead byte gives the length and the smallest value that length may encode, which is how
  // overlong forms are rejected. Example: C0 80 decodes to 0, which is below 0x80, so it gives 0.
  if ((b0 & 0xE0) == 0xC0) { length = 2; min = 0x80; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { length = 3; min = 0x800; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { length = 4; min = 0x10000; cp = b0 & 0x07; }
  else return 0;
  // A sequence cut off by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

} // namespace

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t length = Utf8SequenceLength(text, i);
    // Only the lead byte is replaced, and the scan resumes at the next byte, so a broken sequence
    // may give several replacement characters.
    if (length == 0) {
      out.append("\xEF\xBF\xBD"); // U+FFFD for the stray byte
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\t': out.append("\\t"); break;
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out.append(buffer);
      } else {
        out.push_back(c);
      }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

void TJsonObject::Key(std::string_view key) {
  // A comma goes before every member but the first.
  if (!FMembers.empty()) FMembers.push_back(',');
  FMembers.append(JsonQuote(key)).push_back(':');
}

TJsonObject& TJsonObject::Add(std::string_view key, std::string_view value) {
  Key(key);
  FMembers.append(JsonQuote(value));
  return *this;
}

// Integers go out as bare decimal numbers, without quotes.
TJsonObject& TJsonObject::Add(std::string_view key, std::uint64_t value) {
  Key(key);
  FMembers.append(std::to_string(value));
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, std::int64_t value) {
  Key(key);
  FMembers.append(std::to_string(value));
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, bool value) {
  Key(key);
  FMembers.append(value ? "true" : "false");
  return *this;
}

TJsonObject& TJsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  FMembers.append(json);
  return *this;
}

// Items are joined as they are; no items gives "[]".
std::string JsonArray(const std::vector<std::string>& items) {
  std::string out("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(items[i]);
  }
  return out.append("]");
}

} // namespace Qlctl
