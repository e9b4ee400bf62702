#pragma once

// The floating graph's arithmetic and painting apart from its widgets: where the window
// opens, the transparency slider's geometry and value, and the painters of the rate view
// and the application list, which draw on any paint device. UI thread only.

#include "GUI/Preferences/ConsoleSettings.h"

#include <QIcon>
#include <QPalette>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;

namespace GUI {

class TSettings;

// Rates of 1 KB/s or less are left blank in the floating graph.
constexpr std::int32_t FloatingBlankBelow = 1024;

// "▲ 1.5 KB/s" (Up) or "▼ ..."; empty when the rate is blank.
QString FloatingRateText(bool Up, std::uint64_t Rate, const TSettings& Settings);

// The window's first rectangle: the stored size at the stored place, or centred on
// WorkArea when no place is stored or the stored rectangle's centre lies on none of Screens.
QRect FloatingGraphRect(const TGraphSettings& Settings, const QRect& WorkArea, const std::vector<QRect>& Screens);

// The transparency slider: a frame moved in by 1 pixel at left and top, the bar 5 pixels
// inside it, filled from the left in proportion to Pos / Max.
struct TSliderMath {
  int Min = 50;
  int Max = 255;

  static QRect Frame(const QSize& Client) { return QRect(QPoint(1, 1), Client).adjusted(0, 0, -1, -1); }
  static QRect Bar(const QSize& Client) { return Frame(Client).adjusted(5, 5, -5, -5); }
  int FilledWidth(const QSize& Client, int Pos) const;
  // The value for the pointer at X: Min left of the bar, Max right of it, else in proportion.
  int PosAt(const QSize& Client, int X) const;
};

// The rate view: a frame filled with the chart background, the download rate in the left
// half and the upload rate in the right half, each in its colour.
class TCurRateViewPainter {
public:
  static void Paint(QPainter& Canvas, const QSize& Size, std::uint64_t RecvRate, std::uint64_t SendRate,
                    const TSettings& Settings, const QPalette& Palette);
  static QRect DownloadRect(const QSize& Size) { return QRect(0, 0, Size.width() / 2, Size.height()); }
  static QRect UploadRect(const QSize& Size) {
    return QRect(Size.width() / 2, 0, Size.width() - Size.width() / 2, Size.height());
  }
};

// One row of the application list.
struct TProcessViewRow {
  QString Name;
  QIcon Icon;
  std::uint64_t SendRate = 0;
  std::uint64_t RecvRate = 0;
};

// Where a row of the application list draws.
struct TProcessRowRects {
  QRect Icon, Name, Download, Upload;
};

class TProcessViewPainter {
public:
  // Rows that fit a client of this size with icons of IconSize, at most Count; row I
  // starts Round(1.35 × icon height) below row I - 1, the first a margin of
  // Round(0.35 × icon width) down.
  static std::vector<TProcessRowRects> Rows(const QSize& Client, const QSize& IconSize, std::size_t Count);
  // "No active connections" when Rows is empty, else the rows that fit in list order.
  static void Paint(QPainter& Canvas, const QSize& Size, const std::vector<TProcessViewRow>& Rows,
                    const QSize& IconSize, const TSettings& Settings, const QPalette& Palette);
};

}  // namespace GUI
