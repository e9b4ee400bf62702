/*
 * Keeps the download and upload histories newest first and draws them through a frame built anew
 * for each paint. The frame holds a layout from the device size, the peak of the visible samples,
 * and either a linear or a logarithmic scale. Step shifts a new second in, Load copies whole
 * histories and Clear zeroes them. FViewOffset picks which stored index lands at the plot's right
 * edge. Measure must run again whenever the font or the settings change, because the label width
 * and text height it stores feed every layout.
 */
#include "GUI/Charts/HistogramPainter.h"

#include "Common/Exceptions.h"
#include "GUI/Types/UITypes.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygon>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>

namespace GUI {

namespace {

// In median mode every sample whose index is a multiple of this is left undrawn, so the columns
// fall into groups split by one-pixel gaps.
constexpr int kHistogramGroupSamples = 5;
// Medium gray frame of the caption box.
const QColor CAPTION_FRAME(160, 160, 164);

}  // namespace

// FSettings must be set before Measure runs, because Measure formats sample rates through it; the
// member order in the header keeps FFont and FSettings ahead of the measured fields.
THistogramPainter::THistogramPainter(const QFont& Font, const TSettings* Settings)
    : FFont(Font), FSettings(Settings ? Settings : &DisplaySettings()) {
  Measure();
}

void THistogramPainter::SetFont(const QFont& Font) {
  FFont = Font;
  Measure();
}

// The label column is 1.5 times the widest of three formatted rates of growing magnitude, so a
// label of any of those sizes fits with a margin; a widest text of 40 pixels gives a 60-pixel
// column.
void THistogramPainter::Measure() {
  const QFontMetrics Metrics(FFont);
  int Widest = 0;
  for (std::uint64_t Rate : {999ull, 999999ull, 999999999ull})
    Widest = std::max(Widest, Metrics.horizontalAdvance(FSettings->FormatRate(Rate, -1)));
  FLabelWidth = static_cast<int>(std::ceil(1.5 * Widest));
  FTextHeight = Metrics.height();
}

// The step counter is reset too, because median sampling reads it to know how the stored seconds
// line up.
void THistogramPainter::Clear() {
  FStepCounter = 0;
  FRecvFlow.Clear();
  FSendFlow.Clear();
}

void THistogramPainter::Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send) {
  QL_ASSERT("GUI.Component.Histogram", Recv.Size() == Send.Size());
  Clear();
  // Only as many samples as both the source and this history hold are copied; any entries beyond
  // stay zero from Clear. The send history is read at the same indices, so it relies on the size
  // check above.
  const std::size_t Count = std::min(Recv.Size(), FRecvFlow.Size());
  for (std::size_t I = 0; I < Count; ++I) {
    FRecvFlow.SetItem(I, Recv.GetItem(I));
    FSendFlow.SetItem(I, Send.GetItem(I));
  }
}

// The parameters come in send-then-receive order, the reverse of the histories' order elsewhere.
void THistogramPainter::Step(std::uint64_t SendRate, std::uint64_t RecvRate) {
  FRecvFlow.MoveThenSet(RecvRate);
  FSendFlow.MoveThenSet(SendRate);
  ++FStepCounter;
}

// Download values fall in 200000 to 219999 and upload values in 100000 to 189999. The step counter
// is left unchanged.
void THistogramPainter::FillSample() {
  QRandomGenerator* Random = QRandomGenerator::global();
  for (std::size_t I = 0; I < FRecvFlow.Size(); ++I) {
    FRecvFlow.SetItem(I, 200000 + Random->bounded(20000u));
    FSendFlow.SetItem(I, 100000 + Random->bounded(90000u));
  }
}

// Only the scale that matches Logarithmic is computed; the other keeps its default values, so
// readers must check Logarithmic before using either one.
THistogramFrame THistogramPainter::Frame(const QSize& Size) const {
  THistogramFrame F;
  F.Layout = LayoutHistogram(Size.width(), Size.height(), FLabelWidth, FTextHeight, ShowTimeAxis);
  F.Peak = HistogramPeak(FRecvFlow, FSendFlow, FViewOffset, F.Layout.VisibleSamples);
  if (Logarithmic)
    F.Log = LogScale(F.Peak, F.Layout.Height(), F.Layout.LabelSpacing);
  else
    F.Linear = LinearScale(F.Peak, F.Layout.Height(), F.Layout.LabelSpacing);
  return F;
}

