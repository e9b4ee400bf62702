// Rate chart arithmetic: chart units, scales, layout, peak and sample values, the drag
// clamp, age labels and the block counts of the tree's small charts.

#include "GUI/Charts/ChartMath.h"
#include "GUI/Lang/Language.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

using namespace GUI;
using Common::TFlowInfo;

namespace {

class ChartMathTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    Language().LoadFromText({});
  }
};

TFlowInfo FlowOf(std::size_t Size, std::initializer_list<std::uint64_t> Newest) {
  TFlowInfo F(Size);
  std::size_t I = 0;
  for (std::uint64_t V : Newest) F.SetItem(I++, V);
  return F;
}

TEST_F(ChartMathTest, ChartUnitsRescaleEachThousandInBytesOnly) {
  struct TCase {
    std::uint64_t Bytes;
    std::int32_t Multiplier;
    std::uint64_t Units;
  } Cases[] = {
      {0, 1024, 0},           {999, 1024, 999},         {1024, 1024, 1000},
      {2048, 1024, 2000},     {2097152, 1024, 2000000}, {1073741824, 1024, 1000000000},
      {2048, 1000, 2048},     {2097152, 1000, 2097152},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(ToChartUnits(C.Bytes, C.Multiplier), C.Units) << C.Bytes << " at " << C.Multiplier;
    EXPECT_EQ(FromChartUnits(C.Units, C.Multiplier), C.Bytes) << C.Units << " at " << C.Multiplier;
  }
  // Huge values saturate instead of wrapping, and a broken multiplier changes nothing.
  EXPECT_EQ(FromChartUnits(18000000000000000000ull, 1024), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ToChartUnits(5000, 0), 5000u);
}

TEST_F(ChartMathTest, LinearScaleTakesTheSmallestDecimalStepThatCoversThePeak) {
  struct TCase {
    std::uint64_t Peak;
    int Height, Spacing;
    std::uint64_t Step;
    std::int64_t Ticks;
    std::uint64_t Top;
  } Cases[] = {
      {37, 100, 25, 10, 4, 40},         // four label slots
      {40, 100, 25, 10, 4, 40},         // exact multiple: no extra tick
      {41, 100, 25, 20, 3, 60},
      {2000, 100, 50, 1000, 2, 2000},
      {1234567, 150, 15, 200000, 7, 1400000},
      {5, 100, 10, 1, 5, 5},
      {37, 20, 25, 0, 0, 37},           // no room for a label: the peak is the top
      {0, 100, 25, 0, 0, 0},            // zero peak: empty scale
  };
  for (const TCase& C : Cases) {
    const TLinearScale S = LinearScale(C.Peak, C.Height, C.Spacing);
    EXPECT_EQ(S.Step, C.Step) << C.Peak;
    EXPECT_EQ(S.Ticks, C.Ticks) << C.Peak;
    EXPECT_EQ(S.Top, C.Top) << C.Peak;
    EXPECT_DOUBLE_EQ(S.UnitsPerPixel, static_cast<double>(C.Top) / C.Height) << C.Peak;
  }
  const TLinearScale S = LinearScale(37, 100, 25);
  EXPECT_EQ(LinearHeight(40, S, 100), 100);
  EXPECT_EQ(LinearHeight(20, S, 100), 50);
  EXPECT_EQ(LinearHeight(1000, S, 100), 100); // never above the plot
  EXPECT_EQ(LinearHeight(20, LinearScale(0, 100, 25), 100), 0);
}

TEST_F(ChartMathTest, LogarithmicScaleCountsDecadesOfThePeak) {
  const TLogScale S = LogScale(37000, 110, 20); // 4.57 decades → 5; five rows of 20
  EXPECT_EQ(S.Decades, 5);
  EXPECT_EQ(S.Height, 100);
  EXPECT_EQ(LogHeight(0, S, 110), 0);
  EXPECT_EQ(LogHeight(1, S, 110), 4);     // 0.2 decade of 5 decades over 100 pixels
  EXPECT_EQ(LogHeight(100, S, 110), 40);
  EXPECT_EQ(LogHeight(100000, S, 110), 100);
  EXPECT_EQ(LogHeight(10000000000ull, S, 110), 110); // above the peak: stops at the top

  const TLogScale Two = LogScale(100, 100, 10);
  EXPECT_EQ(Two.Decades, 2);
  EXPECT_EQ(LogHeight(1, Two, 100), 10);  // 0.2 decade up
  EXPECT_EQ(LogScale(0, 100, 10).Decades, 0);
  EXPECT_EQ(LogHeight(5, LogScale(1, 100, 10), 100), 0); // under one decade nothing rises
}

TEST_F(ChartMathTest, LayoutLeavesTheLabelColumnAndTimeRow) {
  const THistogramLayout L = LayoutHistogram(400, 200, 70, 13, true);
  EXPECT_EQ(L.LabelSpacing, 20);
  EXPECT_EQ(L.TimeRowHeight, 16);
  EXPECT_EQ(L.Left, -2);
  EXPECT_EQ(L.Top, 4);
  EXPECT_EQ(L.Right, 330);
  EXPECT_EQ(L.Bottom, 184);
  EXPECT_EQ(L.VisibleSamples, 330);
  EXPECT_EQ(LayoutHistogram(400, 200, 70, 13, false).Bottom, 200);
}

