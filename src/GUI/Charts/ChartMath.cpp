/*
 * Implements the chart arithmetic as free functions over sample buffers and plain numbers, plus a
 * small drag state holder. The five-sample window of WindowSum underlies the peak, the sample
 * values and the median columns, so all three agree on what one mean is. The scale functions
 * produce a TLinearScale or TLogScale that the height functions then read, with values in chart
 * units. The offset clamp is shared by the drag and by callers that resize the view.
 */
#include "GUI/Charts/ChartMath.h"

#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace GUI {

namespace {

constexpr int kMeanGroupSamples = 5; // samples in one mean and one median group

// The negated test also sends NaN and negative values to 0.
std::uint64_t RoundToUnsigned(double Value) {
  if (!(Value > 0)) return 0;
  // 2^64 as a double; anything at or above it saturates instead of wrapping.
  if (Value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::round(Value));
}

std::uint64_t Rescale(std::uint64_t Value, std::int32_t Multiplier, bool Forward) {
  // Multiplier 1000, a non-positive multiplier and a zero value pass through unchanged, which also
  // keeps log10 away from zero.
  if (Multiplier == 1000 || Multiplier <= 0 || Value == 0) return Value;
  const double Factor = Forward ? 1000.0 / Multiplier : Multiplier / 1000.0;
  double V = static_cast<double>(Value);
  // The decade count is taken once from the original value, one rescale per whole group of three
  // digits: 2,097,152 has N = 6, so it is scaled twice, to 2,048,000 and then 2,000,000; values
  // below 1,000 stay as they are. Rounding at each step lets FromChartUnits bring 2,000 back to
  // 2,048.
  for (int N = static_cast<int>(std::log10(V)); N > 2; N -= 3) V = std::round(V * Factor);
  return RoundToUnsigned(V);
}

std::uint64_t WindowSum(const Common::TFlowInfo& Flow, std::size_t First) {
  std::uint64_t Sum = 0;
  // Near the buffer's end fewer than five samples are summed; callers still divide by five, or
  // avoid those windows.
  const std::size_t End = std::min(First + kMeanGroupSamples, Flow.Size());
  for (std::size_t I = First; I < End; ++I) Sum += Flow.GetItem(I);
  return Sum;
}

}  // namespace

std::uint64_t ToChartUnits(std::uint64_t Value, std::int32_t Multiplier) { return Rescale(Value, Multiplier, true); }

std::uint64_t FromChartUnits(std::uint64_t Value, std::int32_t Multiplier) { return Rescale(Value, Multiplier, false); }

THistogramLayout LayoutHistogram(int Width, int Height, int LabelWidth, int TextHeight, bool ShowTimeAxis) {
  THistogramLayout L;
  // With TextHeight 14, labels are 21 pixels apart and the time row is 17 high (16.8 rounded).
  L.LabelSpacing = static_cast<int>(std::lround(1.5 * TextHeight));
  L.TimeRowHeight = static_cast<int>(std::lround(1.2 * TextHeight));
  L.Left = -2;
  L.Top = TextHeight / 2 - 2;
  L.Right = Width - LabelWidth;
  L.Bottom = ShowTimeAxis ? Height - L.TimeRowHeight : Height;
  // One second per pixel: a 400-pixel chart with a 60-pixel label column shows 340 seconds.
  L.VisibleSamples = Width - LabelWidth;
  return L;
}

std::uint64_t HistogramPeak(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send, int Offset,
                            int VisibleSamples) {
  const std::int64_t Size = static_cast<std::int64_t>(std::min(Recv.Size(), Send.Size()));
  const std::int64_t Last = std::min<std::int64_t>(static_cast<std::int64_t>(Offset) + VisibleSamples, Size);
  std::uint64_t Peak = 0;
  // A negative offset starts at 0, and J stays below Size - 4 so that every window counted has all
  // five samples.
  for (std::int64_t J = std::max(Offset, 0); J <= Last && J < Size - (kMeanGroupSamples - 1); ++J) {
    const auto Index = static_cast<std::size_t>(J);
    Peak = std::max({Peak, WindowSum(Recv, Index) / kMeanGroupSamples, WindowSum(Send, Index) / kMeanGroupSamples});
  }
  return Peak;
}

TLinearScale LinearScale(std::uint64_t Peak, int PlotHeight, int LabelSpacing) {
  TLinearScale S;
  S.Top = Peak;
  if (Peak != 0 && PlotHeight > 0 && LabelSpacing > 0) {
    // Example: peak 1234 in 5 slots gives a share of 246.8, a power of 100 and a multiple of 3, so
    // Step 300, Ticks 5 and Top 1500.
    const int Slots = PlotHeight / LabelSpacing;
    if (Slots > 0) {
      const double Share = static_cast<double>(Peak) / Slots;
      const double Power = std::pow(10.0, std::ceil(std::log10(Share) - 1));
      const double Multiple = std::ceil(Share / Power);
      S.Step = RoundToUnsigned(Power * Multiple);
      if (S.Step != 0) {
        S.Ticks = static_cast<std::int64_t>(Peak / S.Step + (Peak % S.Step != 0 ? 1 : 0));
        S.Top = S.Step * static_cast<std::uint64_t>(S.Ticks);
      }
    }
  }
  // Without a usable step Top stays the peak itself, so heights still scale to the peak.
  S.UnitsPerPixel = PlotHeight > 0 ? static_cast<double>(S.Top) / PlotHeight : 0;
  return S;
}

