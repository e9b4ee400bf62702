// The usage report's hourly chart drawn on a QImage: paging by whole pages with the
// stored first index clamped, the scale of stacked and side-by-side bars, bar geometry
// and shading, an all-zero day, the caption size measured once, the page buttons, and the
// widget's clicks.

#include "Common/Exceptions.h"
#include "GUI/Charts/UsageChart.h"
#include "GUI/Charts/UsageChartPainter.h"
#include "GUI/Lang/Language.h"
#include "GUI/Types/UITypes.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <cstdlib>

using namespace GUI;

namespace {

const QColor BACK(128, 128, 128), TICK(192, 192, 192), TEXT(255, 255, 255);
const QColor RECV(200, 0, 0), SEND(0, 0, 200);

class UsageChartTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    Language().LoadFromText({});
    FSettings.RecvColor = RECV;
    FSettings.SendColor = SEND;
    FSettings.BackColor = BACK;
    FSettings.TextColor = TEXT;
  }

  TUsageChartPainter MakeChart() {
    TUsageChartPainter Chart(QFont(), &FSettings);
    Chart.TickColor = TICK;
    return Chart;
  }

  static void AddHours(TUsageChartPainter& Chart, int Count, std::uint64_t Send = 0, std::uint64_t Recv = 0) {
    for (int H = 0; H < Count; ++H) Chart.AddPoint(QStringLiteral("%1:00").arg(H, 2, 10, QLatin1Char('0')), Send, Recv);
  }

  // A width with room for exactly Pages points per page.
  static int WidthFor(const TUsageChartPainter& Chart, int Points) {
    const TUsageChartLayout L = Chart.Layout(QSize(1000, 200));
    return L.LabelWidth + 2 * L.SideMargin + Points * TUsageChartPainter::SlotWidth + 20;
  }

  // A height whose plot holds exactly Slots value labels.
  static int HeightFor(const TUsageChartPainter& Chart, int Slots) {
    const TUsageChartLayout L = Chart.Layout(QSize(1000, 0));
    return Slots * L.LabelSpacing + L.VerticalMargin + L.VerticalMargin / 2;
  }

  static QImage Paint(TUsageChartPainter& Chart, const QSize& Size) {
    QImage Image(Size, QImage::Format_RGB32);
    Image.fill(Qt::black);
    Chart.Paint(Image);
    return Image;
  }

  static bool Near(const QColor& A, const QColor& B, int Tolerance = 8) {
    return std::abs(A.red() - B.red()) <= Tolerance && std::abs(A.green() - B.green()) <= Tolerance &&
           std::abs(A.blue() - B.blue()) <= Tolerance;
  }

  // Pixels of Rect that are not the background colour.
  static int Painted(const QImage& Image, const QRect& Rect) {
    int N = 0;
    for (int Y = Rect.top(); Y <= Rect.bottom(); ++Y)
      for (int X = Rect.left(); X <= Rect.right(); ++X) N += Image.pixelColor(X, Y) != BACK;
    return N;
  }

  // Pixels of Rect in the page buttons' blue.
  static int ButtonPixels(const QImage& Image, const QRect& Rect) {
    int N = 0;
    for (int Y = Rect.top(); Y <= Rect.bottom(); ++Y)
      for (int X = Rect.left(); X <= Rect.right(); ++X) N += Near(Image.pixelColor(X, Y), QColor(0x3b, 0x82, 0xc4), 6);
    return N;
  }

  TSettings FSettings;
};