// The value is converted to chart units first, so that it is measured in the same units as the
// scale.
int THistogramPainter::SampleHeight(std::uint64_t Value, const THistogramFrame& F) const {
  const std::uint64_t Units = ToChartUnits(Value);
  return Logarithmic ? LogHeight(Units, F.Log, F.Layout.Height()) : LinearHeight(Units, F.Linear, F.Layout.Height());
}

void THistogramPainter::Paint(QPaintDevice& Device) const {
  QPainter Canvas(&Device);
  Canvas.setFont(FFont);
  Paint(Canvas, QSize(Device.width(), Device.height()));
}

// The painter's state is saved and restored so that callers get their pen, font and hints back.
// When the plot has no height, only the background is filled.
void THistogramPainter::Paint(QPainter& Canvas, const QSize& Size) const {
  Canvas.save();
  Canvas.setRenderHint(QPainter::Antialiasing, false);
  Canvas.fillRect(QRect(QPoint(0, 0), Size), BackColor);
  const THistogramFrame F = Frame(Size);
  if (F.Layout.Height() >= 1) {
    PaintSeries(Canvas, F);
    PaintGrid(Canvas, F, Size);
    if (ShowTimeAxis) PaintTimeAxis(Canvas, Size, F.Layout.TimeRowHeight);
    if (!Caption.isEmpty()) PaintCaption(Canvas);
    if (ShowOffsetLabel && FViewOffset != 0) PaintOffsetLabel(Canvas, Size);
  }
  Canvas.restore();
}

