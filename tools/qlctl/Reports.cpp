/*
 * Builds the console's usage reports from qlctl's records and writes them through the Cross report
 * writers. ProgramUsageReport and SliceUsageReport fill a TUsageReport with a caption, headings
 * and rows, and SetSizeText attaches size formatting for every format except CSV. WriteReport then
 * creates a writer for the chosen format, with a CSV separator derived from a decimal separator
 * that the caller passes in, for instance from LocaleDecimalSeparator. WriteReportFile wraps
 * WriteReport with file creation and error reporting.
 */
#include "qlctl/Reports.h"

#include "Common/Exceptions.h"
#include "Cross/SQLite/DateTime.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <langinfo.h>
#include <locale.h>

namespace Qlctl {

namespace {

using Cross::TUsageReportRow;

// The console's cells: a zero count is an empty cell.
constexpr std::int32_t REPORT_SIZE_BLANK_BELOW = 0;

void SetSizeText(Cross::TUsageReport& report, Cross::TReportFormat reportFormat, const Common::TFormatSettings& format) {
  // CSV is left without SizeText, so its cells hold raw byte counts.
  if (reportFormat == Cross::TReportFormat::Csv) return;
  // The format settings are captured by copy, so the lambda stays valid after the caller's
  // settings object is gone.
  report.SizeText = [format](std::uint64_t bytes) { return format.FormatSize(bytes, REPORT_SIZE_BLANK_BELOW); };
}

} // namespace

std::string ReportName(const TProgramUsageRecord& record) {
  // With no description, the folder is dropped: "/opt/app/bin/tool" gives "tool".
  if (!record.FileDesc.empty()) return record.FileDesc;
  const auto slash = record.FileName.find_last_of('/');
  return slash == std::string::npos ? record.FileName : record.FileName.substr(slash + 1);
}

Cross::TUsageReport ProgramUsageReport(const std::string& caption, const std::vector<TProgramUsageRecord>& records,
                                       Cross::TReportFormat reportFormat, const Common::TFormatSettings& format) {
  Cross::TUsageReport report;
  report.Caption = caption;
  report.Headings = {"Name", "Downloaded", "Uploaded", "Total"};
  // The Total row is added only when there are programs, and it is pushed before them so it comes
  // first. Its sums are 64-bit unsigned additions over all records.
  if (!records.empty()) {
    TUsageReportRow total{TUsageReportRow::Name, "Total", 0, true, 0, 0};
    for (const auto& r : records) {
      total.RecvBytes += r.RecvTotal;
      total.SendBytes += r.SendTotal;
    }
    report.Rows.push_back(total);
  }
  for (const auto& r : records)
    report.Rows.push_back({TUsageReportRow::Name, ReportName(r), 0, false, r.RecvTotal, r.SendTotal});
  SetSizeText(report, reportFormat, format);
  return report;
}

Cross::TUsageReport SliceUsageReport(const std::string& caption, const std::vector<TUsageSliceRecord>& records,
                                     bool byHour, Cross::TReportFormat reportFormat,
                                     const Common::TFormatSettings& format) {
  Cross::TUsageReport report;
  report.Caption = caption;
  report.Headings = {byHour ? "Hour" : "Date", "Downloaded", "Uploaded", "Total"};
  for (const auto& r : records) {
    if (byHour)
      report.Rows.push_back({TUsageReportRow::Hour, {}, r.Hour / 24.0, false, r.RecvTotal, r.SendTotal});
    else
      report.Rows.push_back({TUsageReportRow::Day, {}, r.Date, false, r.RecvTotal, r.SendTotal});
  }
  SetSizeText(report, reportFormat, format);
  return report;
}

void WriteReport(const Cross::TUsageReport& report, Cross::TReportFormat reportFormat,
                 const std::string& decimalSeparator, std::ostream& out) {
  Cross::TReportOptions options;
  options.TimeText = [](Common::TDateTime time) {
    // Eight bytes hold "HH:00" and the terminator for any two-digit hour. snprintf truncates
    // rather than overrunning if the value is wider.
    char text[8];
    std::snprintf(text, sizeof text, "%02d:00", Cross::HourOf(time));
    return std::string(text);
  };
  const auto writer = Cross::CreateReportWriter(reportFormat, out, Cross::CsvSeparatorFor(decimalSeparator), options);
  Cross::WriteUsageReport(*writer, report);
}

void WriteReportFile(const Cross::TUsageReport& report, Cross::TReportFormat reportFormat,
                     const std::string& decimalSeparator, const std::string& path) {
  // trunc replaces an existing file. binary passes the writer's line endings through unchanged.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // errno still holds the reason the open failed, so the message names it.
  if (!file) throw Common::Exception("cannot write report " + path + ": " + std::strerror(errno));
  WriteReport(report, reportFormat, decimalSeparator, file);
  // close flushes the buffered text, so a late write failure such as a full disk only shows once
  // close has run. fail() is sticky, so it also reports earlier write errors.
  file.close();
  if (file.fail()) throw Common::Exception("cannot write report " + path + ": " + std::strerror(errno));
}

std::string LocaleDecimalSeparator() {
  // newlocale builds a locale from the environment without calling setlocale, so the program's
  // global locale stays as it is.
  const locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return ".";
  const char* radix = nl_langinfo_l(RADIXCHAR, locale);
  // Both a null and an empty radix fall back to ".".
  std::string separator = radix != nullptr && *radix != '\0' ? radix : ".";
  // The locale is freed only after its radix text has been copied into separator, because
  // nl_langinfo_l returns a pointer into that locale.
  freelocale(locale);
  return separator;
}

} // namespace Qlctl
