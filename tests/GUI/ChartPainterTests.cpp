// Chart painters drawn on a QImage: columns at their scaled heights in bytes and bits, on
// linear and logarithmic scales, median gaps, the line graph, grid and time axis, caption
// box and offset label; the tree's block bars; the state switch's cells.

#include "GUI/Charts/HistogramPainter.h"
#include "GUI/Charts/StateSwitch.h"
#include "GUI/Charts/ThroughputGraph.h"
#include "GUI/Lang/Language.h"
#include "GUI/Types/UITypes.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPalette>

using namespace GUI;
using Common::TFlowInfo;

namespace {

const QColor BACK(128, 128, 128), TICK(192, 192, 192), TEXT(255, 255, 255);
const QColor RECV(255, 0, 0), SEND(0, 0, 255), OVERLAP(0, 255, 0);

class ChartPainterTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    Language().LoadFromText({});
  }

  // A chart of one font and colours that differ from each other, with every series set
  // to the given constant.
  THistogramPainter MakeChart(std::uint64_t Recv, std::uint64_t Send) {
    THistogramPainter Chart(QFont(), &FSettings);
    Chart.BackColor = BACK;
    Chart.TickColor = TICK;
    Chart.TextColor = TEXT;
    Chart.RecvColor = RECV;
    Chart.SendColor = SEND;
    Chart.OverlapColor = OVERLAP;
    Chart.ShowOffsetLabel = false;
    TFlowInfo R = TFlowInfo::CreateLarge(), S = TFlowInfo::CreateLarge();
    for (std::size_t I = 0; I < R.Size(); ++I) {
      R.SetItem(I, Recv);
      S.SetItem(I, Send);
    }
    Chart.Load(R, S);
    return Chart;
  }

  // Height giving the plot exactly Slots label rows.
  static int HeightForSlots(const THistogramPainter& Chart, int Slots) {
    const THistogramLayout L = LayoutHistogram(100, 0, Chart.LabelWidth(), Chart.TextHeight(), false);
    return Slots * L.LabelSpacing + L.Top;
  }

  static QImage Paint(const THistogramPainter& Chart, int Width, int Height) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Qt::black);
    Chart.Paint(Image);
    return Image;
  }

  static int CountInColumn(const QImage& Image, int X, const QColor& Color) {
    int N = 0;
    for (int Y = 0; Y < Image.height(); ++Y) N += Image.pixelColor(X, Y) == Color;
    return N;
  }

  // A column of the plot that no dot of a grid line falls on (the dots lie every fourth
  // pixel from x = 0).
  static int ColumnOffTheGrid(const THistogramFrame& F) {
    int X = F.Layout.Right - 1;
    while (X % 4 == 0) --X;
    return X;
  }

  TSettings FSettings;
};

TEST_F(ChartPainterTest, LinearColumnsStandAtTheirScaledHeight) {
  THistogramPainter Chart = MakeChart(37, 0);
  Chart.Multiplier = 1000;
  const int Width = 400, Height = HeightForSlots(Chart, 4);
  const THistogramFrame F = Chart.Frame(QSize(Width, Height));
  ASSERT_EQ(F.Peak, 37u);
  EXPECT_EQ(F.Linear.Step, 10u);
  EXPECT_EQ(F.Linear.Ticks, 4);
  EXPECT_EQ(F.Linear.Top, 40u);

  const QImage Image = Paint(Chart, Width, Height);
  const int X = ColumnOffTheGrid(F);
  const int Expected = F.Layout.Height() * 37 / 40;
  EXPECT_EQ(CountInColumn(Image, X, RECV), Expected);
  EXPECT_EQ(Image.pixelColor(X, F.Layout.Bottom - 1), RECV);
  EXPECT_EQ(Image.pixelColor(X, F.Layout.Bottom - Expected), RECV);
  EXPECT_NE(Image.pixelColor(X, F.Layout.Bottom - Expected - 1), RECV);
  // The topmost grid line is dotted in the tick colour across the plot.
  EXPECT_EQ(Image.pixelColor(0, F.Layout.Top), TICK);
  EXPECT_EQ(Image.pixelColor(4, F.Layout.Top), TICK);
  EXPECT_EQ(Image.pixelColor(2, F.Layout.Top), BACK);
  // Value labels in the text colour stand in the column right of the plot.
  bool Label = false;
  for (int Y = 0; Y < Height; ++Y)
    for (int LX = F.Layout.Right; LX < Width; ++LX) Label = Label || Image.pixelColor(LX, Y) == TEXT;
  EXPECT_TRUE(Label);
}

