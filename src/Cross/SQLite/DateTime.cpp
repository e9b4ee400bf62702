/*
 * Converts between calendar parts and the day-count double, and between that double and the
 * database's text. Encoding uses std::chrono's civil calendar: a date becomes its whole-day
 * distance from kEpoch, and a time its milliseconds divided by a day's. Decoding rounds to whole
 * milliseconds first, then splits the value into a day number and a time of day. The text
 * formatters are built on decoding, and SQLTextToDate reads fixed character positions and
 * re-encodes through TryEncodeDate and TryEncodeTime.
 */
#include "Cross/SQLite/DateTime.h"

#include "Common/Exceptions.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace Cross {

namespace {

using namespace std::chrono;

// Day 0 of TDateTime: the epoch day encodes as 0 and the day after it as 1.
constexpr sys_days kEpoch = sys_days(year(1899) / December / 30);
constexpr long long kMsPerDay = 86'400'000;

// Value as whole milliseconds since the epoch, rounded; negative values are not supported.
long long ToMilliseconds(TDateTime value) { return std::llround(value * double(kMsPerDay)); }

// The epoch plus day whole days, as a civil year, month and day.
year_month_day CivilOfDay(long long day) {
  return year_month_day(kEpoch + days(day));
}

// Digits only, no sign or blank: a stored date either has its exact form or is no date.
bool ReadNumber(std::string_view text, std::size_t pos, std::size_t len, int& result) {
  int value = 0;
  for (std::size_t i = pos; i < pos + len; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  result = value;
  return true;
}

} // namespace

bool TryEncodeDate(int y, int m, int d, TDateTime& result) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const year_month_day ymd{year(y), month(unsigned(m)), day(unsigned(d))};
  // ymd.ok() rejects a day past the month's end, such as day 31 of a 30-day month, which the range
  // checks above let through.
  if (!ymd.ok()) return false;
  result = double((sys_days(ymd) - kEpoch).count());
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999)
    return false;
  // 12:00:00.000 gives 43,200,000 ms, and dividing by kMsPerDay gives 0.5.
  const long long ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
  result = double(ms) / double(kMsPerDay);
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime result;
  if (!TryEncodeDate(y, m, d, result)) throw Common::EConvertError("Invalid argument to date encode");
  return result;
}

TDateTime EncodeDateTime(int y, int m, int d, int hour, int minute, int second, int msec) {
  TDateTime date, time;
  if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(hour, minute, second, msec, time))
    throw Common::EConvertError("Invalid argument to date encode");
  // The whole-day date plus the fraction of the time; neither value changes the other's part.
  return date + time;
}

void DecodeDateTime(TDateTime value, int& y, int& m, int& d, int& hour, int& minute, int& second,
                    int& msec) {
  const long long total = ToMilliseconds(value);
  // A value of 2.75 gives 237,600,000 ms: day 2 and 64,800,000 ms left over, which the steps below
  // split into 18:00:00.000.
  long long dayNumber = total / kMsPerDay;
  long long ms = total % kMsPerDay;
  if (ms < 0) { // values before the epoch: keep the time of day positive
    ms += kMsPerDay;
    --dayNumber;
  }
  const year_month_day ymd = CivilOfDay(dayNumber);
  y = int(ymd.year());
  m = int(unsigned(ymd.month()));
  d = int(unsigned(ymd.day()));
  msec = int(ms % 1000);
  ms /= 1000;
  second = int(ms % 60);
  ms /= 60;
  minute = int(ms % 60);
  hour = int(ms / 60);
}

void DecodeDate(TDateTime value, int& y, int& m, int& d) {
  int hour, minute, second, msec;
  DecodeDateTime(value, y, m, d, hour, minute, second, msec);
}

// Drops the fraction; 2.75 becomes 2.
TDateTime DateOf(TDateTime value) { return std::trunc(value); }

int HourOf(TDateTime value) {
  int y, m, d, hour, minute, second, msec;
  DecodeDateTime(value, y, m, d, hour, minute, second, msec);
  return hour;
}

TDateTime Now() {
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Milliseconds come from the same system_clock reading as the local time, so they belong to its
  // second.
  const int msec = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  TDateTime date = 0, time = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // tm_sec can be 60 during a leap second; fold it into 59.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, msec, time);
  return date + time;
}

TDateTime Today() { return DateOf(Now()); }

std::string DateToSQLText(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  char text[16];
  // Ten characters plus the terminator fit easily in 16, since TryEncodeDate keeps years to four
  // digits.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

std::string DateTimeToSQLText(TDateTime value) {
  int y, m, d, hour, minute, second, msec;
  DecodeDateTime(value, y, m, d, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hour, minute, second);
  return text;
}

TDateTime SQLTextToDate(std::string_view text) {
  int y, m, d;
  // Only the digit fields are read; the characters between them are not examined.
  if (text.size() != 19 && text.size() != 10) return 0;
  if (!ReadNumber(text, 0, 4, y) || !ReadNumber(text, 5, 2, m) || !ReadNumber(text, 8, 2, d))
    return 0;
  TDateTime date;
  if (!TryEncodeDate(y, m, d, date)) return 0;
  if (text.size() == 19) {
    int hour, minute, second;
    TDateTime time;
    if (!ReadNumber(text, 11, 2, hour) || !ReadNumber(text, 14, 2, minute) ||
        !ReadNumber(text, 17, 2, second) || !TryEncodeTime(hour, minute, second, 0, time))
      return 0;
    // The time is validated but, as for any stored date, only the day is returned.
  }
  return date;
}

} // namespace Cross
