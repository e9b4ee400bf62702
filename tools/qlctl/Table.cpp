/*
 * Makes service texts safe to print, measures and cuts UTF-8 by code points, lays out aligned text
 * tables, and writes CSV through the console's report writer. TerminalSafe first lets
 * ToXMLSafeText turn invalid bytes into U+FFFD, then walks the now valid UTF-8 and replaces
 * control and layout characters with "?". TTextTable stores rows padded to the column count. At
 * Render it measures every column, narrows the first elastic column if the table is too wide, and
 * writes each line through FitText. CsvTable drives a TCSVReportWriter through one unnamed group.
 */
#include "qlctl/Table.h"

#include "Common/Streaming/XMLValues.h"
#include "Cross/Reporting/CSV.h"

#include <algorithm>
#include <sstream>

namespace Qlctl {

namespace {

// The UTF-8 form of a character that reorders or breaks the text around it on screen:
// the bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) and the line and paragraph separators (U+2028,
// U+2029). A name holding U+202E would show a path backwards.
bool IsLayoutControl(std::string_view valid, std::size_t i, std::size_t& length) {
  // Past the end, byte() returns 0, so a sequence cut off at the end of the text never matches.
  const auto byte = [&](std::size_t k) { return i + k < valid.size() ? static_cast<unsigned char>(valid[i + k]) : 0; };
  // D8 9C is the UTF-8 encoding of U+061C.
  if (byte(0) == 0xD8 && byte(1) == 0x9C) {
    length = 2;
    return true;
  }
  if (byte(0) != 0xE2) return false;
  length = 3;
  const unsigned char b1 = byte(1);
  const unsigned char b2 = byte(2);
  // E2 80 8E and 8F encode U+200E and U+200F; E2 80 A8 to AE encode U+2028 to U+202E.
  if (b1 == 0x80) return b2 == 0x8E || b2 == 0x8F || (b2 >= 0xA8 && b2 <= 0xAE);
  // E2 81 A6 to A9 encode U+2066 to U+2069.
  if (b1 == 0x81) return b2 >= 0xA6 && b2 <= 0xA9;
  return false;
}

} // namespace

std::string TerminalSafe(std::string_view text) {
  const std::string valid = Common::ToXMLSafeText(text);
  std::string result;
  result.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    std::size_t length = 0;
    // This covers all C0 controls, tab and line breaks among them, and DEL.
    if (c < 0x20 || c == 0x7F) {
      result += '?';
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      result += '?'; // U+0080 to U+009F
      ++i;
    } else if (IsLayoutControl(valid, i, length)) {
      result += '?';
      // The loop's own ++i skips the last byte of the sequence, so only length - 1 is added here.
      i += length - 1;
    } else {
      // Every other byte is copied as it is, so multi-byte characters pass through one byte at a
      // time.
      result += valid[i];
    }
  }
  return result;
}

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void Pad(std::string& line, std::size_t count) { line.append(count, ' '); }

} // namespace

std::size_t DisplayWidth(std::string_view text) {
  // Only bytes of the form 10xxxxxx are left out of the count, so "é" (C3 A9) and "…" (three
  // bytes) each count as 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::string FitText(std::string_view text, std::size_t width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  // Width 0 leaves no room even for the ellipsis, so the result is empty.
  if (width == 0) return {};
  // Keep width - 1 code points, then the ellipsis.
  std::size_t kept = 0;
  std::size_t end = 0;
  // The loop stops on the lead byte of the code point numbered width, so the cut never splits a
  // sequence. For example, "abcdef" at width 4 becomes "abc…".
  while (end < text.size()) {
    if (!IsContinuation(text[end])) {
      if (kept == width - 1) break;
      ++kept;
    }
    ++end;
  }
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

void TTextTable::AddRow(std::vector<std::string> cells) {
  // resize pads a short row with empty cells and drops cells beyond the column count.
  cells.resize(FColumns.size());
  FRows.push_back(std::move(cells));
}

std::string TTextTable::Render(std::size_t maxWidth) const {
  const std::size_t n = FColumns.size();
  std::vector<std::size_t> widths(n);
  for (std::size_t c = 0; c < n; ++c) {
    widths[c] = DisplayWidth(FColumns[c].Title);
    for (const auto& row : FRows) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  if (maxWidth > 0 && n > 0) {
    // The total includes the two blanks between each pair of columns.
    std::size_t total = 2 * (n - 1);
    for (std::size_t w : widths) total += w;
    // Only the first elastic column is considered: the loop breaks after it whether or not it was
    // cut, and if it is already at its floor, the table stays wider than maxWidth. For example,
    // with maxWidth 80, a total of 100 and a NAME width of 40 with floor 8, the cut is min(20, 32)
    // = 20, so NAME becomes 20.
    for (std::size_t c = 0; c < n && total > maxWidth; ++c) {
      if (!FColumns[c].Elastic) continue;
      const std::size_t floor = std::max<std::size_t>(8, DisplayWidth(FColumns[c].Title));
      if (widths[c] <= floor) break;
      const std::size_t cut = std::min(total - maxWidth, widths[c] - floor);
      widths[c] -= cut;
      total -= cut;
      break;
    }
  }

  std::string out;
  const auto line = [&](const auto& cellOf) {
    std::string text;
    for (std::size_t c = 0; c < n; ++c) {
      // FitText only shortens cells in the narrowed column, because the others already fit. The
      // gap cannot go negative, since the fitted cell is never wider than its column.
      const std::string cell = FitText(cellOf(c), widths[c]);
      const std::size_t gap = widths[c] - DisplayWidth(cell);
      if (c > 0) Pad(text, 2);
      if (FColumns[c].Align == TAlign::Right) Pad(text, gap);
      text.append(cell);
      if (FColumns[c].Align == TAlign::Left) Pad(text, gap);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.append(text).push_back('\n');
  };
  // Titles go through the same path, so a narrowed column cuts its title too.
  line([&](std::size_t c) -> const std::string& { return FColumns[c].Title; });
  for (const auto& row : FRows) line([&](std::size_t c) -> const std::string& { return row[c]; });
  return out;
}

std::string CsvTable(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows) {
  std::ostringstream out;
  Cross::TReportOptions options;
  // There is no byte-order mark and lines end in "\n" for pipes. The calls below follow the
  // writer's protocol: group, headings, then each row opened, filled and ended, end of group,
  // finish. The text is taken only after Finish.
  options.ByteOrderMark = false;
  options.LineEnd = "\n";
  Cross::TCSVReportWriter writer(out, ",", options);
  writer.NewGroup("");
  writer.AddHeadings(headings);
  for (const auto& row : rows) {
    writer.NewRow();
    for (const auto& field : row) writer.AddValue(field);
    writer.EndRow();
  }
  writer.EndGroup();
  writer.Finish();
  return out.str();
}

} // namespace Qlctl
