#include "GUI/Charts/CommonChart.h"

#include "GUI/Charts/ChartMath.h"

namespace GUI {

std::uint64_t TCommonChart::ToChartUnits(std::uint64_t Value) const { return GUI::ToChartUnits(Value, Multiplier); }

std::uint64_t TCommonChart::FromChartUnits(std::uint64_t Value) const { return GUI::FromChartUnits(Value, Multiplier); }

QPen TCommonChart::CreateTickPen() const {
  QPen Pen(TickColor, 1, Qt::CustomDashLine, Qt::FlatCap);
  // Qt cannot draw a zero-length dash; a one-pixel dot every four pixels looks the same.
  Pen.setDashPattern({1, 3});
  return Pen;
}

}  // namespace GUI
