/*
 * Picks the report writer for a format and drives it through one usage report: header, one group
 * with the headings, then for each report row a row or a total, then footer and Finish. Each row
 * gets its key cell first and then three count cells, so its cells line up under the four
 * headings.
 */
#include "Cross/Reporting/UsageReport.h"

#include "Cross/Reporting/CSV.h"
#include "Cross/Reporting/HTML.h"
#include "Cross/Reporting/TXT.h"

namespace Cross {

IReportWriterPtr CreateReportWriter(TReportFormat Format, std::ostream& Stream, const std::string& Separator,
                                    TReportOptions Options) {
  switch (Format) {
  case TReportFormat::Html: return std::make_unique<THTMLReportWriter>(Stream, std::move(Options));
  case TReportFormat::Text: return std::make_unique<TTextReportWriter>(Stream, std::move(Options));
  // Csv breaks out of the switch, as would any value not named in it, and gets the CSV writer, the
  // only one that takes Separator.
  case TReportFormat::Csv: break;
  }
  return std::make_unique<TCSVReportWriter>(Stream, Separator, std::move(Options));
}

void WriteUsageReport(IReportWriter& Writer, const TUsageReport& Report) {
  Writer.WriteHeader();
  Writer.NewGroup(Report.Caption);
  Writer.AddHeadings(Report.Headings);
  for (const TUsageReportRow& Row : Report.Rows) {
    if (Row.IsTotal) Writer.NewTotal();
    else Writer.NewRow();
    switch (Row.Key) {
    case TUsageReportRow::Name: Writer.AddValue(Row.Text); break;
    case TUsageReportRow::Day: Writer.AddValue(TReportDate{Row.When}); break;
    case TUsageReportRow::Hour: Writer.AddValue(TReportTime{Row.When}); break;
    }
    // The three counts in heading order: download, upload, and their sum; 1000 received and 500
    // sent give 1000, 500 and 1500.
    for (const std::uint64_t Count : {Row.RecvBytes, Row.SendBytes, Row.RecvBytes + Row.SendBytes}) {
      // When SizeText is set every count becomes text; otherwise the uint64_t overload writes the
      // number.
      if (Report.SizeText) Writer.AddValue(Report.SizeText(Count));
      else Writer.AddValue(Count);
    }
    if (Row.IsTotal) Writer.EndTotal();
    else Writer.EndRow();
  }
  Writer.EndGroup();
  Writer.WriteFooter();
  Writer.Finish();
}

} // namespace Cross