TEST_F(UsageChartTest, PagesByWholePagesAndShowsButtonsOnlyWhereTheyLead) {
  TUsageChartPainter Chart = MakeChart();
  AddHours(Chart, 24, 10, 20);
  const QSize Size(WidthFor(Chart, 10), 160);
  ASSERT_EQ(Chart.Layout(Size).PointsPerPage, 10);

  struct TPage {
    int First, Last;
    bool Back, Forward;
  } const Pages[] = {{0, 9, false, true}, {10, 19, true, true}, {20, 23, true, false}};
  for (const TPage& Page : Pages) {
    const QImage Image = Paint(Chart, Size);
    const auto Range = Chart.VisibleRange(10);
    EXPECT_EQ(Range.First, Page.First);
    EXPECT_EQ(Range.Last, Page.Last);
    // The buttons stand at the top right, the forward one against the right margin.
    const TUsageChartLayout L = Chart.Layout(Size);
    EXPECT_EQ(Chart.ForwardButton(), QRect(L.RightEdge - 16, L.VerticalMargin / 2, 16, 16));
    EXPECT_EQ(Chart.BackButton(), Chart.ForwardButton().translated(-16, 0));
    EXPECT_EQ(ButtonPixels(Image, Chart.BackButton()) > 50, Page.Back) << Page.First;
    EXPECT_EQ(ButtonPixels(Image, Chart.ForwardButton()) > 50, Page.Forward) << Page.First;
    EXPECT_EQ(Chart.Click(Chart.ForwardButton().center(), Size), Page.Forward);
  }
  // Forward stops at the last page; back returns a page at a time.
  EXPECT_EQ(Chart.FirstVisible(), 20);
  EXPECT_FALSE(Chart.Click(QPoint(1, 1), Size));
  EXPECT_TRUE(Chart.Click(Chart.BackButton().center(), Size));
  EXPECT_EQ(Chart.VisibleRange(10).First, 10);
}

TEST_F(UsageChartTest, ClearKeepsTheStoredPageAndClampsItToTheNewDay) {
  TUsageChartPainter Chart = MakeChart();
  AddHours(Chart, 24, 1, 1);
  const QSize Size(WidthFor(Chart, 10), 160);
  Paint(Chart, Size);
  Chart.Click(Chart.ForwardButton().center(), Size);
  Chart.Click(Chart.ForwardButton().center(), Size);
  ASSERT_EQ(Chart.FirstVisible(), 20);

  Chart.Clear();
  AddHours(Chart, 5, 1, 1);
  Paint(Chart, Size);
  struct TStep {
    int Stored, First, Last;
  } const Steps[] = {{20, 4, 4}, {10, 4, 4}, {0, 0, 4}};
  for (const TStep& Step : Steps) {
    EXPECT_EQ(Chart.FirstVisible(), Step.Stored);
    EXPECT_EQ(Chart.VisibleRange(10).First, Step.First);
    EXPECT_EQ(Chart.VisibleRange(10).Last, Step.Last);
    Chart.Click(Chart.BackButton().center(), Size);
    Paint(Chart, Size);
  }
  EXPECT_FALSE(Chart.CanPageBack(10));
}

TEST_F(UsageChartTest, StackedScaleFollowsTheSumAlongsideTheLargerCount) {
  TUsageChartPainter Chart = MakeChart();
  Chart.Multiplier = 1000;
  Chart.AddPoint(QStringLiteral("00:00"), 600, 800);
  Chart.AddPoint(QStringLiteral("01:00"), 1000, 100);
  const QSize Size(400, HeightFor(Chart, 4));
  const TUsageChartLayout L = Chart.Layout(Size);

  // 1,400 in four label rows: steps of 400, top 1,600.
  TLinearScale S = Chart.Scale(L);
  EXPECT_EQ(S.Step, 400u);
  EXPECT_EQ(S.Ticks, 4);
  EXPECT_EQ(S.Top, 1600u);
  QImage Image = Paint(Chart, Size);
  const int Mid = L.FirstSlotX + 2; // inside the frame, where the shading starts from the bar colour
  const int RecvHeight = Chart.BarHeight(800, S), SendHeight = Chart.BarHeight(600, S);
  EXPECT_EQ(RecvHeight, static_cast<int>(std::lround(800.0 * L.PlotHeight() / 1600)));
  // Download from the baseline, upload on top of it, black frames around both.
  EXPECT_TRUE(Near(Image.pixelColor(Mid, L.Baseline - 2), RECV, 60)) << Image.pixelColor(Mid, L.Baseline - 2).name().toStdString();
  EXPECT_TRUE(Near(Image.pixelColor(Mid, L.Baseline - RecvHeight - SendHeight / 2), SEND, 60));
  EXPECT_EQ(Image.pixelColor(Mid, L.Baseline - RecvHeight - SendHeight), QColor(Qt::black));
  EXPECT_EQ(Image.pixelColor(Mid, L.Baseline - RecvHeight - SendHeight - 1), BACK);

  // Side by side the scale follows 1,000: steps of 300, top 1,200.
  Chart.SetMode(ucmAlongside);
  S = Chart.Scale(L);
  EXPECT_EQ(S.Step, 300u);
  EXPECT_EQ(S.Top, 1200u);
  Image = Paint(Chart, Size);
  const int Left = L.FirstSlotX + TUsageChartPainter::SlotWidth; // the second point
  const int Half = TUsageChartPainter::BarWidth / 2;
  const int Y = L.Baseline - 3;
  EXPECT_EQ(Image.pixelColor(Left, Y), QColor(Qt::black));
  EXPECT_TRUE(Near(Image.pixelColor(Left + 2, Y), RECV, 60));
  EXPECT_EQ(Image.pixelColor(Left + Half, Y), QColor(Qt::black));
  EXPECT_TRUE(Near(Image.pixelColor(Left + Half + 2, Y), SEND, 60));
  // The upload bar of 1,000 reaches the height of 1,000 on a scale topped at 1,200.
  EXPECT_EQ(Image.pixelColor(Left + Half + 2, L.Baseline - Chart.BarHeight(1000, S)), QColor(Qt::black));
  EXPECT_EQ(Chart.BarHeight(1000, S), static_cast<int>(std::lround(1000.0 * L.PlotHeight() / 1200)));
}