TEST_F(ChartPainterTest, BytesStandAtTheirChartUnitsAndLabelsReadBackInBytes) {
  THistogramPainter Chart = MakeChart(2048, 0);
  const int Width = 400, Height = HeightForSlots(Chart, 2);
  const THistogramFrame F = Chart.Frame(QSize(Width, Height));
  // 2,048 bytes in two label rows: steps of 2,000 chart units, the first labelled 2,048 bytes.
  ASSERT_EQ(F.Linear.Step, 2000u);
  EXPECT_EQ(Chart.FromChartUnits(F.Linear.Step), 2048u);
  const QImage Image = Paint(Chart, Width, Height);
  const int X = ColumnOffTheGrid(F);
  EXPECT_EQ(CountInColumn(Image, X, RECV), LinearHeight(2000, F.Linear, F.Layout.Height()));
  EXPECT_EQ(CountInColumn(Image, X, RECV), F.Layout.Height() / 2);

  Chart.Multiplier = 1000; // bits: no conversion, the same peak stands higher
  const THistogramFrame Bits = Chart.Frame(QSize(Width, Height));
  EXPECT_EQ(CountInColumn(Paint(Chart, Width, Height), X, RECV), LinearHeight(2048, Bits.Linear, Bits.Layout.Height()));
  EXPECT_EQ(Bits.Linear.Step, 2000u);
  EXPECT_EQ(Chart.FromChartUnits(Bits.Linear.Step), 2000u); // in bits the labels are not converted
}

TEST_F(ChartPainterTest, LogarithmicOneStandsAFifthOfADecadeUp) {
  THistogramPainter Chart = MakeChart(1, 100); // overlap (the smaller) is 1, peak 100: two decades
  Chart.Multiplier = 1000;
  Chart.Logarithmic = true;
  const int Width = 400, Height = HeightForSlots(Chart, 5);
  const THistogramFrame F = Chart.Frame(QSize(Width, Height));
  ASSERT_EQ(F.Log.Decades, 2);
  ASSERT_EQ(F.Log.Height, 5 * F.Layout.LabelSpacing);
  const QImage Image = Paint(Chart, Width, Height);
  const int X = ColumnOffTheGrid(F);
  EXPECT_EQ(CountInColumn(Image, X, OVERLAP), static_cast<int>(std::lround(0.1 * F.Log.Height)));
  // The upload of 100 fills the usable height; grid rows lie a label spacing apart from the bottom.
  EXPECT_EQ(CountInColumn(Image, X, SEND) + CountInColumn(Image, X, OVERLAP), F.Log.Height);
  EXPECT_EQ(Image.pixelColor(0, F.Layout.Bottom - F.Layout.LabelSpacing), TICK);
}

TEST_F(ChartPainterTest, ZeroPeakDrawsNothingButTheBackground) {
  THistogramPainter Chart = MakeChart(0, 0);
  for (bool Log : {false, true}) {
    Chart.Logarithmic = Log;
    const QImage Image = Paint(Chart, 300, 120);
    for (int Y = 0; Y < Image.height(); ++Y)
      for (int X = 0; X < Image.width(); ++X) ASSERT_EQ(Image.pixelColor(X, Y), BACK) << X << "," << Y << " log " << Log;
  }
}

TEST_F(ChartPainterTest, MedianColumnsLeaveAGapBetweenGroups) {
  THistogramPainter Chart = MakeChart(1000, 0);
  Chart.ChartType = htMedianColumns;
  const THistogramFrame F = Chart.Frame(QSize(400, 150));
  const QImage Image = Paint(Chart, 400, 150);
  const int Base = F.Layout.Bottom - 1;
  for (int J = 0; J < 15; ++J)
    EXPECT_EQ(Image.pixelColor(F.Layout.Right - 1 - J, Base) == RECV, J % 5 != 0) << "column " << J;
}

