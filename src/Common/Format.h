#pragma once

// Rate and size texts as the console shows them everywhere (tree, charts, indicators) and
// the terminal client prints them: "999 B", "1.5 KB", "146 KB", "12.3 Kb/s".
//
// The console's display settings (RateValue, RateFormat, SizeFormat) and its language
// table are given to these functions instead of being read from globals, so the same code
// serves the console (GUI::TSettings fills a TFormatSettings from its settings, the
// language table and the user's locale) and qlctl (the defaults).
//
// Pure functions of their arguments; callable from any thread as long as the translate
// hook is.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Common {

// Rates in bytes per second or in bits per second.
enum TRateValue : int {
  rvBytes = 0,
  rvBits = 1,
};

// Unit of a number text: the best fitting one, or a fixed one whatever the value's size.
enum TValueFormat : int {
  vfAuto = 0,
  vfKilo = 1,
  vfMega = 2,
  vfGiga = 3,
  vfTera = 4,
};

// English unit text ("B", "KB", "b", "Kb", "s") to the shown text. An empty function
// shows the English text.
using TTranslateFunc = std::function<std::string(std::string_view)>;

// The display settings that shape rate and size texts, with the console's defaults.
struct TFormatSettings {
  TRateValue RateValue = rvBytes;
  TValueFormat RateFormat = vfAuto;
  TValueFormat SizeFormat = vfAuto;
  // The user's locale decides it in the console (a few locales use a separator of more
  // than one byte in UTF-8); qlctl keeps ".", which scripts expect.
  std::string DecimalSeparator = ".";
  TTranslateFunc Translate;

  // Value in bytes per second. Empty when blankBelow is 0 or more and the value is not
  // above it (the tree passes 1024, so idle rows stay blank; -1 always gives a text).
  // Otherwise the byte text in RateFormat (rvBytes) or the bit text of 8 × value
  // (rvBits), followed by "/" and the translated "s".
  std::string FormatRate(std::uint64_t value, std::int32_t blankBelow) const;
  // Value in bytes. Empty under the same rule; otherwise the byte text in SizeFormat.
  std::string FormatSize(std::uint64_t value, std::int32_t blankBelow) const;

  std::string Tr(std::string_view english) const;
};

// Byte text: below 1000 with vfAuto "%u B"; otherwise the unit is chosen by decimal
// thresholds (1000, 10^6, 10^9, 10^12) but the value divided by its power-of-two step
// (1024, 1024², ...), so 1000 bytes show as "1.0 KB". A fixed format divides by its step
// whatever the value. The number shows one decimal when it is below 100 and not whole,
// none otherwise; halves round away from zero.
std::string FormatBytes(std::uint64_t value, TValueFormat format, const TFormatSettings& settings);
// Bit text: the same with decimal divisors and the units "b", "Kb", "Mb", "Gb", "Tb".
std::string FormatBits(std::uint64_t value, TValueFormat format, const TFormatSettings& settings);

} // namespace Common
