/*
 * Works out whole-day ranges of dates by calendar arithmetic. DaysInMonth and ClampedDay cap a day
 * number at the month's length, and AddMonths steps through a flat month count. GetBillingPeriod
 * and PreviousMonth build on these, and GetDateRange chooses among them by type.
 */
#include "Core/Http/Handlers/UsagePeriod.h"

#include "Common/Exceptions.h"
#include "Core/Http/Handlers/RequestValues.h"

#include <algorithm>
#include <cmath>

namespace Core {

namespace {

int DaysInMonth(int year, int month) {
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : Days[month - 1];
}

// Day `day` of the month, or its last day when the month is shorter.
Cross::TDateTime ClampedDay(int year, int month, int day) {
  return Cross::EncodeDate(year, month, std::clamp(day, 1, DaysInMonth(year, month)));
}

void AddMonths(int& year, int& month, int delta) {
  // Counts months from year 0, so the division carries across years: 2024-01 with delta -1 gives
  // index 24287, which is 2023-12.
  const int index = year * 12 + (month - 1) + delta;
  year = index / 12;
  month = index % 12 + 1;
}

} // namespace

TDateRange GetBillingPeriod(Cross::TDateTime today, int monthStarts) {
  // Drops the time of day, so a day is compared with the whole-day start of the period.
  today = std::floor(today);
  const int s = std::clamp(monthStarts, 1, 31);
  int year = 0, month = 0, day = 0;
  Cross::DecodeDate(today, year, month, day);
  const Cross::TDateTime thisStart = ClampedDay(year, month, s);
  int otherYear = year, otherMonth = month;
  // Example: monthStarts 31 and today 15 Feb 2023. This month's start clamps to 28 Feb, which is
  // after today, so the range runs from 31 Jan to 27 Feb.
  if (today < thisStart) {
    AddMonths(otherYear, otherMonth, -1);
    return {ClampedDay(otherYear, otherMonth, s), thisStart - 1};
  }
  AddMonths(otherYear, otherMonth, 1);
  return {thisStart, ClampedDay(otherYear, otherMonth, s) - 1};
}

TDateRange PreviousMonth(const TDateRange& range) {
  auto back = [](Cross::TDateTime value) {
    int year = 0, month = 0, day = 0;
    Cross::DecodeDate(value, year, month, day);
    AddMonths(year, month, -1);
    // A day that does not exist in the earlier month is capped: 31 Mar becomes 28 Feb, or 29 Feb
    // in a leap year.
    return ClampedDay(year, month, day);
  };
  return {back(range.First), back(range.Last)};
}

TDateRange GetDateRange(std::int32_t type, Cross::TDateTime df, Cross::TDateTime dt, Cross::TDateTime today,
                        int monthStarts) {
  today = std::floor(today);
  switch (type) {
  case 0:
    return GetBillingPeriod(today, monthStarts);
  case 1:
    return PreviousMonth(GetBillingPeriod(today, monthStarts));
  case 2: {
    int year = 0, month = 0, day = 0;
    Cross::DecodeDate(today, year, month, day);
    return {Cross::EncodeDate(year, 1, 1), Cross::EncodeDate(year, 12, 31)};
  }
  case 3:
    return {1, today}; // 31 December 1899: all data
  case 4:
    return {df, dt};
  default:
    throw EInvalidValue("Invalid type " + std::to_string(type) + ": must be 0 to 4");
  }
}

} // namespace Core