TEST_F(UsageChartTest, BarsAreShadedFromTheirColourToALighterMiddleAndBack) {
  TUsageChartPainter Chart = MakeChart();
  Chart.Multiplier = 1000;
  Chart.AddPoint(QStringLiteral("00:00"), 0, 1000);
  const QSize Size(400, HeightFor(Chart, 4));
  const QImage Image = Paint(Chart, Size);
  const TUsageChartLayout L = Chart.Layout(Size);
  const int Left = L.FirstSlotX, Y = L.Baseline - 5;
  const int Half = (TUsageChartPainter::BarWidth - 2) / 2;
  const QColor Light = LightenColor(RECV, 50);
  EXPECT_EQ(Light, QColor(227, 127, 127));
  EXPECT_EQ(Image.pixelColor(Left, Y), QColor(Qt::black));
  EXPECT_TRUE(Near(Image.pixelColor(Left + 1, Y), RECV, 16)) << Image.pixelColor(Left + 1, Y).name().toStdString();
  EXPECT_TRUE(Near(Image.pixelColor(Left + Half, Y), Light, 16)) << Image.pixelColor(Left + Half, Y).name().toStdString();
  EXPECT_TRUE(Near(Image.pixelColor(Left + Half + 1, Y), Light, 16));
  EXPECT_TRUE(Near(Image.pixelColor(Left + 2 * Half, Y), RECV, 16)) << Image.pixelColor(Left + 2 * Half, Y).name().toStdString();
  EXPECT_EQ(Image.pixelColor(Left + TUsageChartPainter::BarWidth - 1, Y), QColor(Qt::black));
  // The stacked mode's dotted line runs through the middle of the group up to the plot top.
  int Dots = 0;
  for (int YY = L.PlotTop; YY < L.Baseline - Chart.BarHeight(1000, Chart.Scale(L)); ++YY)
    Dots += Image.pixelColor(Left + TUsageChartPainter::BarWidth / 2, YY) == TICK;
  EXPECT_GT(Dots, 3);
}

TEST_F(UsageChartTest, ADayOfZerosDrawsAxisAndBaselineOnly) {
  TUsageChartPainter Chart = MakeChart();
  AddHours(Chart, 3);
  const QSize Size(400, HeightFor(Chart, 4));
  const QImage Image = Paint(Chart, Size);
  const TUsageChartLayout L = Chart.Layout(Size);
  EXPECT_EQ(Chart.Scale(L).Ticks, 0);
  // The axis and the baseline in the tick colour, two pixels wide.
  EXPECT_EQ(Image.pixelColor(L.AxisX, (L.PlotTop + L.Baseline) / 2), TICK);
  EXPECT_EQ(Image.pixelColor((L.AxisX + L.RightEdge) / 2, L.Baseline), TICK);
  // No grid line crosses the plot, no bar stands on the baseline: left of the first
  // group's dotted line and between the groups the plot is background.
  for (int Y = L.PlotTop + 2; Y < L.Baseline - 2; ++Y) {
    for (int X = L.AxisX + 3; X < L.FirstSlotX + TUsageChartPainter::BarWidth / 2; ++X)
      ASSERT_EQ(Image.pixelColor(X, Y), BACK) << X << "," << Y;
    ASSERT_EQ(Image.pixelColor(L.FirstSlotX + TUsageChartPainter::BarWidth + 5, Y), BACK);
  }
  // No value label in the label column.
  EXPECT_EQ(Painted(Image, QRect(2, 2, L.AxisX - 4, L.Baseline - 4)), 0);
}

