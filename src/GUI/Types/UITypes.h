#pragma once

// The console's display settings and small display helpers: rate, size and date texts,
// colour shading, font fitting, message formatting and opening a target with the desktop.

#include <QColor>
#include <QDate>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "Common/Format.h"

class QPainter;

namespace GUI {

using Common::TRateValue;
using Common::TValueFormat;

// A colour as the settings store it: red in the low byte, then green, then blue
// (42495 is orange, #FFA500).
using TColorRef = std::uint32_t;
QColor ColorFromRef(TColorRef Value);
TColorRef ColorToRef(const QColor& Value);

// Display settings of the console: chart colours, the tree's bar width and the units of
// rates and sizes. One instance serves the program (DisplaySettings()); the main window
// loads its values from the stored settings. UI thread only.
class TSettings {
public:
  QColor RecvColor = ColorFromRef(42495);     // download series, orange
  QColor SendColor = ColorFromRef(3329434);   // upload series, yellow-green
  QColor BackColor = ColorFromRef(8421504);   // chart background, gray
  QColor TextColor = ColorFromRef(16777215);  // chart text, white
  std::int32_t TickWidth = 5;                 // bar width of the tree's small charts, pixels
  TRateValue RateValue = Common::rvBytes;
  TValueFormat RateFormat = Common::vfAuto;
  TValueFormat SizeFormat = Common::vfAuto;

  // Rate text of a value in bytes per second: empty when BlankBelow is 0 or more and the
  // value is not above it; otherwise "1.5 KB/s" (bytes) or "12.3 Kb/s" (bits), with
  // translated units and the user's decimal separator.
  QString FormatRate(std::uint64_t Value, std::int32_t BlankBelow) const;
  // Size text of a byte count under the same blank rule: "999 B", "146 KB".
  QString FormatSize(std::uint64_t Value, std::int32_t BlankBelow) const;
  // "None" for a null date (or the zero date 1899-12-30), "Today", "Yesterday",
  // "Tomorrow" (translated) relative to Today, else the locale's short date.
  QString DateToStr(const QDate& Value) const { return DateToStr(Value, QDate::currentDate()); }
  QString DateToStr(const QDate& Value, const QDate& Today) const;

  // The shared rate and size formatter configured from these settings, the language
  // table and the user's locale.
  Common::TFormatSettings FormatSettings() const;
};

// The program's display settings (UI thread only).
TSettings& DisplaySettings();

// Fills the placeholders "%s", "%d" and "%u" of a (translated) template with Args in
// order; "%%" is a percent sign. A placeholder without an argument stays as it is.
QString FormatText(const QString& Template, const QStringList& Args);

// Each of red, green and blue v becomes v + (255 - v) * Percent / 100 (integer arithmetic).
QColor LightenColor(const QColor& Color, int Percent);
// Each of red, green and blue v becomes v - v * Percent / 100.
QColor DarkenColor(const QColor& Color, int Percent);

// The largest point size of the painter's font at which Text fits Box; the painter's
// font is left as it was. Starts from the current size scaled by the smaller of the
// width and height ratios, then grows while the text still fits or shrinks until it fits
// (never below 1).
int FitFontSize(QPainter& Canvas, const QString& Text, const QSize& Box);

// Opens a web address, document, folder or program the way the desktop does. An
// executable file is started as a program; anything else goes to the desktop's default
// handler. Raises Common::Exception with "Cannot open %s" when that fails.
void ShellOpen(const QString& Target);

}  // namespace GUI
