// qlctl's usage reports: the rows the console's report window would save, written
// through the console's report writers, and the files qlctl makes of them.

#include "qlctl/Reports.h"

#include "Common/Exceptions.h"
#include "Common/Streaming/XMLValues.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Qlctl;

namespace {

// UTF-8 byte order mark; each report written in these tests begins with it, ahead of the host
// line.
const std::string BOM = "\xEF\xBB\xBF";

// Runs WriteReport into a string so a test can compare the whole file. decimal is passed through
// as the decimal separator, and the CSV case below shows that "," also switches the field
// separator to ';'.
std::string Written(const Cross::TUsageReport& report, Cross::TReportFormat form, const std::string& decimal = ".") {
  std::ostringstream out;
  WriteReport(report, form, decimal, out);
  return out.str();
}

// Three rows: one with a description, one with only a path, and one whose file name has no folder.
// They add up to 3536 down and 48 up, 3584 in all.
const std::vector<TProgramUsageRecord> PROGRAMS = {
    {.Row = 3, .Flags = 0, .FileDesc = "Web browser", .FileName = "/usr/lib/firefox/firefox", .RecvTotal = 1536, .SendTotal = 0},
    {.Row = 9, .Flags = 1, .FileDesc = "", .FileName = "/usr/bin/curl", .RecvTotal = 2000, .SendTotal = 48},
    {.Row = 10, .Flags = 0, .FileDesc = "", .FileName = "no-folder", .RecvTotal = 0, .SendTotal = 0},
};

// ReportName takes FileDesc when it is not empty, else the text after the last '/'. A name without
// a '/' comes back whole.
TEST(QlctlReportTest, NamesAreDescriptionsElseFileNamesWithoutFolder) {
  EXPECT_EQ(ReportName(PROGRAMS[0]), "Web browser");
  EXPECT_EQ(ReportName(PROGRAMS[1]), "curl");
  EXPECT_EQ(ReportName(PROGRAMS[2]), "no-folder");
}

TEST(QlctlReportTest, ByApplicationStartsWithTheTotalAndKeepsRawCountsInCsv) {
  const Common::TFormatSettings format;
  // The Total row is summed from the records: 1536 + 2000 + 0 = 3536 down, 0 + 48 + 0 = 48 up,
  // 3584 both ways. Headings and a name with a blank are quoted, bare names and numbers are not,
  // and every line ends with CRLF.
  const auto csv = ProgramUsageReport("HOST", PROGRAMS, Cross::TReportFormat::Csv, format);
  EXPECT_EQ(Written(csv, Cross::TReportFormat::Csv),
            BOM + "HOST\r\n"
                  "\"Name\",\"Downloaded\",\"Uploaded\",\"Total\"\r\n"
                  "Total,3536,48,3584\r\n"
                  "\"Web browser\",1536,0,1536\r\n"
                  "curl,2000,48,2048\r\n"
                  "no-folder,0,0,0\r\n");
  // Where decimals are written with a comma, spreadsheets split on semicolons.
  const std::string semicolons = Written(csv, Cross::TReportFormat::Csv, ",");
  EXPECT_NE(semicolons.find("\r\n\"Name\";\"Downloaded\";\"Uploaded\";\"Total\"\r\nTotal;3536;48;3584\r\n"),
            std::string::npos) << semicolons;

  // Text and HTML show sizes as the console's lists do: zero counts are empty cells.
  Common::TFormatSettings comma;
  // Size texts follow the format settings given to ProgramUsageReport, not WriteReport's decimal
  // argument. 3536 / 1024 = 3.45 gives "3,5 KB" and 2000 gives "2,0 KB", while exactly 2048 gives
  // "2 KB".
  comma.DecimalSeparator = ",";
  const auto text = ProgramUsageReport("HOST", PROGRAMS, Cross::TReportFormat::Text, comma);
  // Cells are right-aligned to the widest of heading and values, with one blank between columns
  // and a rule of '=' under the headings. The all-zero row is only padding.
  EXPECT_EQ(Written(text, Cross::TReportFormat::Text),
            BOM + "HOST\r\n"
                  "       Name Downloaded Uploaded  Total\r\n"
                  "=========== ========== ======== ======\r\n"
                  "      Total     3,5 KB     48 B 3,5 KB\r\n"
                  "Web browser     1,5 KB          1,5 KB\r\n"
                  "       curl     2,0 KB     48 B   2 KB\r\n"
                  "  no-folder                           \r\n");
  // The host text is HTML-escaped in the caption, the total row gets class "sum", and an empty
  // size cell is written as &nbsp;.
  const std::string html = Written(ProgramUsageReport("a&b", PROGRAMS, Cross::TReportFormat::Html, format),
                                   Cross::TReportFormat::Html);
  EXPECT_NE(html.find("   <caption>\r\n    a&amp;b\r\n   </caption>\r\n"), std::string::npos) << html;
  EXPECT_NE(html.find("   <tr class=\"sum\">\r\n    <td>\r\n     Total\r\n"), std::string::npos) << html;
  EXPECT_NE(html.find("    <td>\r\n     &nbsp;\r\n    </td>\r\n"), std::string::npos) << html;
}

TEST(QlctlReportTest, NoProgramsNoTotalRow) {
  // With no records and default format settings, only the host line and the heading line are left.
  const auto report = ProgramUsageReport("HOST", {}, Cross::TReportFormat::Csv, {});
  EXPECT_EQ(Written(report, Cross::TReportFormat::Csv), BOM + "HOST\r\n\"Name\",\"Downloaded\",\"Uploaded\",\"Total\"\r\n");
}

TEST(QlctlReportTest, DaysAndHours) {
  const std::vector<TUsageSliceRecord> days = {{Common::XMLTextToDate("2025-03-05"), 0, 1536, 512},
                                               {Common::XMLTextToDate("2025-03-04"), 0, 0, 7}};
  // Days keep the order given, newest first here, with dates in year-month-day form and raw
  // counts.
  EXPECT_EQ(Written(SliceUsageReport("H", days, false, Cross::TReportFormat::Csv, {}), Cross::TReportFormat::Csv),
            BOM + "H\r\n\"Date\",\"Downloaded\",\"Uploaded\",\"Total\"\r\n2025-03-05,1536,512,2048\r\n2025-03-04,0,7,7\r\n");
  // For hour slices the second field is the hour, shown as HH:00; the date field is 0 and is not
  // printed.
  const std::vector<TUsageSliceRecord> hours = {{0, 0, 10, 0}, {0, 23, 0, 20}};
  EXPECT_EQ(Written(SliceUsageReport("H", hours, true, Cross::TReportFormat::Text, {}), Cross::TReportFormat::Text),
            BOM + "H\r\n"
                  " Hour Downloaded Uploaded Total\r\n"
                  "===== ========== ======== =====\r\n"
                  "00:00       10 B           10 B\r\n"
                  "23:00                20 B  20 B\r\n");
}

// WriteReportFile turns a failure to write the file into Common::Exception, worded "cannot write
// report <path>: " plus the system's error text. Each path here fails for a different reason.
TEST(QlctlReportTest, FileThatCannotBeWrittenNamesItsReason) {
  const auto report = ProgramUsageReport("HOST", PROGRAMS, Cross::TReportFormat::Csv, {});
  struct Case {
    std::string path, reason;
  } const cases[] = {
      {"/nonexistent-folder/usage.csv", "No such file or directory"},
      {"/proc/version/usage.csv", "Not a directory"},
      {"/sys/usage.csv", "Permission denied"}, // sysfs takes no new files, not even from root
      {"/tmp", "Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      WriteReportFile(report, Cross::TReportFormat::Csv, ".", c.path);
      ADD_FAILURE() << "written: " << c.path;
    } catch (const Common::Exception& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write report " + c.path + ": " + c.reason);
    }
  }
}

} // namespace
