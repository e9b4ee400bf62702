#pragma once

// Column-aligned text tables for the terminal, and CSV tables. Widths count UTF-8 code
// points, which is right for the Latin, Cyrillic and similar names of programs and hosts
// (wide East Asian characters take two cells and are not measured as such).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Qlctl {

enum class TAlign { Left, Right };

struct TColumn {
  std::string Title;
  TAlign Align = TAlign::Left;
  // The column that gives up width when the table is wider than the terminal.
  bool Elastic = false;
};

class TTextTable {
public:
  explicit TTextTable(std::vector<TColumn> columns) : FColumns(std::move(columns)) {}

  // Missing cells are empty; extra cells are a programming error (ignored).
  void AddRow(std::vector<std::string> cells);
  std::size_t RowCount() const { return FRows.size(); }

  // Title line and rows, columns two blanks apart, no trailing blanks, each line ending
  // in "\n". maxWidth 0: no limit; otherwise the elastic column is cut (with "…") down to
  // no less than its title or 8 characters, whichever is more, to fit if it can.
  std::string Render(std::size_t maxWidth = 0) const;

private:
  std::vector<TColumn> FColumns;
  std::vector<std::vector<std::string>> FRows;
};

// The text with nothing a terminal would act on: bytes that are not UTF-8 and characters
// XML cannot carry become U+FFFD, the remaining controls (tab, line breaks, DEL and the
// C1 controls U+0080 to U+009F, among them the 8-bit CSI) and the characters that
// reorder or break the line (bidirectional controls such as U+202E, U+2028, U+2029)
// become "?". Every text that comes from a service or the network passes through it
// before it is printed.
std::string TerminalSafe(std::string_view text);

// Code points of a UTF-8 text.
std::size_t DisplayWidth(std::string_view text);
// The text cut to width code points, its last one "…" when something was cut.
std::string FitText(std::string_view text, std::size_t width);

// CSV for scripts, through the report writer the console saves its CSV reports with:
// comma-separated, headings quoted, a field quoted (quotes doubled) when it holds a blank,
// a quote, a comma or a line break; lines end in "\n" and there is no byte-order mark,
// as the tools that read a pipe expect.
std::string CsvTable(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows);

} // namespace Qlctl
