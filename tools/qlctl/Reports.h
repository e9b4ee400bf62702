#pragma once

// qlctl's usage reports: the lists of the console's usage report window, written through
// the console's own report writers, so that a machine without a desktop produces the
// files the console saves. Pure functions of the records, apart from the file itself.

#include "Common/Format.h"
#include "Cross/Reporting/UsageReport.h"
#include "qlctl/Records.h"

#include <ostream>
#include <string>
#include <vector>

namespace Qlctl {

// The name the console's report gives a program: its description when it has one (the
// console shows programs by description unless told otherwise), else its file name
// without the folder.
std::string ReportName(const TProgramUsageRecord& record);

// Per program, as the console's "Report by Application": with programs, a "Total" row
// first carrying their sums. format: the size texts of HTML and text reports (zero
// counts are empty cells, as in the console's lists); a CSV report holds raw byte counts.
Cross::TUsageReport ProgramUsageReport(const std::string& caption, const std::vector<TProgramUsageRecord>& records,
                                       Cross::TReportFormat reportFormat, const Common::TFormatSettings& format);
// Per day ("Report by Date") or per hour of one day.
Cross::TUsageReport SliceUsageReport(const std::string& caption, const std::vector<TUsageSliceRecord>& records,
                                     bool byHour, Cross::TReportFormat reportFormat,
                                     const Common::TFormatSettings& format);

// Writes the report; the CSV separator follows decimalSeparator (CsvSeparatorFor). Days
// are written as YYYY-MM-DD, hours as HH:00.
void WriteReport(const Cross::TUsageReport& report, Cross::TReportFormat reportFormat,
                 const std::string& decimalSeparator, std::ostream& out);
// The same into a new file at path (an old one is replaced). A file that cannot be
// created or written fails with an Exception naming it and the system's reason.
void WriteReportFile(const Cross::TUsageReport& report, Cross::TReportFormat reportFormat,
                     const std::string& decimalSeparator, const std::string& path);

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG), "." when it is
// unknown. Read without switching the program's own locale, so qlctl's numbers keep ".".
std::string LocaleDecimalSeparator();

} // namespace Qlctl
