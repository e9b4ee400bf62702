#pragma once

// Unit Reporting.Base: the one interface of the report writers (HTML, plain text, CSV)
// and what they share. A report is a sequence of calls:
//
//     WriteHeader; NewGroup(caption); AddHeadings(...);
//     { NewRow | NewTotal; AddValue...; EndRow | EndTotal }...
//     EndGroup; WriteFooter; Finish (or destroy the writer)
//
// Groups may nest (the HTML writer draws an inner table in a cell spanning the outer
// table). Writers write UTF-8 to a stream they do not own and never close it: the caller
// opens the file, and checks the stream after Finish to learn whether every byte went
// out. Texts are UTF-8. Not thread-safe; one writer per report.

#include "Common/Streaming/XMLValues.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Cross {

// Marks a day or a time of day for AddValue, so that it is written in the report's date
// or time format (TReportOptions).
struct TReportDate {
  Common::TDateTime Value = 0;
};
struct TReportTime {
  Common::TDateTime Value = 0;
};

class IReportWriter {
public:
  virtual ~IReportWriter() = default;

  virtual void WriteHeader() = 0;
  virtual void WriteFooter() = 0;
  virtual void NewGroup(const std::string& Caption) = 0;
  virtual void EndGroup() = 0;
  // The column captions of the group's table; sets its column count.
  virtual void AddHeadings(const std::vector<std::string>& Strings) = 0;
  virtual void NewRow() = 0;
  virtual void EndRow() = 0;
  virtual void AddValue(const std::string& Value) = 0;
  virtual void AddValue(TReportDate Value) = 0;
  virtual void AddValue(TReportTime Value) = 0;
  virtual void AddValue(std::int32_t Value) = 0;
  virtual void AddValue(std::int64_t Value) = 0;
  virtual void AddValue(std::uint32_t Value) = 0;
  virtual void AddValue(std::uint64_t Value) = 0;
  // A row of sums: bold in HTML, an ordinary line in text and CSV.
  virtual void NewTotal() = 0;
  virtual void EndTotal() = 0;
  // Ends the output (the HTML writer closes every element still open). Called by the
  // destructor when the caller did not; calls after the first do nothing.
  virtual void Finish() = 0;

  void AddValue(const char* Value) { AddValue(std::string(Value)); }
};

using IReportWriterPtr = std::unique_ptr<IReportWriter>;

struct TReportOptions {
  // Day and time texts. The console passes the user's short date and time formats;
  // empty functions give "yyyy-mm-dd" and "hh:nn:ss".
  std::function<std::string(Common::TDateTime)> DateText;
  std::function<std::string(Common::TDateTime)> TimeText;
  // Report files begin with the UTF-8 byte-order mark and end their lines in CR LF, as
  // the programs that open them on every desktop expect. qlctl's CSV on standard output
  // leaves the mark out and ends lines in LF, as the tools that read a pipe expect.
  bool ByteOrderMark = true;
  std::string LineEnd = "\r\n";
};

// The CSV field separator where the list separator of the desktop is not known: ";"
// when the locale writes decimal numbers with a comma (so spreadsheets of that locale
// split the columns), "," otherwise.
std::string CsvSeparatorFor(std::string_view DecimalSeparator);

// Code points of a UTF-8 text (each byte that does not continue a sequence counts one):
// the width of a column of the text report.
std::size_t Utf8Length(std::string_view Text);

// Stream, options and line output common to the writers.
class TReportWriter : public IReportWriter {
public:
  TReportWriter(std::ostream& Stream, TReportOptions Options);
  ~TReportWriter() override = default;
  TReportWriter(const TReportWriter&) = delete;
  TReportWriter& operator=(const TReportWriter&) = delete;

  void WriteHeader() override {}
  void WriteFooter() override {}

protected:
  // One line with its line end.
  void WriteLine(std::string_view Text);
  // True once any line was written (the byte-order mark does not count).
  bool HoldsData() const { return FHoldsData; }
  std::string DateText(Common::TDateTime Value) const;
  std::string TimeText(Common::TDateTime Value) const;
  const TReportOptions& Options() const { return FOptions; }

  std::ostream& FStream;

private:
  TReportOptions FOptions;
  bool FHoldsData = false;
};

} // namespace Cross
