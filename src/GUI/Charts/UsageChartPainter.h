#pragma once

// Painter of the usage report's hourly chart (unit GUI.Component.UsageChart): one bar
// group per point (an hour of the selected day) with its download and upload byte counts,
// stacked or side by side, shaded bars, a value axis with dotted grid lines, a caption
// under each group, and back/forward page buttons when the points do not fit. Draws on
// any QPaintDevice; the widget TUsageChart holds one. UI thread only.

#include "GUI/Charts/ChartMath.h"
#include "GUI/Charts/CommonChart.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;
class QPaintDevice;

namespace GUI {

class TSettings;

enum TUsageChartMode : std::uint8_t {
  ucmStacked = 0,  // "Stacked": upload on top of download
  ucmAlongside = 1 // "Alongside": download and upload side by side
};

struct TUsageChartPoint {
  QString Caption;             // the hour in the short time format
  std::uint64_t RecvBytes = 0; // download
  std::uint64_t SendBytes = 0; // upload
};

// The points in insertion order, with the chart's mode for the peak.
class TUsageChartSeries {
public:
  void Add(TUsageChartPoint Point) { FPoints.push_back(std::move(Point)); }
  void Clear() { FPoints.clear(); }
  int Count() const { return static_cast<int>(FPoints.size()); }
  const TUsageChartPoint& operator[](int Index) const { return FPoints[static_cast<std::size_t>(Index)]; }
  TUsageChartMode Mode = ucmStacked;
  // Largest download + upload (stacked) or largest single count (alongside) of the
  // points First..Last, in bytes; 0 for an empty range.
  std::uint64_t Peak(int First, int Last) const;

private:
  std::vector<TUsageChartPoint> FPoints;
};

// Where the chart draws on a device of one size, in pixels.
struct TUsageChartLayout {
  int SideMargin = 0;    // S: 1.5 × the width of "W"
  int VerticalMargin = 0;// V: 1.5 × the height of "W"
  int TextHeight = 0;    // T: the height of "W"
  int LabelSpacing = 0;  // G: room of one value label, 1.5 × T
  int LabelWidth = 0;    // W: the value-label column
  int PlotTop = 0;       // V div 2
  int Baseline = 0;      // client height − V
  int AxisX = 0;         // S + W
  int FirstSlotX = 0;    // W + 2S
  int RightEdge = 0;     // client width − S
  int PointsPerPage = 1; // whole slots between the first slot and the right margin, at least 1
  int PlotHeight() const { return Baseline - PlotTop; }
};

class TUsageChartPainter : public TCommonChart {
public:
  static constexpr int BarWidth = 25;      // B, pixels
  static constexpr int SlotWidth = 50;     // Ceil(2 × B): one point's room
  static constexpr int ButtonSize = 16;    // page buttons, pixels
  static constexpr int CaptionGap = 5;     // between the baseline and the captions

  // Font of every text; Settings gives the size texts and, at creation, the colours (the
  // program's display settings unless given; not owned, must outlive the painter).
  explicit TUsageChartPainter(const QFont& Font = QFont(), const TSettings* Settings = nullptr);

  QColor RecvColor;
  QColor SendColor;

  // Appends a point; the owner adds all hours of a day in a row, then repaints.
  void AddPoint(const QString& Caption, std::uint64_t SendBytes, std::uint64_t RecvBytes);
  // Removes every point. The first visible index stays; it is clamped when used.
  void Clear();
  const TUsageChartSeries& Series() const { return FSeries; }

  TUsageChartMode Mode() const { return FMode; }
  // 0 (stacked) or 1 (alongside); anything else is an assertion failure.
  void SetMode(int Mode);

  // The stored first visible index, as paging left it (may lie outside the points).
  int FirstVisible() const { return FFirstVisible; }
  void SetFirstVisible(int Index) { FFirstVisible = Index; }
  // The visible points First..Last with P points per page; both -1 without points.
  struct TRange {
    int First = -1;
    int Last = -1;
  };
  TRange VisibleRange(int PointsPerPage) const;
  bool CanPageBack(int PointsPerPage) const;
  bool CanPageForward(int PointsPerPage) const;

  // A left click at Point on a device of Size: a page back or forward when it hits that
  // button's area of the last paint and paging that way is possible. True when the page
  // changed (the owner repaints).
  bool Click(const QPoint& Point, const QSize& Size);
  QRect BackButton() const { return FBackButton; }
  QRect ForwardButton() const { return FForwardButton; }

  // Point size of the captions, measured on the first caption drawn and kept; 0 until
  // then.
  int CaptionFontSize() const { return FCaptionFontSize; }

  void SetFont(const QFont& Font) { FFont = Font; }
  const QFont& Font() const { return FFont; }

  TUsageChartLayout Layout(const QSize& Size) const;
  // The value scale of the visible points (step and top as the labels count them).
  TLinearScale Scale(const TUsageChartLayout& Layout) const;
  // Height in pixels of a byte count on that scale.
  int BarHeight(std::uint64_t Bytes, const TLinearScale& Scale) const;

  // Draws the chart and remembers the page buttons' rectangles and the caption size.
  void Paint(QPainter& Canvas, const QSize& Size);
  void Paint(QPaintDevice& Device);

private:
  void PaintGrid(QPainter& Canvas, const TUsageChartLayout& L, const TLinearScale& S) const;
  void PaintBar(QPainter& Canvas, const QRect& Bar, const QColor& Color) const;
  void PaintCaption(QPainter& Canvas, const QRect& Box, const QString& Caption);
  void PaintButtons(QPainter& Canvas, const TUsageChartLayout& L);

  QFont FFont;
  const TSettings* FSettings;
  int FFirstVisible = 0;
  TUsageChartMode FMode = ucmStacked;
  QRect FBackButton;
  QRect FForwardButton;
  int FCaptionFontSize = 0;
  TUsageChartSeries FSeries;
};

}  // namespace GUI