// Each sample takes one pixel column: index FViewOffset lands at L.Right - 1 and every older one
// lies one pixel further left. With Right 500 and offset 10, sample 10 is at x 499 and sample 11
// at x 498. The loop ends at the last stored sample or at the left edge, whichever comes first.
void THistogramPainter::PaintSeries(QPainter& Canvas, const THistogramFrame& F) const {
  const THistogramLayout& L = F.Layout;
  const bool Median = ChartType == htMedianColumns;
  const bool Line = ChartType == htLineGraph;
  const int Size = static_cast<int>(FRecvFlow.Size());
  enum TSeries { sRecv, sSend, sOverlap };
  auto Value = [&](TSeries S, int J) {
    const std::uint64_t R = S == sSend ? 0 : SampleValue(FRecvFlow, J, Median, FStepCounter);
    const std::uint64_t U = S == sRecv ? 0 : SampleValue(FSendFlow, J, Median, FStepCounter);
    return S == sRecv ? R : S == sSend ? U : std::min(R, U);
  };
  auto Draw = [&](TSeries S, const QColor& Color) {
    QPolygon Points;
    int X = L.Right - 1;
    for (int J = FViewOffset; J < Size && X > L.Left; ++J, --X) {
      const int H = SampleHeight(Value(S, J), F);
      if (Line) {
        Points << QPoint(X, L.Bottom - H - 1);
      } else if (!(Median && J % kHistogramGroupSamples == 0) && H > 0) {
        // A column from the baseline up to, not including, the sample's point.
        Canvas.fillRect(QRect(X, L.Bottom - H, 1, H), Color);
      }
    }
    if (Line && !Points.isEmpty()) {
      Canvas.setPen(QPen(Color, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      Canvas.drawPolyline(Points);
    }
  };
  // Upload is drawn over download. In overlapped mode the smaller of the two values is then drawn
  // on top in OverlapColor, so the shared part has its own colour.
  Draw(sRecv, RecvColor);
  Draw(sSend, SendColor);
  if (ChartType == htOverlapped) Draw(sOverlap, OverlapColor);
}

void THistogramPainter::PaintGrid(QPainter& Canvas, const THistogramFrame& F, const QSize& Size) const {
  const THistogramLayout& L = F.Layout;
  const int PlotWidth = Size.width() - FLabelWidth;
  const QPen TickPen = CreateTickPen();
  auto Label = [&](int X, int Y, std::uint64_t ChartValue) {
    Canvas.setPen(TextColor);
    Canvas.drawText(QRect(X, Y - FTextHeight / 2, FLabelWidth, FTextHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    FSettings->FormatRate(FromChartUnits(ChartValue), -1));
  };
  Canvas.setBrush(Qt::NoBrush);
  if (!Logarithmic) {
    const std::int64_t N = F.Linear.Ticks;
    for (std::int64_t I = 1; I <= N; ++I) {
      const int Y = L.Top + static_cast<int>(std::lround(static_cast<double>(L.Height()) / N * (N - I)));
      Canvas.setPen(TickPen);
      Canvas.drawLine(0, Y, PlotWidth, Y);
      Label(PlotWidth + 7, Y, F.Linear.Step * static_cast<std::uint64_t>(I));
    }
    return;
  }
  // Logarithmic mode fits one line every LabelSpacing pixels above the baseline. The exponents are
  // spread evenly up to Decades, and the last one is set to Decades exactly so rounding cannot
  // fall short of it. With Decades 6 and three lines, the labels read 100, 10000 and 1000000.
  const int K = L.LabelSpacing > 0 ? L.Height() / L.LabelSpacing : 0;
  const std::int64_t D = F.Log.Decades;
  if (K <= 0 || D <= 0) return;
  for (int I = 1; I <= K; ++I) {
    const int Y = L.Bottom - L.LabelSpacing * I;
    Canvas.setPen(TickPen);
    Canvas.drawLine(0, Y, PlotWidth, Y);
    const double Exponent = I == K ? static_cast<double>(D) : static_cast<double>(D) / K * I;
    const double Value = std::round(std::pow(10.0, Exponent));
    // A double at or above 2^64 cannot be converted to a 64-bit unsigned value, so those labels
    // are clamped to the largest value.
    Label(PlotWidth + 5, Y,
          Value >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(Value));
  }
}

// The font is shrunk only when the fitting size is smaller and the font has a point size;
// pixel-sized fonts report -1 and are left as they are. Lines are drawn every 60 pixels leftwards
// from the plot's right edge, and each age label is centred in the bottom row of the column to the
// right of its line. With width 600 and a label width of 60, lines fall at 480, 420 and so on, for
// ages FViewOffset, FViewOffset + 60 and so on.
void THistogramPainter::PaintTimeAxis(QPainter& Canvas, const QSize& Size, int TimeRowHeight) const {
  const QFont Saved = Canvas.font();
  // Small enough that the widest age label ("23h 59m") fits one minute column.
  const int Fitting = FitFontSize(Canvas, AgeLabel(86399), QSize(TimeColumnWidth, 10000));
  if (Saved.pointSize() > 0 && Fitting < Saved.pointSize()) {
    QFont Smaller = Saved;
    Smaller.setPointSize(Fitting);
    Canvas.setFont(Smaller);
  }
  const QPen TickPen = CreateTickPen();
  std::int64_t Age = FViewOffset;
  for (int X = Size.width() - TimeColumnWidth - FLabelWidth; X > 0; X -= TimeColumnWidth, Age += TimeColumnWidth) {
    Canvas.setPen(TickPen);
    Canvas.drawLine(X, 0, X, Size.height());
    Canvas.setPen(TextColor);
    Canvas.drawText(QRect(X, Size.height() - TimeRowHeight, TimeColumnWidth, TimeRowHeight),
                    Qt::AlignCenter | Qt::TextSingleLine, AgeLabel(Age));
  }
  Canvas.setFont(Saved);
}

void THistogramPainter::PaintCaption(QPainter& Canvas) const {
  constexpr int D = 5;
  const QSize Extent = Canvas.fontMetrics().size(Qt::TextSingleLine, Caption);
  // The text extent is grown by 5 pixels on each side and then moved by 10, so the box's top-left
  // corner sits at (5, 5).
  const QRect Box = QRect(QPoint(0, 0), Extent).adjusted(-D, -D, D, D).translated(2 * D, 2 * D);
  Canvas.setPen(QPen(CAPTION_FRAME, 1));
  Canvas.setBrush(DarkenColor(BackColor, 50));
  Canvas.drawRoundedRect(Box, D, D);
  Canvas.setPen(TextColor);
  Canvas.drawText(Box, Qt::AlignCenter | Qt::TextSingleLine, Caption);
}

// Opaque background mode fills the text's box with the back colour, so the age stays readable over
// the series; the mode is set back to transparent afterwards.
void THistogramPainter::PaintOffsetLabel(QPainter& Canvas, const QSize& Size) const {
  Canvas.setPen(TextColor);
  Canvas.setBackgroundMode(Qt::OpaqueMode);
  Canvas.setBackground(BackColor);
  Canvas.drawText(QRect(QPoint(0, 0), Size), Qt::AlignCenter | Qt::TextWordWrap, AgeLabel(FViewOffset));
  Canvas.setBackgroundMode(Qt::TransparentMode);
}

}  // namespace GUI
