/*
 * Draws hourly usage as bars, one page of points at a time. Layout derives margins, the label
 * width and the points per page from the font and the size. VisibleRange clamps FFirstVisible to
 * the series, and Scale takes the peak of only the visible points. PaintButtons stores the button
 * rectangles and Click reads them, so paging works only after a paint. The mode is kept both here
 * and in the series, so that the peak sums or compares the two byte counts the same way the bars
 * are drawn.
 */
#include "GUI/Charts/UsageChartPainter.h"

#include "Common/Exceptions.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Types/UITypes.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace GUI {

namespace {

constexpr const char* kUsageChartPainterUnit = "GUI.Component.UsageChart";
const QColor FRAME_COLOR(192, 192, 192); // silver
constexpr int SHADE_PERCENT = 50;

}  // namespace

// First is clamped to 0 and the loop stops at the end of the series. In stacked mode a point
// counts as its sum, and alongside as the larger of its two values. An empty range gives 0.
std::uint64_t TUsageChartSeries::Peak(int First, int Last) const {
  std::uint64_t Peak = 0;
  for (int I = std::max(First, 0); I <= Last && I < Count(); ++I) {
    const TUsageChartPoint& P = FPoints[static_cast<std::size_t>(I)];
    Peak = std::max(Peak, Mode == ucmStacked ? P.RecvBytes + P.SendBytes : std::max(P.RecvBytes, P.SendBytes));
  }
  return Peak;
}

TUsageChartPainter::TUsageChartPainter(const QFont& Font, const TSettings* Settings)
    : FFont(Font), FSettings(Settings ? Settings : &DisplaySettings()) {
  // The colours are copied once from the settings; later changes reach the painter only through
  // the widget's SetColors.
  RecvColor = FSettings->RecvColor;
  SendColor = FSettings->SendColor;
  BackColor = FSettings->BackColor;
  TextColor = FSettings->TextColor;
}

void TUsageChartPainter::AddPoint(const QString& Caption, std::uint64_t SendBytes, std::uint64_t RecvBytes) {
  // The point stores receive before send, the reverse of the parameter order.
  FSeries.Add(TUsageChartPoint{Caption, RecvBytes, SendBytes});
}

void TUsageChartPainter::Clear() { FSeries.Clear(); }

void TUsageChartPainter::SetMode(int Mode) {
  QL_ASSERT(kUsageChartPainterUnit, Mode == ucmStacked || Mode == ucmAlongside);
  FMode = static_cast<TUsageChartMode>(Mode);
  // The series holds its own copy of the mode, so Peak must be kept in step with it here.
  FSeries.Mode = FMode;
}

// With 30 points, FFirstVisible 25 and 10 points per page, the range is 25 to 29.
TUsageChartPainter::TRange TUsageChartPainter::VisibleRange(int PointsPerPage) const {
  const int Count = FSeries.Count();
  if (Count == 0) return {};
  TRange R;
  R.First = std::clamp(FFirstVisible, 0, Count - 1);
  R.Last = std::clamp(R.First + PointsPerPage - 1, 0, Count - 1);
  return R;
}

bool TUsageChartPainter::CanPageBack(int PointsPerPage) const { return VisibleRange(PointsPerPage).First > 0; }

// Paging forward needs a point at First + PointsPerPage. With 30 points and 10 per page, first 10
// can page forward and first 20 cannot.
bool TUsageChartPainter::CanPageForward(int PointsPerPage) const {
  const TRange R = VisibleRange(PointsPerPage);
  return R.First >= 0 && FSeries.Count() - 1 >= R.First + PointsPerPage;
}

// The page size comes from the current size. FFirstVisible moves by a whole page without clamping,
// and VisibleRange clamps it when it is next read.
bool TUsageChartPainter::Click(const QPoint& Point, const QSize& Size) {
  const int P = Layout(Size).PointsPerPage;
  if (FBackButton.contains(Point) && CanPageBack(P)) {
    FFirstVisible -= P;
    return true;
  }
  if (FForwardButton.contains(Point) && CanPageForward(P)) {
    FFirstVisible += P;
    return true;
  }
  return false;
}

