// The three report writers against golden files (tests/data/reports): one report that
// uses every call of the interface, with a total row, values holding a space, the
// separator, quotes and markup, an empty text, a non-ASCII program name, dates, times,
// every integer type and a nested group. Set QUILLON_UPDATE_GOLDEN=1 to rewrite the
// files after a deliberate change, then read the difference before committing it.

#include "Common/Exceptions.h"
#include "Cross/Reporting/CSV.h"
#include "Cross/Reporting/HTML.h"
#include "Cross/Reporting/TXT.h"
#include "Cross/Reporting/UsageReport.h"
#include "Cross/SQLite/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

using namespace Cross;

namespace {

// Byte prefix that the CSV and text writers put before everything else under default options.
// Expectations built with TReportOptions{{}, {}, false, "\n"} have no prefix and end lines with
// "\n" instead of "\r\n".
const std::string BOM = "\xEF\xBB\xBF";

// Reads the file in binary so line endings come back untranslated. A file that cannot be opened
// yields an empty string, which ExpectGolden reports as missing.
std::string ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

// Compares with the golden file, or rewrites it when asked to.
void ExpectGolden(const std::string& Actual, const std::string& Name) {
  // QUILLON_REPORT_GOLDEN is a macro that has to be defined when this file is compiled; it names
  // the folder that holds the golden files.
  const std::string Path = std::string(QUILLON_REPORT_GOLDEN) + "/" + Name;
  const char* Update = std::getenv("QUILLON_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the file. In that case nothing is compared, so the test
  // passes whatever the writer produced.
  if (Update != nullptr && std::string(Update) == "1") {
    std::ofstream(Path, std::ios::binary) << Actual;
    return;
  }
  const std::string Expected = ReadFile(Path);
  // ASSERT leaves only this helper, and the calling test goes on to its next check. An empty
  // golden file is reported the same way as an absent one.
  ASSERT_FALSE(Expected.empty()) << "missing golden file " << Path;
  EXPECT_EQ(Actual, Expected) << Name;
}

// Every call of the interface once at least.
void WriteSample(IReportWriter& W) {
  W.WriteHeader();
  // Opens the outer group; its four headings fix the column count that every row and the total row
  // in it must fill.
  W.NewGroup("Office PC");
  W.AddHeadings({"Name", "Day", "Downloaded", "Note"});
  W.NewRow();
  W.AddValue("Firefox Web Browser");
  W.AddValue(TReportDate{EncodeDate(2024, 5, 1)});
  W.AddValue(std::uint64_t{1536});
  // An empty text, so each writer shows how it renders an empty cell; HTML, for one, uses &nbsp;
  // as HTMLEscape shows further down.
  W.AddValue("");
  W.EndRow();
  W.NewRow();
  W.AddValue("Программа.exe");
  W.AddValue(TReportDate{EncodeDate(2024, 12, 31)});
  // The largest unsigned 64-bit value, so a writer that passed it through a signed type would
  // print it wrongly.
  W.AddValue(std::numeric_limits<std::uint64_t>::max());
  // Holds the comma, so the comma-separated file must quote it and the semicolon-separated one
  // must not; "x;y" below is the reverse case.
  W.AddValue("a,b");
  W.EndRow();
  W.NewRow();
  // Quotes and markup characters at once: CSV doubles the quotes, and HTML escapes the quotes, <
  // and &.
  W.AddValue("say \"hi\" <b>&");
  W.AddValue(TReportDate{EncodeDate(2024, 5, 2)});
  W.AddValue(std::int32_t{-5});
  W.AddValue("x;y");
  W.EndRow();

  // Called before the outer group ends, so this group nests inside "Office PC". The EndGroup after
  // its rows closes only the inner group, and the total row then belongs to the outer one again.
  W.NewGroup("Hours of 1 May");
  W.AddHeadings({"Hour", "Downloaded"});
  W.NewRow();
  // 3.0 / 24 is an eighth of a day with no date part, i.e. 03:00 on day 0.
  W.AddValue(TReportTime{3.0 / 24});
  // Negative and beyond the 32-bit range, so it needs the int64_t overload.
  W.AddValue(std::int64_t{-7000000000});
  W.EndRow();
  W.NewRow();
  W.AddValue(TReportTime{EncodeDateTime(2024, 5, 1, 23, 59, 58)});
  // Above the int32 maximum, so it needs the uint32_t overload to stay positive.
  W.AddValue(std::uint32_t{4000000000u});
  W.EndRow();
  W.EndGroup();

  // The total row carries four values, one for each heading of the outer group it returns to.
  W.NewTotal();
  W.AddValue("Total");
  W.AddValue("");
  W.AddValue(std::uint64_t{3072});
  W.AddValue("");
  W.EndTotal();
  W.EndGroup();
  W.WriteFooter();
  // Finish comes after the footer, ending the document explicitly; ReleasingTheWriterEndsTheOutput
  // covers the case where the writer is only destroyed.
  W.Finish();
}

template <class TWriter, class... TArgs>
std::string Written(TArgs&&... Args) {
  std::ostringstream Out;
  {
    // The inner scope destroys the writer before Out is read, so whatever its destructor still
    // writes is part of the result.
    TWriter Writer(Out, std::forward<TArgs>(Args)...);
    WriteSample(Writer);
  }
  return Out.str();
}

TEST(ReportWriterGolden, Csv) {
  // One sample with both separators: only the quoting of "a,b" and "x;y" may differ between the
  // two golden files.
  ExpectGolden(Written<TCSVReportWriter>(","), "sample.csv");
  ExpectGolden(Written<TCSVReportWriter>(";"), "sample-semicolon.csv");
}

TEST(ReportWriterGolden, Text) { ExpectGolden(Written<TTextReportWriter>(), "sample.txt"); }

TEST(ReportWriterGolden, Html) { ExpectGolden(Written<THTMLReportWriter>(), "sample.htm"); }

TEST(ReportWriterGolden, UsageReportByApplication) {
  TUsageReport Report;
  Report.Caption = "WORKSTATION";
  Report.Headings = {"Name", "Downloaded", "Uploaded", "Total"};
  // The first row is the only one with the flag set and carries the sums of the other two: 2536 +
  // 70000 = 72536 downloaded and 2148 + 0 uploaded.
  Report.Rows = {{TUsageReportRow::Name, "Total", 0, true, 2536 + 70000, 2148},
                 {TUsageReportRow::Name, "Test App", 0, false, 2536, 2148},
                 {TUsageReportRow::Name, "café.bin", 0, false, 70000, 0}};
  for (const TReportFormat Format : {TReportFormat::Html, TReportFormat::Text, TReportFormat::Csv}) {
    // Each format works on its own copy, so the SizeText set for HTML and text never reaches the
    // CSV pass.
    TUsageReport Copy = Report;
    if (Format != TReportFormat::Csv)
      Copy.SizeText = [](std::uint64_t V) { return V == 0 ? std::string() : std::to_string(V / 1024) + " KB"; };
    std::ostringstream Out;
    WriteUsageReport(*CreateReportWriter(Format, Out, ","), Copy);
    const char* Name = Format == TReportFormat::Html ? "usage.htm" : Format == TReportFormat::Text ? "usage.txt" : "usage.csv";
    ExpectGolden(Out.str(), Name);
  }
}

// What the golden files show, stated once more as rules, so that a rewritten golden
// file that breaks them still fails.
TEST(ReportWriterRules, CsvQuotesWhatWouldSplitOrBreakAField) {
  // Taken together, the cases give the rule: a field is quoted when it holds a space, a quote, the
  // current separator or a line break, and quotes inside it are doubled. The other separator, an
  // empty text and non-ASCII text stay bare.
  struct TCase {
    std::string Separator, Value, Field;
  } const Cases[] = {
      {",", "plain", "plain"},
      {",", "with space", "\"with space\""},
      {",", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {",", "quote\"only", "\"quote\"\"only\""},
      {",", "a,b", "\"a,b\""},
      {",", "a;b", "a;b"},
      {";", "a;b", "\"a;b\""},
      {";", "a,b", "a,b"},
      {",", "two\nlines", "\"two\nlines\""},
      {",", "", ""},
      {",", "ü", "ü"},
  };
  for (const TCase& C : Cases) {
    std::ostringstream Out;
    TCSVReportWriter W(Out, C.Separator, TReportOptions{{}, {}, false, "\n"});
    // With nothing written yet and an empty caption, the group adds no line, so the output starts
    // with the headings.
    W.NewGroup("");
    W.AddHeadings({"A", "B"});
    W.NewRow();
    W.AddValue(C.Value);
    W.AddValue(std::uint64_t{7});
    W.EndRow();
    // Headings are always quoted, and the integer 7 is never quoted. Everything up to EndRow is
    // already in Out without EndGroup or Finish.
    EXPECT_EQ(Out.str(), "\"A\"" + C.Separator + "\"B\"\n" + C.Field + C.Separator + "7\n") << C.Value;
  }
}

TEST(ReportWriterRules, CsvCaptionLineOnlyWhenThereIsOneOrDataBeforeIt) {
  std::ostringstream Out;
  TCSVReportWriter W(Out, ",");
  W.NewGroup(""); // nothing yet, no caption: no line
  W.AddHeadings({"A"});
  W.EndGroup();
  W.NewGroup(""); // data before it: an empty line parts the groups
  W.AddHeadings({"B"});
  W.EndGroup();
  // With default options the output starts with BOM, ends lines with "\r\n", and a single empty
  // line separates the two groups.
  EXPECT_EQ(Out.str(), BOM + "\"A\"\r\n\r\n\"B\"\r\n");
}

TEST(ReportWriterRules, ValuesPastTheColumnsAreAnInternalError) {
  std::ostringstream Out;
  TCSVReportWriter Csv(Out, ",");
  Csv.NewGroup("");
  Csv.AddHeadings({"A"});
  Csv.NewRow();
  Csv.AddValue("1");
  EXPECT_THROW(Csv.AddValue("2"), Common::EAssertionFailed);

  // This writes to the same stream as the CSV writer above. Only the exceptions are checked, not
  // the output.
  TTextReportWriter Text(Out);
  Text.NewGroup("");
  Text.AddHeadings({"A"});
  Text.NewRow();
  Text.AddValue("1");
  EXPECT_THROW(Text.AddValue("2"), Common::EAssertionFailed);
  // A short row leaves the columns uneven: the table cannot be written.
  Text.NewRow();
  Text.NewGroup("inner");
  Text.AddHeadings({"X", "Y"});
  Text.NewRow();
  Text.AddValue("x");
  // The text writer finds the short row only at EndGroup, when it lays out the table. The CSV
  // writer above fails at once, in AddValue.
  EXPECT_THROW(Text.EndGroup(), Common::EAssertionFailed);
}

TEST(ReportWriterRules, TextColumnsAlignByCodePointsNotBytes) {
  std::ostringstream Out;
  TTextReportWriter W(Out, TReportOptions{{}, {}, false, "\n"});
  W.NewGroup("");
  W.AddHeadings({"Name", "Size"});
  W.NewRow();
  W.AddValue("Ωmega");
  W.AddValue("1 KB");
  W.EndRow();
  W.NewRow();
  W.AddValue("日本");
  W.AddValue("");
  W.EndRow();
  W.EndGroup();
  // Widths are counted in code points: the first column is 5 wide ("Ωmega" has 5 code points but 6
  // bytes), and "日本" gets 3 spaces of padding. Cells are right-aligned, columns are one space
  // apart, the rule under the headings is '=' repeated to each width, and the empty cell pads to 4
  // spaces.
  EXPECT_EQ(Out.str(),
            " Name Size\n"
            "===== ====\n"
            "Ωmega 1 KB\n"
            "   日本     \n");
}

TEST(ReportWriterRules, HtmlEscapesMarkupInTextsAndAttributes) {
  // An empty text becomes &nbsp; rather than nothing. The single quote is left as it is, while
  // double quotes, &, < and > are escaped.
  EXPECT_EQ(HTMLEscape(""), "&nbsp;");
  EXPECT_EQ(HTMLEscape("a \"b\" & <c> 'd'"), "a &quot;b&quot; &amp; &lt;c&gt; 'd'");
  std::ostringstream Out;
  TReportOptions Options{{}, {}, false, "\n"};
  // The element writer starts its output with the doctype line. Open writes a start tag with
  // escaped attributes, Text writes its line indented one space inside the open element, and Close
  // ends the most recent open element.
  THTMLWriter W(Out, Options);
  W.Open("td", {{"title", "\"><script>"}});
  W.Text("<script>alert(1)</script>");
  W.Close();
  EXPECT_EQ(Out.str(),
            "<!DOCTYPE html>\n"
            "<td title=\"&quot;&gt;&lt;script&gt;\">\n"
            " &lt;script&gt;alert(1)&lt;/script&gt;\n"
            "</td>\n");
  // No element is left open, so a further Close is an internal error.
  EXPECT_THROW(W.Close(), Common::EAssertionFailed);
}

TEST(ReportWriterRules, ReleasingTheWriterEndsTheOutput) {
  std::ostringstream Html;
  {
    // The row, group and document are all left open here, and only the destructor can end them.
    THTMLReportWriter W(Html);
    W.WriteHeader();
    W.NewGroup("");
    W.AddHeadings({"A"});
    W.NewRow();
    W.AddValue("1");
  }
  EXPECT_NE(Html.str().find("   </tr>\r\n  </table>\r\n </body>\r\n</html>\r\n"), std::string::npos) << Html.str();
  // The 9 characters are "</html>" plus "\r\n", so nothing follows the closing tag.
  EXPECT_EQ(Html.str().substr(Html.str().size() - 9), "</html>\r\n");

  std::ostringstream Text;
  {
    TTextReportWriter W(Text);
    W.NewGroup("Caption");
    W.AddHeadings({"A"});
    W.NewRow();
    W.AddValue("1");
  }
  // The destructor lays out the table that was never ended: the caption, the heading, a
  // one-character '=' rule, and then the row.
  EXPECT_EQ(Text.str(), BOM + "Caption\r\nA\r\n=\r\n1\r\n");
}

TEST(ReportWriterRules, DatesAndTimesTakeTheCallersFormats) {
  std::ostringstream Out;
  TReportOptions Options;
  // DateText and TimeText replace the writer's own formats. The texts they return contain a space,
  // so the CSV writer quotes them.
  Options.DateText = [](Common::TDateTime D) { return "day " + DateToSQLText(D); };
  Options.TimeText = [](Common::TDateTime T) { return std::to_string(HourOf(T)) + " h"; };
  TCSVReportWriter W(Out, ",", Options);
  W.NewGroup("");
  W.AddHeadings({"D", "T"});
  W.NewRow();
  W.AddValue(TReportDate{EncodeDate(2024, 2, 29)});
  // 17.0 / 24 of a day is 17:00, so HourOf gives 17.
  W.AddValue(TReportTime{17.0 / 24});
  W.EndRow();
  EXPECT_EQ(Out.str(), BOM + "\"D\",\"T\"\r\n\"day 2024-02-29\",\"17 h\"\r\n");
}

TEST(ReportWriterRules, CsvSeparatorFollowsTheDecimalSeparator) {
  EXPECT_EQ(CsvSeparatorFor("."), ",");
  // A decimal comma would split numbers, so it gets ";". Every other decimal separator, including
  // a non-ASCII one or an empty one, gets ",".
  EXPECT_EQ(CsvSeparatorFor(","), ";");
  EXPECT_EQ(CsvSeparatorFor("٫"), ",");
  EXPECT_EQ(CsvSeparatorFor(""), ",");
}

} // namespace
