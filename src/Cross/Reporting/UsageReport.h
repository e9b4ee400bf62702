#pragma once

// The usage report, as the console saves it and qlctl writes it: a group captioned with
// the device, the four column headings, and one row per program, day or hour with its
// download, upload and combined byte counts; the total row as a total. Both programs
// build the rows from their lists and hand them here, so the files come out alike.

#include "Cross/Reporting/Base.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Cross {

enum class TReportFormat { Html, Text, Csv };

struct TUsageReportRow {
  enum TKey { Name, Day, Hour };
  TKey Key = Name;
  std::string Text;            // Name: the program's name or "Total"
  Common::TDateTime When = 0;  // Day: the day; Hour: the time of day
  bool IsTotal = false;
  std::uint64_t RecvBytes = 0;
  std::uint64_t SendBytes = 0;
};

struct TUsageReport {
  std::string Caption;
  std::vector<std::string> Headings; // four: the key's, download, upload, total
  std::vector<TUsageReportRow> Rows;
  // Texts of the three counts. Empty: the counts as unsigned numbers (the CSV report, so
  // that spreadsheets compute with them).
  std::function<std::string(std::uint64_t)> SizeText;
};

// A writer of the format on Stream (not owned). Separator: the CSV field separator.
IReportWriterPtr CreateReportWriter(TReportFormat Format, std::ostream& Stream, const std::string& Separator,
                                    TReportOptions Options = {});

// The whole report from WriteHeader to Finish.
void WriteUsageReport(IReportWriter& Writer, const TUsageReport& Report);

} // namespace Cross