// With a text height of 16 and a 'W' 12 pixels wide, the side margin is 18, the vertical margin
// and label spacing are 24, PlotTop is 12 and the baseline sits 24 pixels above the bottom. The
// page holds at least one point even when the chart is too narrow.
TUsageChartLayout TUsageChartPainter::Layout(const QSize& Size) const {
  const QFontMetrics Metrics(FFont);
  TUsageChartLayout L;
  L.TextHeight = Metrics.height();
  L.SideMargin = static_cast<int>(std::ceil(1.5 * Metrics.horizontalAdvance(QLatin1Char('W'))));
  L.VerticalMargin = static_cast<int>(std::ceil(1.5 * L.TextHeight));
  L.LabelSpacing = static_cast<int>(std::lround(1.5 * L.TextHeight));
  int Widest = 0;
  for (std::uint64_t Bytes : {999ull, 999999ull, 999999999ull})
    Widest = std::max(Widest, Metrics.horizontalAdvance(FSettings->FormatSize(Bytes, -1)));
  L.LabelWidth = static_cast<int>(std::ceil(1.25 * Widest));
  L.PlotTop = L.VerticalMargin / 2;
  L.Baseline = Size.height() - L.VerticalMargin;
  L.AxisX = L.SideMargin + L.LabelWidth;
  L.FirstSlotX = L.LabelWidth + 2 * L.SideMargin;
  L.RightEdge = Size.width() - L.SideMargin;
  L.PointsPerPage = std::max(1, (Size.width() - L.LabelWidth - 2 * L.SideMargin) / SlotWidth);
  return L;
}

TLinearScale TUsageChartPainter::Scale(const TUsageChartLayout& Layout) const {
  const TRange R = VisibleRange(Layout.PointsPerPage);
  return LinearScale(FSeries.Peak(R.First, R.Last), Layout.PlotHeight(), Layout.LabelSpacing);
}

// A scale with no units per pixel, such as one for an all-zero page, gives every bar a height of
// 0.
int TUsageChartPainter::BarHeight(std::uint64_t Bytes, const TLinearScale& Scale) const {
  if (Scale.UnitsPerPixel <= 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(ToChartUnits(Bytes)) / Scale.UnitsPerPixel));
}

void TUsageChartPainter::Paint(QPaintDevice& Device) {
  QPainter Canvas(&Device);
  Paint(Canvas, QSize(Device.width(), Device.height()));
}

// The background and silver frame are always drawn; an empty series stops there.
void TUsageChartPainter::Paint(QPainter& Canvas, const QSize& Size) {
  Canvas.save();
  Canvas.setFont(FFont);
  Canvas.setRenderHint(QPainter::Antialiasing, false);
  const QRect Client(QPoint(0, 0), Size);
  Canvas.fillRect(Client, BackColor);
  Canvas.setPen(QPen(FRAME_COLOR, 1));
  Canvas.setBrush(Qt::NoBrush);
  Canvas.drawRect(Client.adjusted(0, 0, -1, -1));
  if (FSeries.Count() == 0) {
    Canvas.restore();
    return;
  }

  const TUsageChartLayout L = Layout(Size);
  const TLinearScale S = Scale(L);
  Canvas.setPen(QPen(TickColor, 2));
  Canvas.drawLine(L.AxisX, L.PlotTop, L.AxisX, L.Baseline);
  if (L.PlotTop < L.Baseline) PaintGrid(Canvas, L, S);
  // PaintGrid leaves the pen changed, so the tick pen is set again before the baseline is drawn.
  Canvas.setPen(QPen(TickColor, 2));
  Canvas.drawLine(L.AxisX, L.Baseline, L.RightEdge, L.Baseline);

  const TRange R = VisibleRange(L.PointsPerPage);
  for (int I = R.First, K = 0; I <= R.Last; ++I, ++K) {
    const TUsageChartPoint& P = FSeries[I];
    const int RecvHeight = BarHeight(P.RecvBytes, S);
    const int SendHeight = BarHeight(P.SendBytes, S);
    const int Left = L.FirstSlotX + SlotWidth * K;
    // In stacked mode upload sits on top of download, and a tick line is then drawn over the bar's
    // centre. Alongside, each series takes half the bar width.
    if (FMode == ucmStacked) {
      PaintBar(Canvas, QRect(Left, L.Baseline - RecvHeight, BarWidth, RecvHeight), RecvColor);
      PaintBar(Canvas, QRect(Left, L.Baseline - RecvHeight - SendHeight, BarWidth, SendHeight), SendColor);
      Canvas.setPen(CreateTickPen());
      Canvas.drawLine(Left + BarWidth / 2, L.PlotTop, Left + BarWidth / 2, L.Baseline);
    } else {
      const int Half = BarWidth / 2;
      PaintBar(Canvas, QRect(Left, L.Baseline - RecvHeight, Half, RecvHeight), RecvColor);
      PaintBar(Canvas, QRect(Left + Half, L.Baseline - SendHeight, Half, SendHeight), SendColor);
    }
    // The caption box reaches a quarter of the bar width past each side and runs from CaptionGap
    // below the baseline to the bottom edge.
    const int Widen = BarWidth / 4;
    PaintCaption(Canvas,
                 QRect(QPoint(Left - Widen, L.Baseline + CaptionGap), QPoint(Left + BarWidth + Widen - 1, Size.height() - 1)),
                 P.Caption);
  }
  PaintButtons(Canvas, L);
  Canvas.restore();
}