TEST_F(ChartMathTest, PeakIsTheLargestVisibleFiveSecondMean) {
  TFlowInfo Recv(40), Send(40);
  Recv.SetItem(10, 500);  // mean 100 in the windows that hold it
  Send.SetItem(20, 1000); // mean 200
  EXPECT_EQ(HistogramPeak(Recv, Send, 0, 30), 200u);
  EXPECT_EQ(HistogramPeak(Recv, Send, 0, 12), 100u);  // upload spike not yet visible
  EXPECT_EQ(HistogramPeak(Recv, Send, 21, 10), 0u);   // scrolled past both
  // Windows that start in the last four entries (36..39 of 40) never count.
  Recv.SetItem(38, 5000);
  EXPECT_EQ(HistogramPeak(Recv, Send, 36, 100), 0u);
  EXPECT_EQ(HistogramPeak(Recv, Send, 35, 100), 1000u);
}

TEST_F(ChartMathTest, ColumnValuesAreFiveSecondMeansOrTheBuffersLastSample) {
  const TFlowInfo F = FlowOf(12, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60});
  EXPECT_EQ(SampleValue(F, 0, false, 0), 15u);
  EXPECT_EQ(SampleValue(F, 7, false, 0), 50u);
  EXPECT_EQ(SampleValue(F, 8, false, 0), 45u);  // too close to the end: the sample itself
  EXPECT_EQ(SampleValue(F, 11, false, 0), 60u);
  EXPECT_EQ(SampleValue(F, 12, false, 0), 0u);
}

TEST_F(ChartMathTest, MedianGroupsKeepTheirSamplesWhileNewOnesArrive) {
  TFlowInfo F(30);
  for (std::uint64_t V = 1; V <= 30; ++V) F.MoveThenSet(V * 10);
  std::uint32_t Counter = 30;
  // Columns 0..4 share one group; the group starts at Counter mod 5.
  for (int J = 0; J < 5; ++J) EXPECT_EQ(SampleValue(F, J, true, Counter), SampleValue(F, 0, true, Counter));
  const std::uint64_t Before = SampleValue(F, 5, true, Counter);
  // Four new seconds: the group's samples move four places older and the group follows.
  for (int I = 0; I < 4; ++I) {
    F.MoveThenSet(999);
    ++Counter;
    EXPECT_EQ(SampleValue(F, 5, true, Counter), Before) << "after " << I + 1 << " steps";
  }
  // The fifth moves every group one column block older.
  F.MoveThenSet(999);
  ++Counter;
  EXPECT_EQ(SampleValue(F, 10, true, Counter), Before);
  // A group that runs past the end averages what is there over five.
  TFlowInfo Short = FlowOf(7, {0, 0, 0, 0, 0, 50, 50});
  EXPECT_EQ(SampleValue(Short, 5, true, 0), 20u);
  EXPECT_EQ(SampleValue(Short, 5, true, 3), 0u); // group at 8 lies beyond the buffer
}

TEST_F(ChartMathTest, DragScrollsIntoHistoryAndStopsAtBothEnds) {
  EXPECT_EQ(MaxViewOffset(330, 7200), 6900);
  EXPECT_EQ(MaxViewOffset(59, 7200), 7200);
  EXPECT_EQ(ClampViewOffset(-5, 330, 7200), 0);
  EXPECT_EQ(ClampViewOffset(7000, 330, 7200), 6900);

  THistogramDrag Drag;
  EXPECT_EQ(Drag.Move(50, 0, 10, 330, 7200), 10); // not dragging: nothing moves
  Drag.Begin(100, 20);
  EXPECT_TRUE(Drag.Dragging());
  EXPECT_EQ(Drag.Move(130, 25, 0, 330, 7200), 30);   // right shows older history
  EXPECT_EQ(Drag.Move(120, 25, 30, 330, 7200), 20);  // left comes back
  EXPECT_EQ(Drag.Move(0, 25, 20, 330, 7200), 0);     // past the live end
  EXPECT_EQ(Drag.Move(9000, 25, 0, 330, 7200), 6900); // past the oldest minute
  Drag.End();
  EXPECT_FALSE(Drag.Dragging());
  EXPECT_EQ(Drag.Move(9999, 0, 6900, 330, 7200), 6900);
}

TEST_F(ChartMathTest, AgeLabels) {
  struct TCase {
    std::int64_t Seconds;
    const char* Text;
  } Cases[] = {{0, "now"}, {59, "now"}, {60, "1m"}, {3599, "59m"}, {3600, "1h 0m"},
               {7260, "2h 1m"}, {86400, "now"}, {86400 + 120, "2m"}};
  for (const TCase& C : Cases) EXPECT_EQ(AgeLabel(C.Seconds), QString::fromUtf8(C.Text)) << C.Seconds;

  Language().LoadFromText(QByteArrayLiteral("[English]\n[German]\nnow = jetzt\nm = Min\nh = Std\n"));
  Language().SetLanguage(QStringLiteral("German"));
  EXPECT_EQ(AgeLabel(30), QStringLiteral("jetzt"));
  EXPECT_EQ(AgeLabel(3900), QStringLiteral("1Std 5Min"));
  Language().LoadFromText({});
}

TEST_F(ChartMathTest, BlockCountsRoundUpAndStayInsideTheBar) {
  EXPECT_EQ(BlockCount(0, 100, 10), 0);
  EXPECT_EQ(BlockCount(1, 100, 10), 1);
  EXPECT_EQ(BlockCount(50, 100, 10), 5);
  EXPECT_EQ(BlockCount(51, 100, 10), 6);
  EXPECT_EQ(BlockCount(100, 100, 10), 10);
  EXPECT_EQ(BlockCount(500, 100, 10), 10);
  EXPECT_EQ(BlockCount(50, 0, 10), 0);
  EXPECT_EQ(BlockCount(50, 100, 0), 0);
}

}  // namespace
