/*
 * Builds each data row in FLine, field by field, and writes it at EndRow. Headings are written at
 * once and set the column count that Append checks and uses to place separators. Each group pushes
 * the enclosing group's column count on a stack, and EndGroup restores it.
 */
#include "Cross/Reporting/CSV.h"

#include "Common/Exceptions.h"

namespace Cross {

namespace {

constexpr const char* kCSVUnit = "Reporting.CSV";

} // namespace

TCSVReportWriter::TCSVReportWriter(std::ostream& Stream, std::string Separator, TReportOptions Options)
    : TReportWriter(Stream, std::move(Options)), FSeparator(std::move(Separator)) {
  QL_ASSERT(kCSVUnit, !FSeparator.empty());
}

TCSVReportWriter::~TCSVReportWriter() = default;

std::string TCSVReportWriter::Quoted(const std::string& Text) const {
  std::string Result = "\"";
  for (const char C : Text) {
    // Each double quote is doubled: a"b becomes "a""b".
    if (C == '"') Result += '"';
    Result += C;
  }
  return Result + "\"";
}

std::string TCSVReportWriter::Field(const std::string& Text) const {
  // The separator is searched as a whole text, so a separator of several characters triggers
  // quoting only where it appears complete.
  const bool NeedsQuotes = Text.find_first_of(" \"\r\n") != std::string::npos ||
                           Text.find(FSeparator) != std::string::npos;
  return NeedsQuotes ? Quoted(Text) : Text;
}

void TCSVReportWriter::NewGroup(const std::string& Caption) {
  FOuterColumnCounts.push_back(FColumnCount);
  FColumnCount = 0;
  // A first group with an empty caption writes no line. A later one writes an empty line that
  // parts it from the table before it.
  if (!Caption.empty() || HoldsData()) WriteLine(Field(Caption));
}

void TCSVReportWriter::EndGroup() {
  QL_ASSERT(kCSVUnit, !FOuterColumnCounts.empty());
  FColumnCount = FOuterColumnCounts.back();
  FOuterColumnCounts.pop_back();
}

void TCSVReportWriter::AddHeadings(const std::vector<std::string>& Strings) {
  std::string Line;
  for (std::size_t I = 0; I < Strings.size(); ++I) {
    if (I > 0) Line += FSeparator;
    Line += Quoted(Strings[I]);
  }
  WriteLine(Line);
  FColumnCount = Strings.size();
  FColumn = 0;
}

void TCSVReportWriter::NewRow() {
  FColumn = 0;
  FLine.clear();
}

void TCSVReportWriter::EndRow() {
  WriteLine(FLine);
  FLine.clear();
  FColumn = 0;
}

void TCSVReportWriter::Append(const std::string& Text) {
  QL_ASSERT(kCSVUnit, FColumn < FColumnCount);
  FLine += Text;
  // A separator follows every field but the last of the column count. With 3 columns, a, b, c give
  // "a,b,c". A row with only two values ends in a separator: "a,b,".
  if (++FColumn < FColumnCount) FLine += FSeparator;
}

void TCSVReportWriter::AddValue(const std::string& Value) { Append(Field(Value)); }
void TCSVReportWriter::AddValue(TReportDate Value) { Append(Field(DateText(Value.Value))); }
void TCSVReportWriter::AddValue(TReportTime Value) { Append(Field(TimeText(Value.Value))); }
// Numbers go out without passing through Field.
void TCSVReportWriter::AddValue(std::int32_t Value) { Append(std::to_string(Value)); }
void TCSVReportWriter::AddValue(std::int64_t Value) { Append(std::to_string(Value)); }
void TCSVReportWriter::AddValue(std::uint32_t Value) { Append(std::to_string(Value)); }
void TCSVReportWriter::AddValue(std::uint64_t Value) { Append(std::to_string(Value)); }

} // namespace Cross
