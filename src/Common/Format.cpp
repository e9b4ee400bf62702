#include "Common/Format.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Common {

namespace {

struct TUnitScale {
  std::array<std::uint64_t, 4> Steps;      // divisor of kilo, mega, giga, tera
  std::array<const char*, 5> Units;        // unit below kilo, then kilo .. tera
};

constexpr std::array<std::uint64_t, 4> DECIMAL_STEPS = {1000ULL, 1000000ULL, 1000000000ULL, 1000000000000ULL};
constexpr TUnitScale BYTE_SCALE = {{1024ULL, 1048576ULL, 1073741824ULL, 1099511627776ULL},
                                   {"B", "KB", "MB", "GB", "TB"}};
constexpr TUnitScale BIT_SCALE = {DECIMAL_STEPS, {"b", "Kb", "Mb", "Gb", "Tb"}};

bool BlankFor(std::uint64_t value, std::int32_t blankBelow) {
  return blankBelow >= 0 && value <= static_cast<std::uint64_t>(blankBelow);
}

// "%.1f %s" when x is below 100 and not whole, "%.0f %s" otherwise. Rounding is half
// away from zero, the way the console's formatter rounds its decimal digits (1.25 KB is
// "1.3 KB"), rather than printf's round-half-even on exact binary ties.
std::string NumberText(double x, const std::string& unit, const std::string& decimalSeparator) {
  char buffer[64];
  if (x < 100 && x != std::floor(x)) {
    std::snprintf(buffer, sizeof buffer, "%.1f", std::round(x * 10) / 10);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.0f", std::round(x));
  }
  std::string text(buffer);
  if (decimalSeparator != ".") {
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos) text.replace(dot, 1, decimalSeparator);
  }
  return text.append(1, ' ').append(unit);
}

std::string ScaledText(std::uint64_t value, TValueFormat format, const TUnitScale& scale,
                       const TFormatSettings& settings) {
  int unit = 0; // 1 = kilo .. 4 = tera
  switch (format) {
  case vfKilo: unit = 1; break;
  case vfMega: unit = 2; break;
  case vfGiga: unit = 3; break;
  case vfTera: unit = 4; break;
  case vfAuto:
  default:
    if (value < DECIMAL_STEPS[0]) return std::to_string(value) + " " + settings.Tr(scale.Units[0]);
    unit = value < DECIMAL_STEPS[1] ? 1 : value < DECIMAL_STEPS[2] ? 2 : value < DECIMAL_STEPS[3] ? 3 : 4;
    break;
  }
  const double x = static_cast<double>(value) / static_cast<double>(scale.Steps[unit - 1]);
  return NumberText(x, settings.Tr(scale.Units[unit]), settings.DecimalSeparator);
}

} // namespace

std::string TFormatSettings::Tr(std::string_view english) const {
  return Translate ? Translate(english) : std::string(english);
}

std::string FormatBytes(std::uint64_t value, TValueFormat format, const TFormatSettings& settings) {
  return ScaledText(value, format, BYTE_SCALE, settings);
}

std::string FormatBits(std::uint64_t value, TValueFormat format, const TFormatSettings& settings) {
  return ScaledText(value, format, BIT_SCALE, settings);
}

std::string TFormatSettings::FormatRate(std::uint64_t value, std::int32_t blankBelow) const {
  if (BlankFor(value, blankBelow)) return {};
  std::string text;
  if (RateValue == rvBits) {
    // Saturates instead of wrapping: no real rate comes near 2^61 bytes per second.
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    text = FormatBits(value > MAX / 8 ? MAX : value * 8, RateFormat, *this);
  } else {
    text = FormatBytes(value, RateFormat, *this);
  }
  return text.append(1, '/').append(Tr("s"));
}

std::string TFormatSettings::FormatSize(std::uint64_t value, std::int32_t blankBelow) const {
  if (BlankFor(value, blankBelow)) return {};
  return FormatBytes(value, SizeFormat, *this);
}

} // namespace Common
