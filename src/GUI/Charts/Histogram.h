#pragma once

// The two-hour rate history chart as a widget: it holds a THistogramPainter, repaints when
// a property or the data changes, and scrolls the history when dragged with the left
// button (to the right shows older seconds). UI thread only.

#include "GUI/Charts/HistogramPainter.h"

#include <QWidget>

namespace GUI {

class THistogram : public QWidget {
  Q_OBJECT

public:
  explicit THistogram(QWidget* Parent = nullptr);

  // Everything the painter draws; change it through the setters below so the widget repaints.
  const THistogramPainter& Chart() const { return FChart; }

  void SetBackColor(const QColor& Color);
  void SetTickColor(const QColor& Color);
  void SetTextColor(const QColor& Color);
  void SetRecvColor(const QColor& Color);
  void SetSendColor(const QColor& Color);
  void SetChartType(THistogramType Type);
  void SetLogarithmic(bool Logarithmic);
  void SetShowOffsetLabel(bool Show);
  void SetShowTimeAxis(bool Show);
  void SetCaption(const QString& Caption);
  // Set directly by the owner; takes effect at the next paint.
  void SetMultiplier(std::int32_t Multiplier) { FChart.Multiplier = Multiplier; }

  void Clear();
  void Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send);
  // Once a second with the newest rates in bytes per second.
  void Step(std::uint64_t SendRate, std::uint64_t RecvRate);
  void FillSample();

  int ViewOffset() const { return FChart.ViewOffset(); }

protected:
  void changeEvent(QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  THistogramPainter FChart;
  THistogramDrag FDrag;
};

}  // namespace GUI
