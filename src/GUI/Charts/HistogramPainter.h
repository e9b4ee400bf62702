#pragma once

// Painter of the two-hour rate history chart: download and upload series of 7,200
// one-second samples, the newest at the plot's right edge, value labels in a column at
// the right, an optional time axis of minute columns with age labels, a caption box and
// a label that tells how far back a scrolled view stands. Draws on any QPaintDevice;
// UI thread only.

#include "Common/Shaping.h"
#include "GUI/Charts/ChartMath.h"
#include "GUI/Charts/CommonChart.h"

#include <QFont>
#include <algorithm>
#include <QSize>
#include <QString>

class QPainter;
class QPaintDevice;

namespace GUI {

class TSettings;

enum THistogramType : std::uint8_t {
  htOverlapped = 0,   // columns of both series and their overlap
  htLineGraph = 1,    // "Line Graph"
  htMedianColumns = 2 // "Median Columns"
};

// Scale of one paint, computed from the chart's state and the device's size.
struct THistogramFrame {
  THistogramLayout Layout;
  std::uint64_t Peak = 0; // bytes per second
  TLinearScale Linear;
  TLogScale Log;
};

class THistogramPainter : public TCommonChart {
public:
  static constexpr int TimeColumnWidth = 60; // one pixel per second: a column is a minute

  // Font of every text; Settings formats the value labels (the program's display
  // settings unless given; not owned, must outlive the painter).
  explicit THistogramPainter(const QFont& Font = QFont(), const TSettings* Settings = nullptr);

  QColor OverlapColor = QColor(0, 0, 128);
  QColor RecvColor = QColor(0, 0, 128);
  QColor SendColor = QColor(0, 128, 0);
  THistogramType ChartType = htOverlapped;
  bool ShowOffsetLabel = true;
  bool Logarithmic = false;
  bool ShowTimeAxis = false;
  QString Caption; // empty: no caption box

  // Step counter 0 and both series zeroed.
  void Clear();
  // Clear, then the samples of both histories (index 0 the newest). Histories of
  // different sizes are an assertion failure.
  void Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send);
  // Appends one second at index 0; the oldest falls off.
  void Step(std::uint64_t SendRate, std::uint64_t RecvRate);
  // A busy-looking random history, for previews of the colours.
  void FillSample();

  const Common::TFlowInfo& RecvFlow() const { return FRecvFlow; }
  const Common::TFlowInfo& SendFlow() const { return FSendFlow; }
  std::uint32_t StepCounter() const { return FStepCounter; }

  // Seconds the newest visible sample lies behind the newest stored one (0 = live); the
  // widget's dragging keeps it within MaxViewOffset.
  int ViewOffset() const { return FViewOffset; }
  void SetViewOffset(int Offset) { FViewOffset = std::max(Offset, 0); }

  void SetFont(const QFont& Font);
  const QFont& Font() const { return FFont; }
  int TextHeight() const { return FTextHeight; }
  int LabelWidth() const { return FLabelWidth; }

  THistogramFrame Frame(const QSize& Size) const;
  void Paint(QPainter& Canvas, const QSize& Size) const;
  void Paint(QPaintDevice& Device) const;

private:
  void Measure();
  int SampleHeight(std::uint64_t Value, const THistogramFrame& F) const;
  void PaintSeries(QPainter& Canvas, const THistogramFrame& F) const;
  void PaintGrid(QPainter& Canvas, const THistogramFrame& F, const QSize& Size) const;
  void PaintTimeAxis(QPainter& Canvas, const QSize& Size, int TimeRowHeight) const;
  void PaintCaption(QPainter& Canvas) const;
  void PaintOffsetLabel(QPainter& Canvas, const QSize& Size) const;

  QFont FFont;
  const TSettings* FSettings;
  int FTextHeight = 0;
  int FLabelWidth = 0;
  int FViewOffset = 0;
  Common::TFlowInfo FRecvFlow = Common::TFlowInfo::CreateLarge();
  Common::TFlowInfo FSendFlow = Common::TFlowInfo::CreateLarge();
  std::uint32_t FStepCounter = 0;
};

}  // namespace GUI
