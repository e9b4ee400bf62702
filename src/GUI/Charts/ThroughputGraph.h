#pragma once

// Painter of the small segmented bar chart in the tree's "Chart" cells: one column per
// second, newest at the right, each column a stack of 2-pixel blocks with 1-pixel gaps;
// upload blocks are drawn over download blocks. Every row of one device is given the
// device's peak as MaxValue, so all its cells share one scale. UI thread only.

#include "Common/Shaping.h"

#include <QColor>
#include <QRect>

#include <cstdint>

class QPainter;
class QPaintDevice;

namespace GUI {

class TThroughputGraph {
public:
  // The histories are not owned and must outlive the painter.
  TThroughputGraph(const Common::TFlowInfo& RecvFlow, const Common::TFlowInfo& SendFlow);

  std::uint64_t MaxValue = 0; // bytes per second at the top of a column; 0 draws no bars
  int ColumnWidth = 5;        // pixels per second, including the 1-pixel gap
  QColor RecvColor = QColor(0, 0, 255);
  QColor SendColor = QColor(0, 128, 0);
  bool DrawFrame = true;
  QColor FrameColor;                         // the style's button face unless set
  QColor Background = QColor(255, 255, 255); // inside the frame

  // Draws into Rect of the painter's device (a tree cell less its border).
  void Draw(QPainter& Canvas, const QRect& Rect) const;
  void Draw(QPaintDevice& Device) const;

private:
  const Common::TFlowInfo& FRecvFlow;
  const Common::TFlowInfo& FSendFlow;
};

}  // namespace GUI