TEST_F(ChartPainterTest, LineGraphDrawsATwoPixelLineThroughTheSamplePoints) {
  THistogramPainter Chart = MakeChart(37, 0);
  Chart.Multiplier = 1000;
  Chart.ChartType = htLineGraph;
  const int Width = 400, Height = HeightForSlots(Chart, 4);
  const THistogramFrame F = Chart.Frame(QSize(Width, Height));
  const QImage Image = Paint(Chart, Width, Height);
  const int X = ColumnOffTheGrid(F) - 4;
  const int Y = F.Layout.Bottom - LinearHeight(37, F.Linear, F.Layout.Height()) - 1;
  EXPECT_EQ(Image.pixelColor(X, Y), RECV);
  EXPECT_EQ(CountInColumn(Image, X, RECV), 2);
  EXPECT_NE(Image.pixelColor(X, F.Layout.Bottom - 1), RECV);
}

TEST_F(ChartPainterTest, TimeAxisDrawsMinuteLinesWithAgeLabels) {
  THistogramPainter Chart = MakeChart(0, 0);
  Chart.ShowTimeAxis = true;
  const int Width = 400, Height = 150;
  const QImage Image = Paint(Chart, Width, Height);
  const int First = Width - 60 - Chart.LabelWidth();
  int Row = 0; // a row of the line where a dot falls
  while (Image.pixelColor(First, Row) != TICK && Row < 4) ++Row;
  ASSERT_LT(Row, 4);
  for (int X = First; X > 0; X -= 60) EXPECT_EQ(Image.pixelColor(X, Row), TICK) << X;
  EXPECT_EQ(Image.pixelColor(First + 1, Row), BACK);
  const int TimeRow = static_cast<int>(std::lround(1.2 * Chart.TextHeight()));
  bool Text = false;
  for (int Y = Height - TimeRow; Y < Height; ++Y)
    for (int X = First + 1; X < First + 60; ++X) Text = Text || Image.pixelColor(X, Y) == TEXT;
  EXPECT_TRUE(Text) << "the age label of the newest minute";
}

TEST_F(ChartPainterTest, CaptionBoxAndOffsetLabel) {
  THistogramPainter Chart = MakeChart(0, 0);
  Chart.Caption = QStringLiteral("firefox");
  QImage Image = Paint(Chart, 300, 120);
  // Box: the text's extent grown by 5 on every side, moved 10 right and down.
  EXPECT_EQ(Image.pixelColor(7, 12), DarkenColor(BACK, 50));
  EXPECT_EQ(Image.pixelColor(12, 5), QColor(160, 160, 164)); // frame
  EXPECT_EQ(Image.pixelColor(5, 12), QColor(160, 160, 164));
  EXPECT_EQ(Image.pixelColor(2, 2), BACK);

  Chart.Caption.clear();
  Chart.ShowOffsetLabel = true;
  Chart.SetViewOffset(3900);
  Image = Paint(Chart, 300, 120);
  bool Text = false;
  for (int Y = 50; Y < 70; ++Y)
    for (int X = 100; X < 200; ++X) Text = Text || Image.pixelColor(X, Y) != BACK;
  EXPECT_TRUE(Text) << "\"1h 5m\" in the middle";
  Chart.SetViewOffset(0);
  Image = Paint(Chart, 300, 120);
  for (int Y = 50; Y < 70; ++Y)
    for (int X = 100; X < 200; ++X) ASSERT_EQ(Image.pixelColor(X, Y), BACK);
}

TEST_F(ChartPainterTest, ViewOffsetPutsOlderSamplesAtTheRightEdge) {
  THistogramPainter Chart = MakeChart(0, 0);
  TFlowInfo R = TFlowInfo::CreateLarge(), S = TFlowInfo::CreateLarge();
  for (std::size_t I = 120; I < R.Size(); ++I) R.SetItem(I, 1000); // quiet for the last two minutes
  Chart.Load(R, S);
  const THistogramFrame F = Chart.Frame(QSize(400, 150));
  EXPECT_EQ(Paint(Chart, 400, 150).pixelColor(F.Layout.Right - 2, F.Layout.Bottom - 1), BACK);
  Chart.SetViewOffset(120);
  EXPECT_EQ(Paint(Chart, 400, 150).pixelColor(F.Layout.Right - 2, F.Layout.Bottom - 1), RECV);
}

