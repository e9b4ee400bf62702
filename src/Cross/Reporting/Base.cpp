/*
 * Shared parts of the report writers: the CSV separator choice, a count of code points, and the
 * base writer. The base writer emits the byte-order mark at construction, writes lines with the
 * configured line end, and falls back to fixed date and time texts when the options give no
 * functions.
 */
#include "Cross/Reporting/Base.h"

#include "Cross/SQLite/DateTime.h"

#include <cstdio>

namespace Cross {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

} // namespace

std::string CsvSeparatorFor(std::string_view DecimalSeparator) {
  return DecimalSeparator == "," ? ";" : ",";
}

std::size_t Utf8Length(std::string_view Text) {
  std::size_t Count = 0;
  for (const char C : Text)
    if ((static_cast<unsigned char>(C) & 0xC0) != 0x80) ++Count;
  return Count;
}

TReportWriter::TReportWriter(std::ostream& Stream, TReportOptions Options)
    : FStream(Stream), FOptions(std::move(Options)) {
  if (FOptions.ByteOrderMark) FStream << UTF8_BOM;
}

void TReportWriter::WriteLine(std::string_view Text) {
  FStream << Text << FOptions.LineEnd;
  FHoldsData = true;
}

std::string TReportWriter::DateText(Common::TDateTime Value) const {
  if (FOptions.DateText) return FOptions.DateText(Value);
  return DateToSQLText(Value);
}

std::string TReportWriter::TimeText(Common::TDateTime Value) const {
  if (FOptions.TimeText) return FOptions.TimeText(Value);
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Msec = 0;
  // Only hour, minute and second are written; the milliseconds are not.
  DecodeDateTime(Value, Year, Month, Day, Hour, Minute, Second, Msec);
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, "%02d:%02d:%02d", Hour, Minute, Second);
  return Buffer;
}

} // namespace Cross
