#pragma once

// The date ranges of the usage queries: the accounting month that contains a given day,
// and the ranges the console selects by number. Pure functions of their arguments, so the
// calendar rules are tested without a clock or settings.

#include "Cross/SQLite/DateTime.h"

#include <cstdint>

namespace Core {

// First and last day of a usage query, both included; whole days.
struct TDateRange {
  Cross::TDateTime First = 0;
  Cross::TDateTime Last = 0;
};

// The accounting month containing today (whole day). monthStarts is the first day of the
// accounting month, 1 to 31; in a month with fewer days that month's last day starts it.
// Values outside 1..31 (stored without a range check) are taken as the nearest of them.
TDateRange GetBillingPeriod(Cross::TDateTime today, int monthStarts);

// Both days moved back one calendar month, each keeping its day number; a day missing in
// the earlier month becomes that month's last day.
TDateRange PreviousMonth(const TDateRange& range);

// The console's range types:
//   0 the current accounting month, 1 the previous one, 2 this calendar year,
//   3 everything (from the date value 1) up to today, 4 from df to dt as given.
// Any other type raises EInvalidValue "Invalid type N: must be 0 to 4".
TDateRange GetDateRange(std::int32_t type, Cross::TDateTime df, Cross::TDateTime dt, Cross::TDateTime today,
                        int monthStarts);

} // namespace Core
