#include "GUI/Charts/ThroughputGraph.h"

#include "GUI/Charts/ChartMath.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace GUI {

TThroughputGraph::TThroughputGraph(const Common::TFlowInfo& RecvFlow, const Common::TFlowInfo& SendFlow)
    : FrameColor(QGuiApplication::palette().color(QPalette::Button)), FRecvFlow(RecvFlow), FSendFlow(SendFlow) {}

void TThroughputGraph::Draw(QPaintDevice& Device) const {
  QPainter Canvas(&Device);
  Draw(Canvas, QRect(0, 0, Device.width(), Device.height()));
}

void TThroughputGraph::Draw(QPainter& Canvas, const QRect& Rect) const {
  if (Rect.width() <= 0 || Rect.height() <= 0) return;
  Canvas.save();
  Canvas.setRenderHint(QPainter::Antialiasing, false);
  if (DrawFrame) {
    Canvas.fillRect(Rect, Background);
    Canvas.setPen(QPen(FrameColor, 1));
    Canvas.setBrush(Qt::NoBrush);
    Canvas.drawRect(Rect.adjusted(0, 0, -1, -1));
  }
  // Edges as in the rest of this painter: Left and Top inclusive, Right and Bottom
  // one past the last pixel.
  const int InnerLeft = Rect.left() + 1;
  const int InnerRight = Rect.left() + Rect.width() - 1;
  const int InnerBottom = Rect.top() + Rect.height() - 1;
  // Each block needs 3 pixels (2 filled and 1 gap) of the height left after the 2 frame pixels; a
  // height of 20 gives 6 levels.
  const int Levels = (Rect.height() - 2) / 3;
  if (MaxValue != 0 && Levels > 0 && ColumnWidth > 0) {
    const std::size_t Count = std::min(FRecvFlow.Size(), FSendFlow.Size());
    for (std::size_t I = 0; I < Count; ++I) {
      // B is one past the column's right pixel and C is its left pixel, clipped at InnerLeft. With
      // left 0, width 100 and ColumnWidth 5, column 0 fills x 95 to 98 and leaves 99 as the gap.
      const int B = InnerRight - static_cast<int>(I) * ColumnWidth;
      const int C = std::max(B - ColumnWidth + 1, InnerLeft);
      if (B <= C) break;
      auto Blocks = [&](std::uint64_t Value, const QColor& Color) {
        const int N = BlockCount(Value, MaxValue, Levels);
        for (int K = 0; K < N; ++K) {
          // Block K covers the two rows just above Y, so blocks rise 3 pixels apart from the
          // bottom edge.
          const int Y = InnerBottom - 1 - 3 * K;
          Canvas.fillRect(QRect(C, Y - 2, B - C, 2), Color);
        }
      };
      Blocks(FRecvFlow.GetItem(I), RecvColor);
      Blocks(FSendFlow.GetItem(I), SendColor);
      // A column clipped at the left edge is the last one that fits.
      if (C <= InnerLeft) break;
    }
  }
  Canvas.restore();
}

}  // namespace GUI
