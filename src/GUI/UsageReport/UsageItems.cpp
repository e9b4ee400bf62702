/*
 * Turns a service's usage reply into report rows and saves them. ReadNamedItems, ReadDatedItems
 * and ReadHourItems walk the reply's "usage" list through ForEachUsage, and named items get a
 * leading total row. SortItems orders the rows by a column through CompareItems and each item's
 * CompareKey, while BarRect and BarColor size and shade a cell's bar. BuildUsageReport converts
 * the rows into a Cross report, and SaveUsageReport writes it as HTML, text or CSV. Dates travel
 * as TDateTime, counted in days from 1899-12-30.
 */
#include "GUI/UsageReport/UsageItems.h"

#include "Common/Exceptions.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

namespace GUI {

namespace {

const QDate ZeroDay(1899, 12, 30);

// Calls Read with the cursor on each element of the reply's "usage" list; the cursor is
// back where it was afterwards.
template <class TRead>
void ForEachUsage(Common::TCommandReader& Reply, TRead Read) {
  Reply.PushNode();
  try {
    Reply.EnterNode("usage");
    const int Count = Reply.ChildCount();
    for (int I = 0; I < Count; ++I) {
      Reply.PushNode();
      Reply.EnterNodeByIndex(I);
      Read(Reply);
      Reply.PopNode();
    }
  } catch (...) {
    // On a throw, the outer saved position is popped before the exception goes on.
    Reply.PopNode();
    throw;
  }
  Reply.PopNode();
}

QString FromUtf8(const std::string& Text) { return QString::fromStdString(Text); }

} // namespace

// An invalid date maps to 0, the same value as 1899-12-30 itself. Example: 1900-01-01 gives 2.
Common::TDateTime DateToDateTime(const QDate& Value) {
  if (!Value.isValid()) return 0;
  return static_cast<Common::TDateTime>(ZeroDay.daysTo(Value));
}

// floor drops the time of day. A negative fraction moves to the earlier day, so -0.5 gives
// 1899-12-29.
QDate DateTimeToDate(Common::TDateTime Value) { return ZeroDay.addDays(static_cast<qint64>(std::floor(Value))); }

// Without a description, or when not viewing as name, only the part after the last "/" is shown. A
// name with no slash is shown whole.
QString TUsageNamedItem::GetText() const {
  if (FIsTotal) return Translate(QStringLiteral("Total"));
  if (FViewAsName && !FDescription.isEmpty()) return FDescription;
  const qsizetype Slash = FFileName.lastIndexOf(QLatin1Char('/'));
  return Slash < 0 ? FFileName : FFileName.mid(Slash + 1);
}

int TUsageNamedItem::CompareKey(const TUsageBaseItem& Other) const {
  // A total row compares greater than any other row, so it comes last in ascending order and first
  // in descending order. Names compare case-insensitively.
  if (IsTotal() != Other.IsTotal()) return IsTotal() ? 1 : -1;
  return GetText().compare(Other.GetText(), Qt::CaseInsensitive);
}

QString TUsageDatedItem::GetText() const { return DisplaySettings().DateToStr(FDate); }

int TUsageDatedItem::CompareKey(const TUsageBaseItem& Other) const {
  // Against an item that is not dated the keys compare equal, so the stable sort keeps their
  // order.
  const auto* Dated = dynamic_cast<const TUsageDatedItem*>(&Other);
  if (Dated == nullptr) return 0;
  return FDate < Dated->FDate ? -1 : FDate > Dated->FDate ? 1 : 0;
}

QString TUsagePeriod::Problem() const {
  // A Type outside ptThisMonth..ptCustom is reported with its number. Only ptCustom needs dates.
  if (Type < ptThisMonth || Type > ptCustom) return FormatText(Translate(QStringLiteral("Incorrect input: %s")), {QString::number(Type)});
  if (Type != ptCustom) return {};
  // A missing date on either end is reported as "Date From".
  if (!From.isValid() || !To.isValid())
    return FormatText(Translate(QStringLiteral("Please specify %s")), {Translate(QStringLiteral("Date From"))});
  if (To < From)
    return FormatText(Translate(QStringLiteral("The period ends (%s) before it starts (%s).")),
                      {QLocale().toString(To, QLocale::ShortFormat), QLocale().toString(From, QLocale::ShortFormat)});
  return {};
}

TUsageItems ReadNamedItems(Common::TCommandReader& Reply, bool ViewAsName) {
  TUsageItems Items;
  // The total is summed alongside the rows and is inserted first only when there are rows, so an
  // empty reply gives an empty list.
  auto Total = std::make_unique<TUsageNamedItem>();
  Total->FIsTotal = true;
  Total->FViewAsName = ViewAsName;
  ForEachUsage(Reply, [&](Common::TCommandReader& R) {
    auto Item = std::make_unique<TUsageNamedItem>();
    Item->FRowId = R.ReadUInt64("row");
    Item->FFlags = R.ReadInteger("flags");
    Item->FFileName = FromUtf8(R.ReadString("filename"));
    Item->FDescription = FromUtf8(R.ReadString("filedesc"));
    Item->FRecvBytes = R.ReadUInt64("recv-total");
    Item->FSendBytes = R.ReadUInt64("send-total");
    Item->FViewAsName = ViewAsName;
    Total->FRecvBytes += Item->FRecvBytes;
    Total->FSendBytes += Item->FSendBytes;
    Items.push_back(std::move(Item));
  });
  if (!Items.empty()) Items.insert(Items.begin(), std::move(Total));
  return Items;
}

TUsageItems ReadDatedItems(Common::TCommandReader& Reply) {
  TUsageItems Items;
  ForEachUsage(Reply, [&](Common::TCommandReader& R) {
    auto Item = std::make_unique<TUsageDatedItem>();
    Item->FDate = DateTimeToDate(R.ReadDate("date"));
    Item->FRecvBytes = R.ReadUInt64("recv-total");
    Item->FSendBytes = R.ReadUInt64("send-total");
    Items.push_back(std::move(Item));
  });
  return Items;
}

std::vector<TUsageHourItem> ReadHourItems(Common::TCommandReader& Reply) {
  std::vector<TUsageHourItem> Items;
  ForEachUsage(Reply, [&](Common::TCommandReader& R) {
    TUsageHourItem Item;
    Item.Hour = R.ReadInteger("hour");
    Item.RecvBytes = R.ReadUInt64("recv-total");
    Item.SendBytes = R.ReadUInt64("send-total");
    // The hour is checked after all three fields are read. A value outside 0..23 aborts the whole
    // list with EConvertError.
    if (Item.Hour < 0 || Item.Hour > 23) throw Common::EConvertError("Invalid hour " + std::to_string(Item.Hour));
    Items.push_back(Item);
  });
  return Items;
}

// Columns other than the three byte columns yield 0, so every row is equal under them.
std::uint64_t ColumnBytes(const TUsageBaseItem& Item, int Column) {
  switch (Column) {
  case ucDownloaded: return Item.FRecvBytes;
  case ucUploaded: return Item.FSendBytes;
  case ucTotal: return Item.GetBothBytes();
  default: return 0;
  }
}

// The name column sorts by each item's own key. Byte columns compare unsigned counts.
int CompareItems(const TUsageBaseItem& A, const TUsageBaseItem& B, int Column) {
  if (Column == ucName) return A.CompareKey(B);
  const std::uint64_t X = ColumnBytes(A, Column);
  const std::uint64_t Y = ColumnBytes(B, Column);
  return X < Y ? -1 : X > Y ? 1 : 0;
}

void SortItems(TUsageItems& Items, int Column, bool Ascending) {
  // stable_sort keeps the reply's order among equal rows. Descending reverses the comparison
  // rather than the list, so ties keep that order too.
  std::stable_sort(Items.begin(), Items.end(), [&](const auto& A, const auto& B) {
    const int Order = CompareItems(*A, *B, Column);
    return Ascending ? Order < 0 : Order > 0;
  });
}

// Example: a cell 102 pixels wide has an inner width of 100, and 1 of 3 gives lround(33.3) = 33
// pixels. A value above Total is capped at the full width, and a fraction that rounds to 0 gives
// no bar.
QRect BarRect(const QRect& Cell, std::uint64_t Value, std::uint64_t Total) {
  const QRect Inner = Cell.adjusted(1, 1, -1, -1);
  if (Value == 0 || Total == 0 || Inner.width() <= 0 || Inner.height() <= 0) return {};
  const double Fraction = std::min(1.0, static_cast<double>(Value) / static_cast<double>(Total));
  const int Width = static_cast<int>(std::lround(Inner.width() * Fraction));
  if (Width <= 0) return {};
  return {Inner.left(), Inner.top(), Width, Inner.height()};
}

// The dark style darkens the series colour by 75 percent; the light style lightens it by 75
// percent.
QColor BarColor(const QColor& Series, bool Dark) { return Dark ? DarkenColor(Series, 75) : LightenColor(Series, 75); }

Cross::TUsageReport BuildUsageReport(const QString& Caption, const QStringList& Headings, const TUsageItems& Items,
                                     bool Csv) {
  Cross::TUsageReport Report;
  Report.Caption = Caption.toStdString();
  for (const QString& Heading : Headings) Report.Headings.push_back(Heading.toStdString());
  for (const auto& Item : Items) {
    Cross::TUsageReportRow Row;
    // Dated rows carry the day as a TDateTime for the writer to format. All other rows carry their
    // display text.
    if (const auto* Dated = dynamic_cast<const TUsageDatedItem*>(Item.get())) {
      Row.Key = Cross::TUsageReportRow::Day;
      Row.When = DateToDateTime(Dated->FDate);
    } else {
      Row.Key = Cross::TUsageReportRow::Name;
      Row.Text = Item->GetText().toStdString();
    }
    Row.IsTotal = Item->IsTotal();
    Row.RecvBytes = Item->FRecvBytes;
    Row.SendBytes = Item->FSendBytes;
    Report.Rows.push_back(std::move(Row));
  }
  // CSV leaves SizeText unset. Other formats show sizes through the display settings, where a size
  // of 0 is blank.
  if (!Csv)
    Report.SizeText = [](std::uint64_t Bytes) { return DisplaySettings().FormatSize(Bytes, 0).toStdString(); };
  return Report;
}

// Filter indices 2 and 3 select text and CSV. Any other index gives HTML.
Cross::TReportFormat ReportFormatOf(int FilterIndex) {
  switch (FilterIndex) {
  case 2: return Cross::TReportFormat::Text;
  case 3: return Cross::TReportFormat::Csv;
  default: return Cross::TReportFormat::Html;
  }
}

// Each error names the native path and the system's message for the error number.
void SaveUsageReport(const QString& Path, Cross::TReportFormat Format, const Cross::TUsageReport& Report) {
  const auto Fail = [&](int Error) {
    return Common::Exception(FormatText(Translate(QStringLiteral("Cannot write the report %s: %s")),
                                        {QDir::toNativeSeparators(Path), QString::fromLocal8Bit(std::strerror(Error))})
                                 .toStdString());
  };
  // An empty path or a folder is refused before anything is opened. Opening truncates an existing
  // file.
  if (Path.isEmpty()) throw Fail(ENOENT);
  if (QFileInfo(Path).isDir()) throw Fail(EISDIR);
  std::ofstream File(QFile::encodeName(Path).toStdString(), std::ios::binary | std::ios::trunc);
  if (!File) throw Fail(errno);
  Cross::TReportOptions Options;
  Options.DateText = [](Common::TDateTime Value) {
    return QLocale().toString(DateTimeToDate(Value), QLocale::ShortFormat).toStdString();
  };
  Options.TimeText = [](Common::TDateTime Value) {
    // Only the fraction of the day is used. A time that rounds up to 86400 seconds wraps to 0
    // through the modulo.
    const int Seconds = static_cast<int>(std::lround((Value - std::floor(Value)) * 86400.0)) % 86400;
    return QLocale().toString(QTime(0, 0).addSecs(Seconds), QLocale::ShortFormat).toStdString();
  };
  // Cross chooses the CSV separator from the locale's decimal point.
  const std::string Separator = Cross::CsvSeparatorFor(QLocale().decimalPoint().toStdString());
  int Error = 0;
  try {
    const auto Writer = Cross::CreateReportWriter(Format, File, Separator, Options);
    Cross::WriteUsageReport(*Writer, Report);
    File.close();
    // close flushes the stream. When the flush fails and errno is 0, EIO is reported instead.
    if (File.fail()) Error = errno != 0 ? errno : EIO;
  } catch (...) {
    // Any exception from the writer closes and deletes the partial file before it is rethrown.
    File.close();
    QFile::remove(Path);
    throw;
  }
  if (Error != 0) {
    // A half-written report would pass for a whole one.
    QFile::remove(Path);
    throw Fail(Error);
  }
}

} // namespace GUI
