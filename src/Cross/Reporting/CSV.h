#pragma once

// Unit Reporting.CSV: reports as comma-separated values, one line per heading row, data
// row and total row, and a line for each group caption.
//
// Quoting: headings are always quoted; a caption or value only when it holds a space, a
// double quote, the separator or a line break (quotes inside are doubled). Values holding
// the separator are quoted so that a reader splits the row where the writer meant it to.

#include "Cross/Reporting/Base.h"

namespace Cross {

class TCSVReportWriter : public TReportWriter {
public:
  // Separator: "," or ";" (CsvSeparatorFor), given by the caller from the user's locale.
  TCSVReportWriter(std::ostream& Stream, std::string Separator, TReportOptions Options = {});
  ~TCSVReportWriter() override;

  // A line of its own when the caption is not empty or the file already holds data (an
  // empty line then parts the groups).
  void NewGroup(const std::string& Caption) override;
  // Back to the enclosing group's columns.
  void EndGroup() override;
  void AddHeadings(const std::vector<std::string>& Strings) override;
  void NewRow() override;
  void EndRow() override;
  void AddValue(const std::string& Value) override;
  void AddValue(TReportDate Value) override;
  void AddValue(TReportTime Value) override;
  void AddValue(std::int32_t Value) override;
  void AddValue(std::int64_t Value) override;
  void AddValue(std::uint32_t Value) override;
  void AddValue(std::uint64_t Value) override;
  void NewTotal() override { NewRow(); }
  void EndTotal() override { EndRow(); }
  void Finish() override {}

  using IReportWriter::AddValue;

private:
  std::string Quoted(const std::string& Text) const;
  // Value with its quotes when it needs them.
  std::string Field(const std::string& Text) const;
  // Appends one field to the row; a field past the column count is an assertion failure.
  void Append(const std::string& Text);

  std::string FSeparator;
  std::size_t FColumnCount = 0;
  std::vector<std::size_t> FOuterColumnCounts; // of the enclosing groups
  std::size_t FColumn = 0;
  std::string FLine;
};

} // namespace Cross
