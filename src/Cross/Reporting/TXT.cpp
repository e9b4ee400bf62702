/*
 * Collects each group's cells, column by column, in a TTable on a stack. The table is written only
 * when its group ends, since the column widths depend on every cell. WriteTable right-aligns each
 * cell to the widest text of its column in code points, puts one space between columns, and draws
 * a rule of '=' under the first line, the headings. A nested group is written before its enclosing
 * table, which is still being filled. Finish writes the tables still open, innermost first.
 */
#include "Cross/Reporting/TXT.h"

#include "Common/Exceptions.h"

#include <algorithm>

namespace Cross {

namespace {

constexpr const char* kTXTUnit = "Reporting.TXT";

} // namespace

TTextReportWriter::TTextReportWriter(std::ostream& Stream, TReportOptions Options)
    : TReportWriter(Stream, std::move(Options)) {}

TTextReportWriter::~TTextReportWriter() {
  try {
    Finish();
  } catch (...) {
    // A half-filled table of an abandoned report is dropped; a destructor must not throw.
  }
}

TTextReportWriter::TTable& TTextReportWriter::Current() {
  QL_ASSERT(kTXTUnit, !FTables.empty());
  return FTables.back();
}

void TTextReportWriter::NewGroup(const std::string& Caption) {
  FTables.push_back(TTable{Caption, {}, 0});
}

void TTextReportWriter::EndGroup() {
  // The table is moved out before pop_back, because the reference from Current dies with the
  // element.
  const TTable Table = std::move(Current());
  FTables.pop_back();
  WriteTable(Table);
}

void TTextReportWriter::Finish() {
  while (!FTables.empty()) EndGroup();
}

void TTextReportWriter::AddHeadings(const std::vector<std::string>& Strings) {
  TTable& Table = Current();
  Table.Columns.clear();
  for (const std::string& Heading : Strings) Table.Columns.push_back({Heading});
  Table.Column = 0;
}

void TTextReportWriter::NewRow() { Current().Column = 0; }

void TTextReportWriter::Append(std::string Text) {
  TTable& Table = Current();
  QL_ASSERT(kTXTUnit, Table.Column < Table.Columns.size());
  // The cells of a row go to successive columns. Whether every column got a cell is checked only
  // by the equal-length assertion in WriteTable.
  Table.Columns[Table.Column++].push_back(std::move(Text));
}

void TTextReportWriter::AddValue(const std::string& Value) { Append(Value); }
void TTextReportWriter::AddValue(TReportDate Value) { Append(DateText(Value.Value)); }
void TTextReportWriter::AddValue(TReportTime Value) { Append(TimeText(Value.Value)); }
void TTextReportWriter::AddValue(std::int32_t Value) { Append(std::to_string(Value)); }
void TTextReportWriter::AddValue(std::int64_t Value) { Append(std::to_string(Value)); }
void TTextReportWriter::AddValue(std::uint32_t Value) { Append(std::to_string(Value)); }
void TTextReportWriter::AddValue(std::uint64_t Value) { Append(std::to_string(Value)); }

void TTextReportWriter::WriteTable(const TTable& Table) {
  // The caption line, as in the CSV report: when there is a caption or something stands
  // before it.
  if (!Table.Caption.empty() || HoldsData()) WriteLine(Table.Caption);
  // A group without headings writes only its caption line.
  if (Table.Columns.empty()) return;
  const std::size_t Lines = Table.Columns.front().size();
  std::vector<std::size_t> Widths;
  for (const auto& Column : Table.Columns) {
    QL_ASSERT(kTXTUnit, Column.size() == Lines);
    std::size_t Width = 0;
    for (const std::string& Text : Column) Width = std::max(Width, Utf8Length(Text));
    Widths.push_back(Width);
  }
  auto Cell = [&](std::string& Line, std::size_t C, const std::string& Text) {
    if (C > 0) Line += ' ';
    // Right alignment: in a column of width 5, the text "42" gets three spaces before it.
    Line.append(Widths[C] - Utf8Length(Text), ' ');
    Line += Text;
  };
  for (std::size_t L = 0; L < Lines; ++L) {
    std::string Line;
    for (std::size_t C = 0; C < Table.Columns.size(); ++C) Cell(Line, C, Table.Columns[C][L]);
    WriteLine(Line);
    if (L == 0) {
      std::string Rule;
      // The rule under the headings fills each column's full width with '='.
      for (std::size_t C = 0; C < Table.Columns.size(); ++C) Cell(Rule, C, std::string(Widths[C], '='));
      WriteLine(Rule);
    }
  }
}

} // namespace Cross