void TUsageChartPainter::PaintGrid(QPainter& Canvas, const TUsageChartLayout& L, const TLinearScale& S) const {
  const QPen TickPen = CreateTickPen();
  Canvas.setBrush(Qt::NoBrush);
  const std::int64_t N = S.Ticks;
  for (std::int64_t I = 1; I <= N; ++I) {
    const int Y = L.PlotTop + static_cast<int>(std::lround(static_cast<double>(L.PlotHeight()) / N * (N - I)));
    Canvas.setPen(TickPen);
    Canvas.drawLine(L.AxisX, Y, L.RightEdge, Y);
    Canvas.setPen(TextColor);
    Canvas.drawText(QRect(L.SideMargin, Y - L.TextHeight / 2, L.LabelWidth, L.TextHeight),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    FSettings->FormatSize(FromChartUnits(S.Step * static_cast<std::uint64_t>(I)), -1));
  }
}

void TUsageChartPainter::PaintBar(QPainter& Canvas, const QRect& Bar, const QColor& Color) const {
  if (Bar.width() <= 0 || Bar.height() <= 0) return;
  // A black frame around the bar colour, then the inside shaded from the bar colour to a
  // lighter one at the middle and back, so the bar looks round.
  Canvas.fillRect(Bar, Color);
  Canvas.setPen(QPen(Qt::black, 1));
  Canvas.setBrush(Qt::NoBrush);
  Canvas.drawRect(Bar.adjusted(0, 0, -1, -1));
  const QRect Inside = Bar.adjusted(1, 1, -1, -1);
  const int Half = Inside.width() / 2;
  // Bars less than 4 pixels wide, or less than 3 high, keep the flat fill and frame only. With an
  // odd inside width, the rightmost inside column keeps the flat colour; an inside width of 9
  // gives two shaded halves of 4.
  if (Half <= 0 || Inside.height() <= 0) return;
  const QColor Light = LightenColor(Color, SHADE_PERCENT);
  auto Shade = [&](const QRect& Part, const QColor& From, const QColor& To) {
    QLinearGradient Gradient(Part.left(), 0, Part.left() + Part.width(), 0);
    Gradient.setColorAt(0, From);
    Gradient.setColorAt(1, To);
    Canvas.fillRect(Part, Gradient);
  };
  const QRect LeftHalf(Inside.left(), Inside.top(), Half, Inside.height());
  Shade(LeftHalf, Color, Light);
  Shade(LeftHalf.translated(Half, 0), Light, Color);
}

void TUsageChartPainter::PaintCaption(QPainter& Canvas, const QRect& Box, const QString& Caption) {
  if (Box.width() <= 0 || Box.height() <= 0) return;
  // Measured once, on the first caption, so every hour is written in the same size.
  if (FCaptionFontSize == 0) FCaptionFontSize = FitFontSize(Canvas, Caption, Box.size());
  const QFont Saved = Canvas.font();
  QFont Font = Saved;
  Font.setPointSize(FCaptionFontSize);
  Canvas.setFont(Font);
  Canvas.setPen(TextColor);
  Canvas.setBrush(Qt::NoBrush);
  Canvas.drawText(Box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, Caption);
  Canvas.setFont(Saved);
}

void TUsageChartPainter::PaintButtons(QPainter& Canvas, const TUsageChartLayout& L) {
  // The forward button sits at the right edge, level with PlotTop, and the back button lies just
  // left of it. Both rectangles are stored even when a button is hidden, and Click checks the
  // paging conditions again.
  FForwardButton = QRect(L.RightEdge - ButtonSize, L.VerticalMargin / 2, ButtonSize, ButtonSize);
  FBackButton = FForwardButton.translated(-ButtonSize, 0);
  if (CanPageBack(L.PointsPerPage)) TdmMain::Image(QStringLiteral("Common\\back")).paint(&Canvas, FBackButton);
  if (CanPageForward(L.PointsPerPage)) TdmMain::Image(QStringLiteral("Common\\forward")).paint(&Canvas, FForwardButton);
}

}  // namespace GUI
