#pragma once

// Dates as the database layer sees them: a TDateTime is a day count since 1899-12-30 with
// the time of day as the fraction (0.5 = noon), the form the rest of the service computes
// with (Date(), HourOf(Now()), day arithmetic by adding whole numbers). 0 stands for "no
// date". In the database dates are text: "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss".
//
// Dates before 1899-12-30 (negative values) are not used by the service and are not
// supported by the decoding helpers.

#include <string>
#include <string_view>

namespace Cross {

using TDateTime = double;

// Calendar date; false for an invalid date (month 13, 30 February, year outside 1..9999).
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Time of day as a fraction of a day; false unless hour < 24, minute < 60, second < 60,
// msec < 1000.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
// As above, raising Common::EConvertError for an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int msec = 0);

// Splits a value into its parts. The time is rounded to the nearest millisecond first, so
// a value a hair below midnight decodes as the next day's 00:00:00.000.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);

// The whole day of value (the time of day dropped).
TDateTime DateOf(TDateTime value);
// Hour of the day, 0 to 23.
int HourOf(TDateTime value);

// The local wall-clock time and date of this machine (the database keeps local times).
TDateTime Now();
TDateTime Today();

// "yyyy-mm-dd".
std::string DateToSQLText(TDateTime value);
// "yyyy-mm-dd hh:nn:ss", nineteen characters, 24-hour clock.
std::string DateTimeToSQLText(TDateTime value);
// Reads a stored date column: nineteen characters as "yyyy-mm-dd hh:nn:ss", ten as
// "yyyy-mm-dd", and returns the whole day; any other length, a part that is not a
// number, or an invalid date or time gives 0. Never throws.
TDateTime SQLTextToDate(std::string_view text);

} // namespace Cross
