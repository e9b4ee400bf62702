#pragma once

// Unit Reporting.TXT: reports as plain text tables for reading in any editor. A group's
// rows are buffered by column and written when the group ends, each column as wide as
// its longest text (in code points), every cell right-aligned, one space between
// columns, the heading line underlined with "=":
//
//     Name    Downloaded
//     ====== ===========
//     Total      1.5 KB
//
// Rows and totals look alike. A nested group's table is written when it ends, so it
// stands before the rest of its enclosing group's table.

#include "Cross/Reporting/Base.h"

namespace Cross {

class TTextReportWriter : public TReportWriter {
public:
  explicit TTextReportWriter(std::ostream& Stream, TReportOptions Options = {});
  ~TTextReportWriter() override;

  void NewGroup(const std::string& Caption) override;
  void EndGroup() override;
  void AddHeadings(const std::vector<std::string>& Strings) override;
  void NewRow() override;
  void EndRow() override {}
  void AddValue(const std::string& Value) override;
  void AddValue(TReportDate Value) override;
  void AddValue(TReportTime Value) override;
  void AddValue(std::int32_t Value) override;
  void AddValue(std::int64_t Value) override;
  void AddValue(std::uint32_t Value) override;
  void AddValue(std::uint64_t Value) override;
  void NewTotal() override { NewRow(); }
  void EndTotal() override {}
  // Writes the tables of groups still open, innermost first.
  void Finish() override;

  using IReportWriter::AddValue;

private:
  struct TTable {
    std::string Caption;
    std::vector<std::vector<std::string>> Columns; // heading first, then one text per row
    std::size_t Column = 0;                        // next column of the current row
  };

  TTable& Current();
  void Append(std::string Text);
  void WriteTable(const TTable& Table);

  std::vector<TTable> FTables; // open groups, innermost last
};

} // namespace Cross
