#pragma once

// The arithmetic of the console's rate charts, kept apart from painting so that it can be
// checked without a window: chart units, the value scale, the history chart's layout,
// peak and sample values, the drag clamp, age labels and the bar counts of the tree's
// small charts. Every rate is in bytes per second; sample index 0 is the newest second.

#include "Common/Shaping.h"

#include <QString>

#include <cstdint>

namespace GUI {

// Converts byte values to chart units and back. With Multiplier 1024 (rates in bytes)
// every full power of 1,000 in the value is rescaled by 1000/1024, so that decimal tick
// steps (1, 2, 5 times a power of ten) fall on whole KB, MB, GB: 2,048 becomes 2,000 and
// 2,097,152 becomes 2,000,000. With Multiplier 1000 (rates in bits) values stay as they are.
std::uint64_t ToChartUnits(std::uint64_t Value, std::int32_t Multiplier);
std::uint64_t FromChartUnits(std::uint64_t Value, std::int32_t Multiplier);

// Where the history chart draws, in pixels of its paint device.
struct THistogramLayout {
  int Left = 0, Top = 0, Right = 0, Bottom = 0; // plot rectangle
  int LabelSpacing = 0;   // vertical room of one value label
  int TimeRowHeight = 0;  // height of the age-label row (when the time axis is shown)
  int VisibleSamples = 0; // one pixel per second, right-aligned at the plot's right edge
  int Height() const { return Bottom - Top; }
};
// Layout of a Width × Height chart with a value-label column LabelWidth wide and text
// TextHeight high.
THistogramLayout LayoutHistogram(int Width, int Height, int LabelWidth, int TextHeight, bool ShowTimeAxis);

// The largest five-second mean of either series over the visible samples, in bytes per
// second. Windows that would run past the buffer's last four entries do not count.
std::uint64_t HistogramPeak(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send, int Offset,
                            int VisibleSamples);

// Linear value scale: Ticks labelled rows Step apart, Top = Step × Ticks, and the value
// of one pixel. Step and Top are in the same units as the peak.
struct TLinearScale {
  std::uint64_t Step = 0;
  std::int64_t Ticks = 0;
  std::uint64_t Top = 0;
  double UnitsPerPixel = 0;
};
// Room for Trunc(PlotHeight / LabelSpacing) labels; the step is the smallest of 1..10
// times a power of ten that covers the peak with that many labels (37 in four slots:
// step 10, top 40). A zero peak gives an empty scale.
TLinearScale LinearScale(std::uint64_t Peak, int PlotHeight, int LabelSpacing);

// Logarithmic value scale: Decades = Ceil(log10(peak)) and the usable height, a whole
// number of label rows.
struct TLogScale {
  std::int64_t Decades = 0;
  int Height = 0;
};
TLogScale LogScale(std::uint64_t Peak, int PlotHeight, int LabelSpacing);

// Height in pixels of a value in chart units, never above PlotHeight. On the logarithmic
// scale a value of 1 stands 0.2 of a decade up and 0 on the baseline.
int LinearHeight(std::uint64_t Value, const TLinearScale& Scale, int PlotHeight);
int LogHeight(std::uint64_t Value, const TLogScale& Scale, int PlotHeight);

// Value of column J of one series, in bytes per second. Median columns show the mean of
// five-sample groups whose starts move with StepCounter, so a group keeps its samples as
// new ones arrive; other chart types show the five-second mean from J (the single sample
// at the buffer's end).
std::uint64_t SampleValue(const Common::TFlowInfo& Flow, int J, bool MedianColumns, std::uint32_t StepCounter);

// Seconds of history the chart may be scrolled back: the buffer less the whole minutes
// that are visible.
int MaxViewOffset(int VisibleSamples, int BufferSize);
int ClampViewOffset(int Offset, int VisibleSamples, int BufferSize);

// Left-button dragging of the history chart: a move to the right shows older history.
class THistogramDrag {
public:
  void Begin(int X, int Y);
  // The new view offset after the pointer moved to (X, Y); unchanged when not dragging.
  int Move(int X, int Y, int Offset, int VisibleSamples, int BufferSize);
  void End();
  bool Dragging() const { return FDragging; }

private:
  int FLastX = 0;
  int FLastY = 0;
  bool FDragging = false;
};

// "now" below a minute, "5m" below an hour, else "1h 5m" (translated units); whole days
// are dropped.
QString AgeLabel(std::int64_t Seconds);

// Number of 3-pixel blocks (a 2-pixel bar and a 1-pixel gap) that stand for Value in a
// bar Levels blocks high whose top is MaxValue; never more than Levels.
int BlockCount(std::uint64_t Value, std::uint64_t MaxValue, int Levels);

}  // namespace GUI
