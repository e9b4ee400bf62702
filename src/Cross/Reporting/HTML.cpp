/*
 * THTMLWriter keeps a stack of open element names. Open writes the tag at the current depth and
 * pushes the name; Close pops it and writes the closing tag one level out, so the indent follows
 * the nesting. THTMLReportWriter maps the report calls onto it: a group opens a table, and a
 * nested group first opens a row and a cell spanning the enclosing table's columns. FColumns
 * mirrors the open tables, each with its column count from AddHeadings. Finish closes whatever is
 * still open.
 */
#include "Cross/Reporting/HTML.h"

#include "Common/Exceptions.h"

namespace Cross {

namespace {

constexpr const char* kHTMLUnit = "Reporting.HTML";
constexpr const char* PRODUCT_NAME = "Quillon";

} // namespace

std::string HTMLEscape(std::string_view Text) {
  // Attribute values go through this too, so an empty attribute value is also written as &nbsp;.
  if (Text.empty()) return "&nbsp;";
  std::string Result;
  Result.reserve(Text.size());
  for (const char C : Text) {
    switch (C) {
    case '"': Result += "&quot;"; break;
    case '&': Result += "&amp;"; break;
    case '<': Result += "&lt;"; break;
    case '>': Result += "&gt;"; break;
    default: Result += C;
    }
  }
  return Result;
}

THTMLWriter::THTMLWriter(std::ostream& Stream, const TReportOptions& Options) : FStream(Stream), FOptions(Options) {
  // The doctype is written at construction, before WriteHeader, with no indent.
  Line("<!DOCTYPE html>", 0);
}

void THTMLWriter::Line(std::string_view Text, std::size_t Indent) {
  // The indent is one space per open element.
  FStream << std::string(Indent, ' ') << Text << FOptions.LineEnd;
}

std::string THTMLWriter::Tag(const std::string& Name, const THTMLAttributes& Attributes) const {
  std::string Result = "<" + Name;
  for (const auto& [Attribute, Value] : Attributes) Result += " " + Attribute + "=\"" + HTMLEscape(Value) + "\"";
  return Result + ">";
}

void THTMLWriter::Open(const std::string& Name, const THTMLAttributes& Attributes) {
  // The tag is written at the depth before the push, so the element's contents stand one space
  // deeper.
  Line(Tag(Name, Attributes), FOpen.size());
  FOpen.push_back(Name);
}

void THTMLWriter::Void(const std::string& Name, const THTMLAttributes& Attributes) {
  Line(Tag(Name, Attributes), FOpen.size());
}

void THTMLWriter::Text(std::string_view Value) {
  const std::string Escaped = HTMLEscape(Value);
  std::string_view Rest = Escaped;
  for (;;) {
    // Splits at CR LF, a lone CR or a lone LF, and writes each piece as a line at the current
    // depth. Example: "a\r\nb\nc" gives the lines a, b and c. A trailing break yields a final
    // empty line.
    const std::size_t Break = Rest.find_first_of("\r\n");
    Line(Rest.substr(0, Break), FOpen.size());
    if (Break == std::string_view::npos) break;
    Rest.remove_prefix(Rest.compare(Break, 2, "\r\n") == 0 ? Break + 2 : Break + 1);
  }
}

void THTMLWriter::Element(const std::string& Name, std::string_view Value, const THTMLAttributes& Attributes) {
  Open(Name, Attributes);
  Text(Value);
  Close();
}

void THTMLWriter::Close() {
  QL_ASSERT(kHTMLUnit, !FOpen.empty());
  // The name is copied because pop_back destroys the stack's last element.
  const std::string Name = FOpen.back();
  FOpen.pop_back();
  Line("</" + Name + ">", FOpen.size());
}

void THTMLWriter::CloseAll() {
  while (!FOpen.empty()) Close();
}

THTMLReportWriter::THTMLReportWriter(std::ostream& Stream, TReportOptions Options)
    : TReportWriter(Stream, std::move(Options)), FWriter(FStream, this->Options()) {}

THTMLReportWriter::~THTMLReportWriter() {
  try {
    // Finish writes nothing once both stacks are empty, so calling it here after the caller did is
    // harmless.
    Finish();
  } catch (...) {
    // Closing tags only go to the stream; a destructor must not throw.
  }
}

void THTMLReportWriter::WriteHeader() {
  FWriter.Open("html");
  FWriter.Open("head");
  FWriter.Void("meta", {{"charset", "UTF-8"}});
  FWriter.Element("title", PRODUCT_NAME);
  const std::string& Break = Options().LineEnd;
  // The style sheet's lines are joined with the report's line end, and Text splits them again into
  // indented lines.
  FWriter.Element("style", "th { background-color: gold; }" + Break +
                               "td { background-color: lightyellow; padding: 10px; }" + Break +
                               ".sum {font-weight: bold; }" + Break + "table { border-spacing: 2px; }");
  FWriter.Close();
  FWriter.Open("body");
}

void THTMLReportWriter::NewGroup(const std::string& Caption) {
  // A group inside an open table gets its own row and cell. The cell's colspan is the enclosing
  // table's column count from AddHeadings, or 0 if none were given.
  if (!FColumns.empty()) {
    FWriter.Open("tr");
    FWriter.Open("td", {{"colspan", std::to_string(FColumns.back())}});
  }
  FWriter.Open("table");
  FColumns.push_back(0);
  if (!Caption.empty()) FWriter.Element("caption", Caption);
}

void THTMLReportWriter::EndGroup() {
  QL_ASSERT(kHTMLUnit, !FColumns.empty());
  // Closes in the reverse of NewGroup's order: table, then cell, then row.
  FWriter.Close(); // table
  FColumns.pop_back();
  if (!FColumns.empty()) {
    FWriter.Close(); // td
    FWriter.Close(); // tr
  }
}

void THTMLReportWriter::AddHeadings(const std::vector<std::string>& Strings) {
  QL_ASSERT(kHTMLUnit, !FColumns.empty());
  FWriter.Open("tr");
  for (const std::string& Heading : Strings) FWriter.Element("th", Heading);
  FWriter.Close();
  FColumns.back() = Strings.size();
}

void THTMLReportWriter::NewRow() { FWriter.Open("tr"); }
void THTMLReportWriter::EndRow() { FWriter.Close(); }
// Total rows carry the class sum, which the style sheet makes bold.
void THTMLReportWriter::NewTotal() { FWriter.Open("tr", {{"class", "sum"}}); }
void THTMLReportWriter::EndTotal() { FWriter.Close(); }

void THTMLReportWriter::AddValue(const std::string& Value) { FWriter.Element("td", Value); }
void THTMLReportWriter::AddValue(TReportDate Value) { FWriter.Element("td", DateText(Value.Value)); }
void THTMLReportWriter::AddValue(TReportTime Value) { FWriter.Element("td", TimeText(Value.Value)); }
void THTMLReportWriter::AddValue(std::int32_t Value) { FWriter.Element("td", std::to_string(Value)); }
void THTMLReportWriter::AddValue(std::int64_t Value) { FWriter.Element("td", std::to_string(Value)); }
void THTMLReportWriter::AddValue(std::uint32_t Value) { FWriter.Element("td", std::to_string(Value)); }
void THTMLReportWriter::AddValue(std::uint64_t Value) { FWriter.Element("td", std::to_string(Value)); }

void THTMLReportWriter::Finish() {
  // FColumns is cleared together with the element stack, so the two stay in step.
  FColumns.clear();
  FWriter.CloseAll();
}

} // namespace Cross
