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
constexpr double FirstDay = (std::chrono::sys_days{std::chrono::year{1} / 1 / 1} - ZeroDay).count();
constexpr double LastDay = (std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} - ZeroDay).count();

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
  if (text.empty() || error != std::errc() || end != last)
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

bool IsDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

} // namespace

std::string BoolToXMLText(bool value) { return value ? "1" : "0"; }

bool XMLTextToBool(std::string_view text) {
  if (text == "1" || EqualsIgnoringCase(text, "true")) return true;
  if (text == "0" || EqualsIgnoringCase(text, "false")) return false;
  throw EConvertError("\"" + std::string(text) + "\" is not a valid ISO boolean.");
}

std::string DateToXMLText(TDateTime value) {
  using namespace std::chrono;
  // Whole days after rounding to the millisecond, so 0.99999999999 is the next day.
  const double milliseconds = std::round(value * MSecsPerDay);
  QL_ASSERT("Common.Streaming", milliseconds >= FirstDay * MSecsPerDay && milliseconds < (LastDay + 1) * MSecsPerDay);
  const auto dayCount = static_cast<std::int64_t>(milliseconds) / static_cast<std::int64_t>(MSecsPerDay);
  const year_month_day date{ZeroDay + days{dayCount}};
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
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw fail();
  const std::string_view yearText = text.substr(0, 4);
  const std::string_view monthText = text.substr(5, 2);
  const std::string_view dayText = text.substr(8, 2);
  if (!IsDigits(yearText) || !IsDigits(monthText) || !IsDigits(dayText)) throw fail();
  const year_month_day date{year{TextToNumber<int>(yearText)}, month{TextToNumber<unsigned>(monthText)},
                            day{TextToNumber<unsigned>(dayText)}};
  if (static_cast<int>(date.year()) < 1 || !date.ok()) throw fail();
  return static_cast<TDateTime>((sys_days{date} - ZeroDay).count());
}

std::int32_t XMLTextToInteger(std::string_view text) { return TextToNumber<std::int32_t>(text); }
std::int64_t XMLTextToInt64(std::string_view text) { return TextToNumber<std::int64_t>(text); }
std::uint64_t XMLTextToUInt64(std::string_view text) { return TextToNumber<std::uint64_t>(text); }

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

} // namespace Common
