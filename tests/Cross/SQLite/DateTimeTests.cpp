/*
 * Tests the day-number conversions: day 0 is 1899-12-30, and the time of day is the fraction of a
 * day. Impossible dates or times raise EConvertError. Decoding rounds to the millisecond, and Now
 * and Today follow the local clock.
 */
#include "Cross/SQLite/DateTime.h"

#include "Common/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

using namespace Cross;

TEST(DateTimeTest, DayNumbersFollowTheDelphiEpoch) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  // 1899-12-31 is day 1, so 1900-01-01 is day 2.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2024, 2, 29), 45351);
  // Noon adds half a day to the day number.
  EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 2, 29, 12, 0, 0), 45351.5);
  // Out-of-range parts throw rather than roll over into the next day or month.
  EXPECT_THROW(EncodeDate(2023, 2, 29), Common::EConvertError);
  EXPECT_THROW(EncodeDateTime(2024, 1, 1, 24, 0, 0), Common::EConvertError);
}

TEST(DateTimeTest, DecodeRoundsToTheMillisecond) {
  int y, m, d, hour, minute, second, msec;
  DecodeDateTime(EncodeDateTime(2024, 12, 31, 23, 59, 59, 999), y, m, d, hour, minute, second, msec);
  EXPECT_EQ((std::vector<int>{y, m, d, hour, minute, second, msec}),
            (std::vector<int>{2024, 12, 31, 23, 59, 59, 999}));
  // A hair below midnight is midnight of the next day, not 23:59:59.
  DecodeDateTime(EncodeDate(2025, 1, 1) - 1e-10, y, m, d, hour, minute, second, msec);
  EXPECT_EQ((std::vector<int>{y, m, d, hour, minute, second}), (std::vector<int>{2025, 1, 1, 0, 0, 0}));
  // SQL text uses the same rounding, so the value prints as the next day's midnight.
  EXPECT_EQ(DateTimeToSQLText(EncodeDate(2025, 1, 1) - 1e-10), "2025-01-01 00:00:00");
  EXPECT_EQ(HourOf(EncodeDateTime(2024, 3, 1, 17, 30, 0)), 17);
  EXPECT_EQ(DateOf(EncodeDateTime(2024, 3, 1, 17, 30, 0)), EncodeDate(2024, 3, 1));
}

TEST(DateTimeTest, NowIsLocalTime) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_sec can be 60 during a leap second, so it is clamped to 59 to stay within the usual seconds
  // range.
  const TDateTime expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                            local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
  // Within a few seconds of the test's own reading of the clock.
  EXPECT_LT(std::fabs(Now() - expected) * 86400, 5.0);
  EXPECT_EQ(Today(), DateOf(Now()));
}