TEST_F(ChartPainterTest, HistoryStepsLoadsAndClears) {
  THistogramPainter Chart(QFont(), &FSettings);
  Chart.Step(20, 10);
  Chart.Step(40, 30);
  EXPECT_EQ(Chart.StepCounter(), 2u);
  EXPECT_EQ(Chart.RecvFlow().GetItem(0), 30u);
  EXPECT_EQ(Chart.RecvFlow().GetItem(1), 10u);
  EXPECT_EQ(Chart.SendFlow().GetItem(0), 40u);
  TFlowInfo R = TFlowInfo::CreateLarge(), S = TFlowInfo::CreateLarge();
  R.SetItem(7199, 5);
  Chart.Load(R, S);
  EXPECT_EQ(Chart.StepCounter(), 0u);
  EXPECT_EQ(Chart.RecvFlow().GetItem(0), 0u);
  EXPECT_EQ(Chart.RecvFlow().GetItem(7199), 5u);
  EXPECT_THROW(Chart.Load(R, TFlowInfo::CreateSmall()), Common::EAssertionFailed);
  Chart.FillSample();
  EXPECT_GE(Chart.RecvFlow().GetItem(100), 200000u);
  EXPECT_LT(Chart.RecvFlow().GetItem(100), 220000u);
  EXPECT_GE(Chart.SendFlow().GetItem(7199), 100000u);
  EXPECT_LT(Chart.SendFlow().GetItem(7199), 190000u);
  Chart.Clear();
  EXPECT_EQ(Chart.RecvFlow().GetMax(), 0u);
  EXPECT_GT(Chart.LabelWidth(), Chart.TextHeight());
}

// ---- block bars of the tree's chart cells

class ThroughputGraphTest : public ChartPainterTest {
protected:
  QImage Draw(const TThroughputGraph& Graph, int Width, int Height) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Qt::black);
    Graph.Draw(Image);
    return Image;
  }
  const QColor FRAME{10, 20, 30}, WHITE{255, 255, 255};
};

TEST_F(ThroughputGraphTest, ZeroMaximumDrawsOnlyTheFrame) {
  TFlowInfo R = TFlowInfo::CreateSmall(), S = TFlowInfo::CreateSmall();
  R.SetItem(0, 500);
  TThroughputGraph Graph(R, S);
  Graph.FrameColor = FRAME;
  const QImage Image = Draw(Graph, 30, 20);
  for (int Y = 0; Y < 20; ++Y)
    for (int X = 0; X < 30; ++X) {
      const bool Edge = X == 0 || Y == 0 || X == 29 || Y == 19;
      ASSERT_EQ(Image.pixelColor(X, Y), Edge ? FRAME : WHITE) << X << "," << Y;
    }
}

TEST_F(ThroughputGraphTest, UploadBlocksStandInFrontOfDownloadBlocks) {
  TFlowInfo R = TFlowInfo::CreateSmall(), S = TFlowInfo::CreateSmall();
  R.SetItem(0, 100);
  S.SetItem(0, 50);
  R.SetItem(1, 1000); // above the shared maximum: the bar stops at the top
  TThroughputGraph Graph(R, S);
  Graph.FrameColor = FRAME;
  Graph.RecvColor = RECV;
  Graph.SendColor = SEND;
  Graph.MaxValue = 100;
  const QImage Image = Draw(Graph, 30, 20); // six levels of 3 pixels
  // Newest column: x 25..28; blocks of two rows from row 16-17 upward, 1-row gaps.
  const struct {
    int Row;
    QColor Color;
  } Rows[] = {{18, WHITE}, {17, SEND}, {16, SEND}, {15, WHITE}, {14, SEND}, {11, SEND},
              {9, WHITE}, {8, RECV},  {7, RECV},  {2, RECV},   {1, RECV},  {0, FRAME}};
  for (const auto& R : Rows) EXPECT_EQ(Image.pixelColor(26, R.Row), R.Color) << "row " << R.Row;
  EXPECT_EQ(Image.pixelColor(25, 17), SEND);
  EXPECT_EQ(Image.pixelColor(28, 17), SEND);
  EXPECT_EQ(Image.pixelColor(24, 17), WHITE); // gap between columns
  EXPECT_EQ(Image.pixelColor(22, 1), RECV);   // the clipped column reaches the top block
  EXPECT_EQ(Image.pixelColor(22, 0), FRAME);
  EXPECT_EQ(Image.pixelColor(17, 17), WHITE); // quiet seconds stay empty
}

