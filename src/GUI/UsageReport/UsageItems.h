#pragma once

// Unit GUI.UsageReport / records: the items of the usage report window's two lists (one
// per application of a period, one per day of an application), the period a query asks
// for, reading the service's usage replies, the lists' sort order, the cell bars, and the
// saved reports. Plain classes: the window (UsageReport.h) only shows them.

#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/XMLValues.h"
#include "Cross/Reporting/UsageReport.h"

#include <QColor>
#include <QDate>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace GUI {

// Days since 1899-12-30, as the service's dates count; a null QDate is day 0.
Common::TDateTime DateToDateTime(const QDate& Value);
QDate DateTimeToDate(Common::TDateTime Value);

class TUsageBaseItem {
public:
  virtual ~TUsageBaseItem() = default;
  std::uint64_t GetBothBytes() const { return FRecvBytes + FSendBytes; }
  // The text of the first column.
  virtual QString GetText() const = 0;
  // Orders the first column: negative, 0 or positive.
  virtual int CompareKey(const TUsageBaseItem& Other) const = 0;
  virtual bool IsTotal() const { return false; }

  std::uint64_t FRecvBytes = 0;
  std::uint64_t FSendBytes = 0;
};

// One application of the period, or the total row above them.
class TUsageNamedItem : public TUsageBaseItem {
public:
  // "Total"; else the description when applications are shown by name and it is not
  // empty; else the file name without its folder.
  QString GetText() const override;
  // Texts without regard to case; the total row after every other row.
  int CompareKey(const TUsageBaseItem& Other) const override;
  bool IsTotal() const override { return FIsTotal; }
  bool IsService() const { return (FFlags & 1) != 0; }

  std::uint64_t FRowId = 0;
  std::int32_t FFlags = 0;
  QString FFileName;
  QString FDescription;
  bool FIsTotal = false;
  bool FViewAsName = true;
};

// One day of an application (or of all of them).
class TUsageDatedItem : public TUsageBaseItem {
public:
  // The console's date text ("Today", "Yesterday" or the short date).
  QString GetText() const override;
  // By date: the texts ("Today", locale dates) would not keep the calendar's order.
  int CompareKey(const TUsageBaseItem& Other) const override;

  QDate FDate;
};

// One hour of a day.
struct TUsageHourItem {
  std::int32_t Hour = 0;
  std::uint64_t RecvBytes = 0;
  std::uint64_t SendBytes = 0;
};

using TUsageItems = std::vector<std::unique_ptr<TUsageBaseItem>>;

// The period of the lists: the tab (0 this month, 1 last month, 2 this year, 3 all time,
// 4 custom) and the two pickers, sent with every type.
struct TUsagePeriod {
  enum { ptThisMonth = 0, ptLastMonth = 1, ptThisYear = 2, ptAllTime = 3, ptCustom = 4 };
  std::int32_t Type = ptThisMonth;
  QDate From;
  QDate To;
  // Empty when the service can be asked; else why not (a custom period that ends before it
  // starts).
  QString Problem() const;
};

// The replies' "usage" lists. The applications' list begins with the total row, unless
// the reply lists none. Raise Common::Exception when an element is missing.
TUsageItems ReadNamedItems(Common::TCommandReader& Reply, bool ViewAsName);
TUsageItems ReadDatedItems(Common::TCommandReader& Reply);
std::vector<TUsageHourItem> ReadHourItems(Common::TCommandReader& Reply);

// The lists' columns.
enum TUsageColumn { ucName = 0, ucDownloaded = 1, ucUploaded = 2, ucTotal = 3 };
std::uint64_t ColumnBytes(const TUsageBaseItem& Item, int Column);
// Column 0 by CompareKey, the others by their byte counts as unsigned numbers.
int CompareItems(const TUsageBaseItem& A, const TUsageBaseItem& B, int Column);
// Sorts stably; descending reverses the ascending order exactly (the total row first).
void SortItems(TUsageItems& Items, int Column, bool Ascending);

// The bar before a download or upload cell of the applications' list: the cell shrunk by
// one pixel on each side, cut to Round(width × Value / Total); empty for a zero value or a
// zero width.
QRect BarRect(const QRect& Cell, std::uint64_t Value, std::uint64_t Total);
// The bar's brush: the series colour lightened by 75 %, or darkened by 75 % under a dark
// style.
QColor BarColor(const QColor& Series, bool Dark);

// The report of a list in its current order: the caption, the four headings, a row per
// item (the total row as a total). Sizes as texts unless Csv (raw byte counts).
Cross::TUsageReport BuildUsageReport(const QString& Caption, const QStringList& Headings, const TUsageItems& Items,
                                     bool Csv);
// The save dialog's filter index (1 HTML, 2 text, 3 CSV) as a format; anything else HTML.
Cross::TReportFormat ReportFormatOf(int FilterIndex);
// Writes the report to Path, replacing any old file, with the user's short date format and
// the CSV separator of the user's locale. Raises Common::Exception "Cannot write the
// report %s: %s" (translated) when the file cannot be created or written; a file that
// failed half-way is removed.
void SaveUsageReport(const QString& Path, Cross::TReportFormat Format, const Cross::TUsageReport& Report);

} // namespace GUI
