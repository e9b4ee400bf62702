/*
 * Implements the display settings and helpers: conversion between the stored packed colour and
 * QColor, rate, size and date texts, placeholder filling, colour shading, font fitting and opening
 * a target on the desktop. FormatRate and FormatSize build a fresh Common formatter from the
 * current fields on each call, so changed settings apply at once. DisplaySettings holds the one
 * shared instance.
 */
#include "GUI/Types/UITypes.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "Common/Exceptions.h"
#include "GUI/Lang/Translate.h"

namespace GUI {

// Example: 42495 is 0xA5FF, so red is 0xFF = 255, green is 0xA5 = 165 and blue is 0. Bits above
// the third byte are ignored.
QColor ColorFromRef(TColorRef Value) {
  return QColor(static_cast<int>(Value & 0xFF), static_cast<int>((Value >> 8) & 0xFF),
                static_cast<int>((Value >> 16) & 0xFF));
}

// The colour is converted to RGB first, and alpha is dropped.
TColorRef ColorToRef(const QColor& Value) {
  const QColor Rgb = Value.toRgb();
  return static_cast<TColorRef>(Rgb.red()) | (static_cast<TColorRef>(Rgb.green()) << 8) |
         (static_cast<TColorRef>(Rgb.blue()) << 16);
}

Common::TFormatSettings TSettings::FormatSettings() const {
  Common::TFormatSettings Result;
  Result.RateValue = RateValue;
  Result.RateFormat = RateFormat;
  Result.SizeFormat = SizeFormat;
  // The separator is taken from the default QLocale on every call.
  Result.DecimalSeparator = QLocale().decimalPoint().toStdString();
  // The formatter asks for English unit words, and they are translated through the console's
  // language table.
  Result.Translate = [](std::string_view English) {
    return Translate(QString::fromUtf8(English.data(), static_cast<qsizetype>(English.size()))).toStdString();
  };
  return Result;
}

QString TSettings::FormatRate(std::uint64_t Value, std::int32_t BlankBelow) const {
  return QString::fromStdString(FormatSettings().FormatRate(Value, BlankBelow));
}

QString TSettings::FormatSize(std::uint64_t Value, std::int32_t BlankBelow) const {
  return QString::fromStdString(FormatSettings().FormatSize(Value, BlankBelow));
}

QString TSettings::DateToStr(const QDate& Value, const QDate& Today) const {
  // 1899-12-30 is day 0 of the TDateTime count, so a stored zero reads "None".
  if (!Value.isValid() || Value == QDate(1899, 12, 30)) return Translate(QStringLiteral("None"));
  if (Value == Today) return Translate(QStringLiteral("Today"));
  if (Value == Today.addDays(-1)) return Translate(QStringLiteral("Yesterday"));
  if (Value == Today.addDays(1)) return Translate(QStringLiteral("Tomorrow"));
  return QLocale().toString(Value, QLocale::ShortFormat);
}

TSettings& DisplaySettings() {
  static TSettings Settings;
  return Settings;
}

// Example: "%s of %d%%" with {"3", "10"} gives "3 of 10%". A "%" at the very end, or before any
// other character, is copied as it is. Extra Args are ignored.
QString FormatText(const QString& Template, const QStringList& Args) {
  QString Result;
  Result.reserve(Template.size());
  qsizetype Next = 0;
  for (qsizetype I = 0; I < Template.size(); ++I) {
    const QChar C = Template.at(I);
    if (C != u'%' || I + 1 >= Template.size()) {
      Result.append(C);
      continue;
    }
    const QChar Kind = Template.at(I + 1);
    if (Kind == u'%') {
      Result.append(u'%');
      ++I;
    } else if ((Kind == u's' || Kind == u'd' || Kind == u'u') && Next < Args.size()) {
      Result.append(Args.at(Next++));
      ++I;
    } else {
      Result.append(C);
    }
  }
  return Result;
}

namespace {

int Channel(int Value) { return std::clamp(Value, 0, 255); }

}  // namespace

QColor LightenColor(const QColor& Color, int Percent) {
  const QColor C = Color.toRgb();
  // Example: 100 at 75 percent becomes 100 + 155 * 75 / 100 = 100 + 116 = 216. Channel clamps the
  // results of percentages outside 0..100.
  auto Lighten = [Percent](int V) { return Channel(V + (255 - V) * Percent / 100); };
  return QColor(Lighten(C.red()), Lighten(C.green()), Lighten(C.blue()));
}

QColor DarkenColor(const QColor& Color, int Percent) {
  const QColor C = Color.toRgb();
  // Example: 200 at 75 percent becomes 200 - 150 = 50.
  auto Darken = [Percent](int V) { return Channel(V - V * Percent / 100); };
  return QColor(Darken(C.red()), Darken(C.green()), Darken(C.blue()));
}

int FitFontSize(QPainter& Canvas, const QString& Text, const QSize& Box) {
  const QFont Saved = Canvas.font();
  QFont Font = Saved;
  auto Extent = [&](int Size) {
    Font.setPointSize(Size);
    return QFontMetrics(Font, Canvas.device()).size(Qt::TextSingleLine, Text);
  };
  auto Fits = [&](int Size) {
    const QSize S = Extent(Size);
    return S.width() <= Box.width() && S.height() <= Box.height();
  };
  // A font sized in pixels reports a point size of -1, and the search then starts from 9 points.
  int Size = Saved.pointSize() > 0 ? Saved.pointSize() : 9;
  const QSize Current = Extent(Size);
  if (Current.width() > 0 && Current.height() > 0) {
    // Example: a text 100 pixels wide and 20 high in an 80x40 box gives a ratio of min(0.8, 2.0).
    // The size 9 becomes 7 before the stepwise search.
    const double Ratio = std::min(static_cast<double>(Box.width()) / Current.width(),
                                  static_cast<double>(Box.height()) / Current.height());
    Size = std::max(1, static_cast<int>(Size * Ratio));
  }
  // A bound on growth keeps an empty text or a huge box from looping for long.
  constexpr int LARGEST = 1000;
  if (Fits(Size)) {
    while (Size < LARGEST && Fits(Size + 1)) ++Size;
  } else {
    while (Size > 1 && !Fits(Size)) --Size;
  }
  Canvas.setFont(Saved);
  return Size;
}

void ShellOpen(const QString& Target) {
  const QFileInfo Info(Target);
  bool Done = false;
  // An executable file is started detached, with no arguments. Anything else, folders included,
  // goes to the desktop handler, and a target without a scheme is read as a local file path.
  if (Info.isFile() && Info.isExecutable()) {
    Done = QProcess::startDetached(Info.absoluteFilePath(), {});
  } else {
    const QUrl Url = QUrl::fromUserInput(Target, QString(), QUrl::AssumeLocalFile);
    Done = Url.isValid() && QDesktopServices::openUrl(Url);
  }
  // A failure on either path raises the same translated message.
  if (!Done) throw Common::Exception(FormatText(Translate(QStringLiteral("Cannot open %s")), {Target}).toStdString());
}

}  // namespace GUI