TEST_F(ThroughputGraphTest, ColumnsStopAtTheLeftEdge) {
  TFlowInfo R = TFlowInfo::CreateSmall(), S = TFlowInfo::CreateSmall();
  for (std::size_t I = 0; I < R.Size(); ++I) R.SetItem(I, 100);
  TThroughputGraph Graph(R, S);
  Graph.FrameColor = FRAME;
  Graph.RecvColor = RECV;
  Graph.MaxValue = 100;
  Graph.ColumnWidth = 4;
  const QImage Image = Draw(Graph, 31, 11);
  // Inner x 1..29: columns 27..29, 23..25, ... and the last one cut to x 1.
  EXPECT_EQ(Image.pixelColor(29, 8), RECV);
  EXPECT_EQ(Image.pixelColor(27, 8), RECV);
  EXPECT_EQ(Image.pixelColor(26, 8), WHITE);
  EXPECT_EQ(Image.pixelColor(2, 8), WHITE);
  EXPECT_EQ(Image.pixelColor(1, 8), RECV);
  EXPECT_EQ(Image.pixelColor(0, 8), FRAME);
}

// ---- state switch

TEST_F(ChartPainterTest, StateSwitchCellsShareTheInnerWidth) {
  const QList<QRect> Cells = TStateSwitchPainter::CellRects(QRect(0, 0, 101, 20), 3);
  ASSERT_EQ(Cells.size(), 3);
  EXPECT_EQ(Cells[0], QRect(2, 2, 32, 16));
  EXPECT_EQ(Cells[1], QRect(34, 2, 32, 16));
  EXPECT_EQ(Cells[2], QRect(66, 2, 33, 16)); // the last reaches the right edge
  EXPECT_TRUE(TStateSwitchPainter::CellRects(QRect(0, 0, 6, 20), 3).isEmpty());
  EXPECT_TRUE(TStateSwitchPainter::CellRects(QRect(0, 0, 100, 20), 0).isEmpty());
}

TEST_F(ChartPainterTest, StateSwitchPaintsTheSelectedCellHighlighted) {
  QPalette Palette;
  Palette.setColor(QPalette::Dark, QColor(1, 1, 1));
  Palette.setColor(QPalette::Highlight, QColor(0, 0, 200));
  Palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  Palette.setColor(QPalette::Base, QColor(250, 250, 250));
  Palette.setColor(QPalette::Text, QColor(0, 0, 0));
  auto PaintOn = [&](int Width, int Index) {
    QImage Image(Width, 24, QImage::Format_RGB32);
    Image.fill(Qt::red);
    QPainter Canvas(&Image);
    TStateSwitchPainter::Paint(Canvas, Image.rect(), {QStringLiteral("Graph"), QStringLiteral("Applications")}, Index,
                               Palette);
    return Image;
  };
  QImage Image = PaintOn(200, 1);
  EXPECT_EQ(Image.pixelColor(0, 0), QColor(1, 1, 1));
  EXPECT_EQ(Image.pixelColor(1, 12), QColor(1, 1, 1));
  EXPECT_EQ(Image.pixelColor(198, 12), QColor(1, 1, 1));
  EXPECT_EQ(Image.pixelColor(3, 3), QColor(250, 250, 250));
  EXPECT_EQ(Image.pixelColor(196, 20), QColor(0, 0, 200));
  Image = PaintOn(200, 0);
  EXPECT_EQ(Image.pixelColor(3, 3), QColor(0, 0, 200));
  EXPECT_EQ(Image.pixelColor(196, 20), QColor(250, 250, 250));
  // Narrower than one pixel per item inside the frame: only the frame.
  Image = PaintOn(5, 0);
  EXPECT_EQ(Image.pixelColor(0, 12), QColor(1, 1, 1));
  EXPECT_EQ(Image.pixelColor(4, 12), QColor(1, 1, 1));
  EXPECT_EQ(Image.pixelColor(2, 12), QColor(Qt::red));
  Image = PaintOn(6, 0);
  EXPECT_EQ(Image.pixelColor(2, 3), QColor(0, 0, 200));
  EXPECT_EQ(Image.pixelColor(3, 3), QColor(250, 250, 250));
}

}  // namespace
