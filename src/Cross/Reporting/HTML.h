#pragma once

// The HTML report writer: THTMLWriter writes indented HTML (every opening tag, text and
// closing tag on a line of its own, one space of indent per enclosing open element), and
// THTMLReportWriter draws a report with it as styled tables, a nested group as a table
// inside a cell spanning its enclosing table.

#include "Cross/Reporting/Base.h"

#include <utility>

namespace Cross {

using THTMLAttributes = std::vector<std::pair<std::string, std::string>>;

// The text with the characters HTML reads as markup replaced: " & < > by their
// entities. An empty text is "&nbsp;", so that an empty cell keeps its frame.
std::string HTMLEscape(std::string_view Text);

// Writes "<!DOCTYPE html>" on creation and keeps the stack of open elements. Element and
// attribute names are the caller's literals; texts and attribute values are escaped.
class THTMLWriter {
public:
  // Stream and options stay the caller's (the options must outlive the writer).
  THTMLWriter(std::ostream& Stream, const TReportOptions& Options);

  void Open(const std::string& Name, const THTMLAttributes& Attributes = {});
  // An element without a closing tag ("meta").
  void Void(const std::string& Name, const THTMLAttributes& Attributes = {});
  // A text; each line of a text of several lines stands at the text's indent.
  void Text(std::string_view Value);
  // Open, the text, close.
  void Element(const std::string& Name, std::string_view Value, const THTMLAttributes& Attributes = {});
  void Close();
  void CloseAll();
  std::size_t Depth() const { return FOpen.size(); }

private:
  void Line(std::string_view Text, std::size_t Indent);
  std::string Tag(const std::string& Name, const THTMLAttributes& Attributes) const;

  std::ostream& FStream;
  const TReportOptions& FOptions;
  std::vector<std::string> FOpen;
};

class THTMLReportWriter : public TReportWriter {
public:
  explicit THTMLReportWriter(std::ostream& Stream, TReportOptions Options = {});
  ~THTMLReportWriter() override;

  // The document head (title "Quillon", the style sheet) and the opening body tag.
  void WriteHeader() override;
  void NewGroup(const std::string& Caption) override;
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
  void NewTotal() override;
  void EndTotal() override;
  // Closes every open element, down to "body" and "html".
  void Finish() override;

  using IReportWriter::AddValue;

private:
  THTMLWriter FWriter;
  // Column counts of the open tables, innermost last (the span of a nested table's cell).
  std::vector<std::size_t> FColumns;
};

} // namespace Cross