TLogScale LogScale(std::uint64_t Peak, int PlotHeight, int LabelSpacing) {
  TLogScale S;
  S.Decades = Peak == 0 ? 0 : static_cast<std::int64_t>(std::ceil(std::log10(static_cast<double>(Peak))));
  // Rounds the height down to whole label rows: 100 pixels at spacing 30 give 90.
  S.Height = LabelSpacing > 0 && PlotHeight > 0 ? PlotHeight / LabelSpacing * LabelSpacing : 0;
  return S;
}

int LinearHeight(std::uint64_t Value, const TLinearScale& Scale, int PlotHeight) {
  if (Scale.UnitsPerPixel <= 0 || PlotHeight <= 0) return 0;
  // Truncates, so a bar reaches a pixel only once it holds that pixel's full value.
  const double H = std::trunc(static_cast<double>(Value) / Scale.UnitsPerPixel);
  return static_cast<int>(std::min(H, static_cast<double>(PlotHeight)));
}

int LogHeight(std::uint64_t Value, const TLogScale& Scale, int PlotHeight) {
  if (Scale.Decades < 1 || PlotHeight <= 0) return 0;
  const double Level = Value == 0 ? 0 : Value == 1 ? 0.2 : std::log10(static_cast<double>(Value));
  // Example: 100 on a 3-decade, 90-pixel scale sits at level 2, two thirds up: 60 pixels.
  const double H = std::round(Level / static_cast<double>(Scale.Decades) * Scale.Height);
  // A single sample at the buffer's end or a median group can exceed the peak of the
  // five-second means; it stops at the plot's top instead of running over the labels.
  return static_cast<int>(std::clamp(H, 0.0, static_cast<double>(PlotHeight)));
}

std::uint64_t SampleValue(const Common::TFlowInfo& Flow, int J, bool MedianColumns, std::uint32_t StepCounter) {
  const auto Size = static_cast<std::int64_t>(Flow.Size());
  if (J < 0 || J >= Size) return 0;
  if (MedianColumns) {
    // Group starts sit on multiples of five shifted by StepCounter mod 5: with StepCounter 12,
    // columns 5 to 9 all show the window that starts at 7.
    const std::int64_t Group = static_cast<std::int64_t>(J / kMeanGroupSamples) * kMeanGroupSamples + StepCounter % kMeanGroupSamples;
    if (Group >= Size) return 0;
    return WindowSum(Flow, static_cast<std::size_t>(Group)) / kMeanGroupSamples;
  }
  // Within four samples of the end no full window exists, so the raw sample stands in.
  if (J + kMeanGroupSamples - 1 >= Size) return Flow.GetItem(static_cast<std::size_t>(J));
  return WindowSum(Flow, static_cast<std::size_t>(J)) / kMeanGroupSamples;
}

int MaxViewOffset(int VisibleSamples, int BufferSize) {
  // Only whole visible minutes count: 150 visible seconds count as 120, so a 3600-second buffer
  // scrolls back at most 3480.
  const int Minutes = std::max(VisibleSamples, 0) / 60;
  return std::max(BufferSize - Minutes * 60, 0);
}

int ClampViewOffset(int Offset, int VisibleSamples, int BufferSize) {
  return std::clamp(Offset, 0, MaxViewOffset(VisibleSamples, BufferSize));
}

void THistogramDrag::Begin(int X, int Y) {
  FLastX = X;
  FLastY = Y;
  FDragging = true;
}

int THistogramDrag::Move(int X, int Y, int Offset, int VisibleSamples, int BufferSize) {
  if (!FDragging) return Offset;
  // Widened to 64 bits so that a large pointer jump cannot overflow before the clamp; a move 10
  // pixels to the right shows history 10 seconds older.
  const std::int64_t Moved = static_cast<std::int64_t>(Offset) + (static_cast<std::int64_t>(X) - FLastX);
  FLastX = X;
  FLastY = Y;
  const std::int64_t Limit = MaxViewOffset(VisibleSamples, BufferSize);
  return static_cast<int>(std::clamp<std::int64_t>(Moved, 0, Limit));
}

void THistogramDrag::End() {
  FDragging = false;
  FLastX = FLastY = 0;
}

QString AgeLabel(std::int64_t Seconds) {
  // Negative ages count as 0 and whole days are dropped: 90,000 seconds leave 3,600 and show as
  // "1h 0m".
  const std::int64_t S = std::max<std::int64_t>(Seconds, 0) % 86400;
  const std::int64_t Hours = S / 3600;
  const std::int64_t Minutes = S % 3600 / 60;
  if (Hours == 0 && Minutes == 0) return Translate(QStringLiteral("now"));
  const QString M = Translate(QStringLiteral("m"));
  if (Hours == 0) return FormatText(QStringLiteral("%d%s"), {QString::number(Minutes), M});
  return FormatText(QStringLiteral("%d%s %d%s"),
                    {QString::number(Hours), Translate(QStringLiteral("h")), QString::number(Minutes), M});
}

int BlockCount(std::uint64_t Value, std::uint64_t MaxValue, int Levels) {
  if (MaxValue == 0 || Levels <= 0) return 0;
  // Rounds up, so any non-zero value shows a block: 1 of 1000 in 10 levels is one block; a value
  // above MaxValue stops at Levels.
  const double N = std::ceil(static_cast<double>(Levels) * static_cast<double>(Value) / static_cast<double>(MaxValue));
  return static_cast<int>(std::clamp(N, 0.0, static_cast<double>(Levels)));
}

}  // namespace GUI
