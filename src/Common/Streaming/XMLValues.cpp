/*
 * Converts values to and from the text of single command-document elements, and turns arbitrary
 * byte strings into text that XML 1.0 can carry. Integers go through std::from_chars, which must
 * consume the whole text. Dates are day counts from ZeroDay, mapped through std::chrono calendar
 * types. ToXMLSafeText and EscapedBytesText both rely on Utf8SequenceLength and XMLAllows, so they
 * agree on which bytes are carryable. Bad input text throws EConvertError, while an out-of-range
 * date on the writing side is an assertion.
 */
#include "Common/Streaming/XMLValues.h"

#include "Common/Exceptions.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Common {

namespace {

constexpr double MSecsPerDay = 86400000.0;
// Day 0 of TDateTime, and the first and last day a date text can name (0001-01-01 and
// 9999-12-31) as day numbers.
constexpr std::chrono::sys_days ZeroDay{std::chrono::year{1899} / 12 / 30};
// These day numbers are negative, since both days lie before ZeroDay; DateToXMLText scales them to
// milliseconds for its range check.
constexpr double FirstDay = (std::chrono::sys_days{std::chrono::year{1} / 1 / 1} - ZeroDay).count();
constexpr double LastDay = (std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} - ZeroDay).count();

// lowerWord must already be lower case, and only ASCII A to Z are folded, so "TRUE" matches "true"
// while every other byte must match exactly.
bool EqualsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

template <typename T>
T TextToNumber(std::string_view text) {
  T value{};
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars already refuses blanks, "+" and, for unsigned types, "-".
  const auto [end, error] = std::from_chars(first, last, value, 10);
  // The end != last test rejects trailing text such as "12a" or "1 ", and a value outside the
  // type's range (e.g. "2147483648" for int32) comes back as an error, so both throw.
  if (text.empty() || error != std::errc() || end != last)
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

// Empty text counts as digits; XMLTextToDate never passes any because its fields have fixed
// widths.
bool IsDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

} // namespace

std::string BoolToXMLText(bool value) { return value ? "1" : "0"; }

bool XMLTextToBool(std::string_view text) {
  // "True" and "0" convert, but " 1" and "" both throw.
  if (text == "1" || EqualsIgnoringCase(text, "true")) return true;
  if (text == "0" || EqualsIgnoringCase(text, "false")) return false;
  throw EConvertError("\"" + std::string(text) + "\" is not a valid ISO boolean.");
}

std::string DateToXMLText(TDateTime value) {
  using namespace std::chrono;
  // Whole days after rounding to the millisecond, so 0.99999999999 is the next day.
  const double milliseconds = std::round(value * MSecsPerDay);
  QL_ASSERT("Common.Streaming", milliseconds >= FirstDay * MSecsPerDay && milliseconds < (LastDay + 1) * MSecsPerDay);
  // Truncating division keeps the whole day: 1.75 rounds to 151200000 ms, which gives day 1, which
  // is 1899-12-31.
  const auto dayCount = static_cast<std::int64_t>(milliseconds) / static_cast<std::int64_t>(MSecsPerDay);
  const year_month_day date{ZeroDay + days{dayCount}};
  // 16 bytes hold "yyyy-mm-dd" and its NUL; the assert above keeps the year to four digits.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

TDateTime XMLTextToDate(std::string_view text) {
  using namespace std::chrono;
  const auto fail = [&] {
    return EConvertError("\"" + std::string(text) + "\" is not a valid ISO date.");
  };
  // The shape is checked first so the fixed substr offsets below stay inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw fail();
  const std::string_view yearText = text.substr(0, 4);
  const std::string_view monthText = text.substr(5, 2);
  const std::string_view dayText = text.substr(8, 2);
  // IsDigits rejects a "-" or "+" sign that from_chars<int> would otherwise accept in the year.
  if (!IsDigits(yearText) || !IsDigits(monthText) || !IsDigits(dayText)) throw fail();
  const year_month_day date{year{TextToNumber<int>(yearText)}, month{TextToNumber<unsigned>(monthText)},
                            day{TextToNumber<unsigned>(dayText)}};
  // ok() checks the month and the day within that month, so "2023-02-29" fails; "0000-01-01" fails
  // the year test.
  if (static_cast<int>(date.year()) < 1 || !date.ok()) throw fail();
  return static_cast<TDateTime>((sys_days{date} - ZeroDay).count());
}

std::int32_t XMLTextToInteger(std::string_view text) { return TextToNumber<std::int32_t>(text); }
std::int64_t XMLTextToInt64(std::string_view text) { return TextToNumber<std::int64_t>(text); }
std::uint64_t XMLTextToUInt64(std::string_view text) { return TextToNumber<std::uint64_t>(text); }

// For example, "a\r\nb\rc\nd" becomes "a\r\nb\r\nc\r\nd"; skipping the LF of a pair keeps CR LF
// from doubling.
std::string NormalizeLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      result += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      result += "\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

// Length of the well-formed UTF-8 sequence at text[i], or 0 (RFC 3629, table 3-7 of
// the Unicode standard: no overlongs, no surrogates, nothing above U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t left = text.size() - i;
  // k is an offset from i; a check against left stops a truncated sequence at the text's end.
  const auto continuation = [&](std::size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return k < left && byte(i + k) >= low && byte(i + k) <= high;
  };
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  // C0 and C1 are excluded because they could only encode overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
    codePoint = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0 the second byte must be at least A0, which excludes overlongs; after ED it must be
    // at most 9F, which excludes the surrogates D800 to DFFF.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (continuation(1, low, high) && continuation(2)) {
      codePoint = ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      return 3;
    }
    return 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 the floor of 90 excludes overlongs; after F4 the ceiling of 8F caps the code point
    // at U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (continuation(1, low, high) && continuation(2) && continuation(3)) {
      codePoint = ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
                  (byte(i + 3) & 0x3Fu);
      return 4;
    }
  }
  // Leads 80 to C1 and F5 to FF, and every incomplete sequence, end here.
  return 0;
}

bool XMLAllows(char32_t c) {
  // This is XML 1.0's Char rule: surrogates and values above U+10FFFF are already refused by the
  // decoder, leaving only these checks.
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;
}

} // namespace

std::string ToXMLSafeText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceLength(text, i, codePoint);
    // Only one byte is replaced, and decoding resumes at the next one: the truncated "\xE2\x82"
    // yields two U+FFFD.
    if (length == 0) {
      result += ReplacementCharacter;
      ++i;
    } else {
      if (XMLAllows(codePoint))
        result.append(text.substr(i, length));
      else
        result += ReplacementCharacter;
      i += length;
    }
  }
  return result;
}

std::string EscapedBytesText(std::string_view bytes) {
  // When nothing needs replacing, the bytes return as they are, backslashes included.
  if (ToXMLSafeText(bytes) == bytes) return std::string(bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceLength(bytes, i, codePoint);
    if (length != 0 && XMLAllows(codePoint)) {
      // In the escaping path a literal backslash is doubled, so it reads differently from the
      // start of an escaped byte.
      if (codePoint == '\\') result += '\\';
      result.append(bytes.substr(i, length));
      i += length;
    } else {
      // For example, byte 0xFF becomes "\xFF" and a NUL becomes "\x00".
      const auto byte = static_cast<unsigned char>(bytes[i]);
      result += "\\x";
      result += kHex[byte >> 4];
      result += kHex[byte & 0x0F];
      ++i;
    }
  }
  return result;
}

} // namespace Common
