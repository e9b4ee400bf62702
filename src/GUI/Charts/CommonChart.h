#pragma once

// Base of the console's chart painters: the chart colours, the unit multiplier and the
// dotted pen of the grid. Painters draw on any QPaintDevice; widgets only hold one and
// repaint when a property changes.

#include "GUI/Types/UITypes.h"

#include <QColor>
#include <QPen>

#include <cstdint>

namespace GUI {

class TCommonChart {
public:
  virtual ~TCommonChart() = default;

  QColor BackColor = ColorFromRef(8421504);   // chart background, gray
  QColor TickColor = QColor(192, 192, 192);   // grid and time-axis lines, silver
  QColor TextColor = QColor(255, 255, 255);   // value and time labels
  // 1024 when rates are shown in bytes, 1000 when in bits.
  std::int32_t Multiplier = 1024;

  // Sample heights are computed in chart units so that decimal tick steps fall on whole
  // 1024-based units; labels convert back before they are formatted.
  std::uint64_t ToChartUnits(std::uint64_t Value) const;
  std::uint64_t FromChartUnits(std::uint64_t Value) const;

  // One-pixel dotted pen in TickColor: a dot, then a gap of three pixels.
  QPen CreateTickPen() const;
};

}  // namespace GUI