TEST_F(UsageChartTest, GridLinesAndLabelsPerTick) {
  TUsageChartPainter Chart = MakeChart();
  Chart.AddPoint(QStringLiteral("00:00"), 0, 2048);
  const QSize Size(400, HeightFor(Chart, 2));
  const QImage Image = Paint(Chart, Size);
  const TUsageChartLayout L = Chart.Layout(Size);
  const TLinearScale S = Chart.Scale(L);
  // A peak of 2,048 bytes in two rows: steps of 2,000 chart units, labelled as 2,048 bytes.
  ASSERT_EQ(S.Ticks, 2);
  EXPECT_EQ(S.Step, 2000u);
  EXPECT_EQ(Chart.FromChartUnits(S.Step), 2048u);
  for (int I = 1; I <= 2; ++I) {
    const int Y = L.PlotTop + static_cast<int>(std::lround(static_cast<double>(L.PlotHeight()) / 2 * (2 - I)));
    int Ticks = 0;
    for (int X = L.AxisX + 2; X < L.RightEdge; ++X) Ticks += Image.pixelColor(X, Y) == TICK;
    EXPECT_GT(Ticks, (L.RightEdge - L.AxisX) / 8) << I;
    EXPECT_GT(Painted(Image, QRect(L.SideMargin, Y - L.TextHeight / 2, L.LabelWidth, L.TextHeight)), 0) << I;
  }
}

TEST_F(UsageChartTest, CaptionSizeIsMeasuredOnTheFirstCaptionAndKept) {
  TUsageChartPainter Chart = MakeChart();
  Chart.AddPoint(QStringLiteral("03:00"), 5, 5);
  EXPECT_EQ(Chart.CaptionFontSize(), 0);
  const QSize Size(400, 160);
  const QImage Image = Paint(Chart, Size);
  const int First = Chart.CaptionFontSize();
  EXPECT_GT(First, 0);
  const TUsageChartLayout L = Chart.Layout(Size);
  const int Widen = TUsageChartPainter::BarWidth / 4;
  const QRect Box(L.FirstSlotX - Widen, L.Baseline + 5, TUsageChartPainter::BarWidth + 2 * Widen, Size.height() - L.Baseline - 5);
  int Text = 0;
  for (int Y = Box.top(); Y <= Box.bottom(); ++Y)
    for (int X = Box.left(); X <= Box.right(); ++X) Text += Image.pixelColor(X, Y) == TEXT;
  EXPECT_GT(Text, 0);

  Chart.Clear();
  Chart.AddPoint(QStringLiteral("a much longer caption than before"), 5, 5);
  Paint(Chart, Size);
  EXPECT_EQ(Chart.CaptionFontSize(), First);
}

TEST_F(UsageChartTest, ModeOutsideItsTwoValuesIsAnInternalError) {
  TUsageChartPainter Chart = MakeChart();
  EXPECT_THROW(Chart.SetMode(2), Common::EAssertionFailed);
  EXPECT_THROW(Chart.SetMode(-1), Common::EAssertionFailed);
  Chart.SetMode(1);
  EXPECT_EQ(Chart.Series().Mode, ucmAlongside);
}

TEST_F(UsageChartTest, WidgetPagesOnClicks) {
  TUsageChart Widget;
  Widget.resize(WidthFor(Widget.Chart(), 4), 150);
  for (int H = 0; H < 10; ++H) Widget.AddPoint(QString::number(H), 1, 2);
  Widget.Changed();
  Widget.grab(); // one paint places the buttons
  ASSERT_EQ(Widget.Chart().Layout(Widget.size()).PointsPerPage, 4);
  QTest::mouseClick(&Widget, Qt::LeftButton, {}, Widget.Chart().ForwardButton().center());
  EXPECT_EQ(Widget.Chart().FirstVisible(), 4);
  QTest::mouseClick(&Widget, Qt::RightButton, {}, Widget.Chart().ForwardButton().center());
  EXPECT_EQ(Widget.Chart().FirstVisible(), 4);
  Widget.SetMode(ucmAlongside);
  EXPECT_EQ(Widget.Mode(), ucmAlongside);
  Widget.Clear();
  EXPECT_EQ(Widget.Chart().Series().Count(), 0);
}

}  // namespace
