/*
 * Wraps a chart painter (FChart) in a widget: each setter and data call hands its value to the
 * painter and schedules a repaint, and paintEvent has the painter draw at the widget's size with
 * the painter's font. The painter is built with the widget's font and given it again whenever the
 * font or language changes. Left-button drags go through THistogramDrag, whose new offset is
 * stored in the painter; resizing clamps that offset again, since a wider view allows less
 * scrolling back.
 */
#include "GUI/Charts/Histogram.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace GUI {

THistogram::THistogram(QWidget* Parent) : QWidget(Parent), FChart(font()) {
  // Tells Qt not to clear the background before paintEvent; the painter is handed the full widget
  // size.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void THistogram::SetBackColor(const QColor& Color) {
  FChart.BackColor = Color;
  update();
}

void THistogram::SetTickColor(const QColor& Color) {
  FChart.TickColor = Color;
  update();
}

void THistogram::SetTextColor(const QColor& Color) {
  FChart.TextColor = Color;
  update();
}

void THistogram::SetRecvColor(const QColor& Color) {
  FChart.RecvColor = Color;
  update();
}

void THistogram::SetSendColor(const QColor& Color) {
  FChart.SendColor = Color;
  update();
}

void THistogram::SetChartType(THistogramType Type) {
  FChart.ChartType = Type;
  update();
}

void THistogram::SetLogarithmic(bool Logarithmic) {
  FChart.Logarithmic = Logarithmic;
  update();
}

void THistogram::SetShowOffsetLabel(bool Show) {
  FChart.ShowOffsetLabel = Show;
  update();
}

void THistogram::SetShowTimeAxis(bool Show) {
  FChart.ShowTimeAxis = Show;
  update();
}

void THistogram::SetCaption(const QString& Caption) {
  FChart.Caption = Caption;
  update();
}

void THistogram::Clear() {
  FChart.Clear();
  update();
}

void THistogram::Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send) {
  FChart.Load(Recv, Send);
  update();
}

void THistogram::Step(std::uint64_t SendRate, std::uint64_t RecvRate) {
  FChart.Step(SendRate, RecvRate);
  update();
}

void THistogram::FillSample() {
  FChart.FillSample();
  update();
}

void THistogram::changeEvent(QEvent* Event) {
  // A new font or language changes the label column; measure again.
  if (Event->type() == QEvent::FontChange || Event->type() == QEvent::LanguageChange) FChart.SetFont(font());
  QWidget::changeEvent(Event);
}

void THistogram::paintEvent(QPaintEvent*) {
  QPainter Canvas(this);
  Canvas.setFont(FChart.Font());
  FChart.Paint(Canvas, size());
}

void THistogram::mousePressEvent(QMouseEvent* Event) {
  // Other buttons keep the default handling.
  if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
  const QPoint P = Event->position().toPoint();
  FDrag.Begin(P.x(), P.y());
  setCursor(Qt::PointingHandCursor);
}

void THistogram::mouseMoveEvent(QMouseEvent* Event) {
  if (!FDrag.Dragging()) return QWidget::mouseMoveEvent(Event);
  const QPoint P = Event->position().toPoint();
  // The time axis is passed as off because it moves only the plot's bottom; VisibleSamples depends
  // on the width and label width alone.
  const int Visible = LayoutHistogram(width(), height(), FChart.LabelWidth(), FChart.TextHeight(), false).VisibleSamples;
  // The receive buffer's size stands for the length of the history.
  const int Offset =
      FDrag.Move(P.x(), P.y(), FChart.ViewOffset(), Visible, static_cast<int>(FChart.RecvFlow().Size()));
  // Repaints only when the clamped offset actually changed, not, for example, while dragging past
  // the oldest history.
  if (Offset != FChart.ViewOffset()) {
    FChart.SetViewOffset(Offset);
    update();
  }
}

void THistogram::resizeEvent(QResizeEvent* Event) {
  // A wider view shows more whole minutes, so it may scroll back less far.
  const int Visible = LayoutHistogram(width(), height(), FChart.LabelWidth(), FChart.TextHeight(), false).VisibleSamples;
  FChart.SetViewOffset(ClampViewOffset(FChart.ViewOffset(), Visible, static_cast<int>(FChart.RecvFlow().Size())));
  QWidget::resizeEvent(Event);
}

void THistogram::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(Event);
  // Ends the drag, so later moves pass to QWidget until the next left press.
  FDrag.End();
  unsetCursor();
}

}  // namespace GUI
