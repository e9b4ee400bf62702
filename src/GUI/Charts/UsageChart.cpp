/*
 * Forwards points, mode and colours to the painter and repaints. Font changes reach the painter
 * through changeEvent, and left presses go to the painter's Click, which pages when a button is
 * hit.
 */
#include "GUI/Charts/UsageChart.h"

#include <QMouseEvent>
#include <QPainter>

namespace GUI {

TUsageChart::TUsageChart(QWidget* Parent) : QWidget(Parent), FChart(font()) {
  // The painter fills the whole client, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TUsageChart::AddPoint(const QString& Caption, std::uint64_t SendBytes, std::uint64_t RecvBytes) {
  // There is no repaint here; the caller adds a whole batch and then calls Changed.
  FChart.AddPoint(Caption, SendBytes, RecvBytes);
}

void TUsageChart::Clear() {
  FChart.Clear();
  update();
}

void TUsageChart::SetMode(int Mode) {
  FChart.SetMode(Mode);
  update();
}

void TUsageChart::SetColors(const QColor& Recv, const QColor& Send, const QColor& Back, const QColor& Text) {
  FChart.RecvColor = Recv;
  FChart.SendColor = Send;
  FChart.BackColor = Back;
  FChart.TextColor = Text;
  update();
}

void TUsageChart::SetMultiplier(std::int32_t Multiplier) {
  FChart.Multiplier = Multiplier;
  update();
}

void TUsageChart::changeEvent(QEvent* Event) {
  if (Event->type() == QEvent::FontChange) FChart.SetFont(font());
  QWidget::changeEvent(Event);
}

void TUsageChart::paintEvent(QPaintEvent*) {
  QPainter Canvas(this);
  FChart.Paint(Canvas, size());
}

void TUsageChart::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
  // The painter hit-tests the button rectangles from its last paint, so a press before any paint
  // finds none.
  if (FChart.Click(Event->position().toPoint(), size())) update();
}

}  // namespace GUI
