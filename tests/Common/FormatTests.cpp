// Rate and size texts: unit choice, rounding, fixed units, bits, blank thresholds and the
// translated unit names.

#include "Common/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace Common;

namespace {

// One input, the unit choice and the expected text; shared by the byte and bit tables.
struct TTextCase {
  std::uint64_t Value;
  TValueFormat Format;
  const char* Expected;
};

// Auto moves to the next unit once the value reaches 1000 but divides by 1024, so 1000 bytes are
// 0.977 KB, shown as 1.0 KB. A decimal is kept below 100 unless the value is whole, judged before
// rounding, so 99.95 KB gives 100.0 KB. Terabytes are the largest unit: the largest value over
// 2^40 rounds to 16777216 TB.
TEST(FormatBytesTest, UnitsAndRounding) {
  const TFormatSettings settings;
  const TTextCase cases[] = {
      {0, vfAuto, "0 B"},
      {999, vfAuto, "999 B"},
      {1000, vfAuto, "1.0 KB"},       // decimal threshold, power-of-two divisor
      {1024, vfAuto, "1 KB"},
      {1280, vfAuto, "1.3 KB"},       // 1.25 exactly: the half rounds up
      {1536, vfAuto, "1.5 KB"},
      {2048, vfAuto, "2 KB"},         // whole numbers drop the decimal
      {102297, vfAuto, "99.9 KB"},
      {102349, vfAuto, "100.0 KB"},   // 99.95 rounds up to 100.0 but keeps the decimal
      {102400, vfAuto, "100 KB"},
      {102912, vfAuto, "101 KB"},     // 100.5 exactly: the half rounds up
      {150000, vfAuto, "146 KB"},
      {999999, vfAuto, "977 KB"},
      {1000000, vfAuto, "1.0 MB"},
      {1048576, vfAuto, "1 MB"},
      {999999999, vfAuto, "954 MB"},
      {1000000000, vfAuto, "0.9 GB"},
      {1073741824ULL * 5 / 2, vfAuto, "2.5 GB"},
      {1000000000000ULL, vfAuto, "0.9 TB"},
      {1099511627776ULL * 300, vfAuto, "300 TB"},
      {std::numeric_limits<std::uint64_t>::max(), vfAuto, "16777216 TB"},
      // Fixed units divide whatever the size.
      {0, vfKilo, "0 KB"},
      {10, vfKilo, "0.0 KB"},
      {500, vfKilo, "0.5 KB"},
      {5 * 1048576ULL, vfKilo, "5120 KB"},
      {1536, vfMega, "0.0 MB"},
      {3 * 1048576ULL / 2, vfMega, "1.5 MB"},
      {1073741824ULL, vfGiga, "1 GB"},
      {1099511627776ULL / 4, vfTera, "0.3 TB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatBytes(c.Value, c.Format, settings), c.Expected) << c.Value << " format " << c.Format;
}

// Bits use powers of 1000 throughout: 12288 bits are 12.288 Kb, shown as 12.3; 999999 bits round
// to 1000 Kb and stay in Kb, since the unit is picked before rounding.
TEST(FormatBitsTest, DecimalDivisorsAndBitUnits) {
  const TFormatSettings settings;
  const TTextCase cases[] = {
      {999, vfAuto, "999 b"},
      {1000, vfAuto, "1 Kb"},
      {1250, vfAuto, "1.3 Kb"},
      {12288, vfAuto, "12.3 Kb"},
      {999999, vfAuto, "1000 Kb"},
      {1000000, vfAuto, "1 Mb"},
      {2500000000ULL, vfAuto, "2.5 Gb"},
      {3000000000000ULL, vfAuto, "3 Tb"},
      {1500, vfMega, "0.0 Mb"},
      {1500000, vfKilo, "1500 Kb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatBits(c.Value, c.Format, settings), c.Expected) << c.Value << " format " << c.Format;
}

// A text appears only when the byte value is above BlankBelow, and bits are the same bytes times
// 8: 1536 bytes are 12288 bits, 12.3 Kb/s, and 125 bytes reach 1000 bits, 1 Kb/s.
TEST(FormatRateTest, BlankThresholdBytesAndBits) {
  TFormatSettings bytes;
  TFormatSettings bits;
  bits.RateValue = rvBits;
  // Holds the settings by reference; both objects outlive the case table.
  struct Case {
    const TFormatSettings& Settings;
    std::uint64_t Value;
    std::int32_t BlankBelow;
    const char* Expected;
  };
  const Case cases[] = {
      {bytes, 1024, 1024, ""},          // not above the threshold
      {bytes, 1025, 1024, "1.0 KB/s"},
      {bytes, 1536, 1024, "1.5 KB/s"},
      {bytes, 0, 0, ""},
      {bytes, 0, -1, "0 B/s"},          // a negative threshold always gives a text
      {bytes, 500, -5, "500 B/s"},
      {bits, 1536, 1024, "12.3 Kb/s"},
      {bits, 124, -1, "992 b/s"},
      {bits, 125, -1, "1 Kb/s"},
      {bits, 1024, 1024, ""},           // the threshold compares bytes, not bits
      {bits, std::numeric_limits<std::uint64_t>::max(), -1, "18446744 Tb/s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Settings.FormatRate(c.Value, c.BlankBelow), c.Expected) << c.Value << " blank " << c.BlankBelow;
}

// Rates and sizes each keep their own fixed unit; 250000 bytes are 2000000 bits, exactly 2 Mb.
TEST(FormatRateTest, FixedRateFormatAndSizeFormatAreIndependent) {
  TFormatSettings settings;
  settings.RateFormat = vfMega;
  settings.SizeFormat = vfKilo;
  EXPECT_EQ(settings.FormatRate(3 * 1048576ULL, -1), "3 MB/s");
  EXPECT_EQ(settings.FormatSize(3 * 1048576ULL, -1), "3072 KB");
  settings.RateValue = rvBits;
  EXPECT_EQ(settings.FormatRate(250000, -1), "2 Mb/s");
}

TEST(FormatSizeTest, BlankThreshold) {
  const TFormatSettings settings;
  EXPECT_EQ(settings.FormatSize(0, 0), "");
  EXPECT_EQ(settings.FormatSize(1, 0), "1 B");
  EXPECT_EQ(settings.FormatSize(0, -1), "0 B");
  EXPECT_EQ(settings.FormatSize(150000, 0), "146 KB");
}

// Unit names and the seconds suffix pass through Translate, and the comma replaces the point; MB
// has no entry in this lambda, so it comes back in English.
TEST(FormatSettingsTest, UnitsAndSecondsGoThroughTranslation) {
  TFormatSettings settings;
  settings.DecimalSeparator = ',';
  settings.Translate = [](std::string_view english) {
    if (english == "KB") return std::string("КБ");
    if (english == "s") return std::string("с");
    if (english == "B") return std::string("Б");
    return std::string(english);
  };
  EXPECT_EQ(settings.FormatRate(1536, 1024), "1,5 КБ/с");
  EXPECT_EQ(settings.FormatSize(12, -1), "12 Б");
  EXPECT_EQ(settings.FormatSize(1048576, -1), "1 MB");
}

} // namespace
