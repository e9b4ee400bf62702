#pragma once

// The usage report's hourly chart as a widget: it holds a TUsageChartPainter, repaints
// when its points or mode change, and pages with the back and forward buttons. The
// report window's context menu ("Stacked", "Alongside") calls SetMode. UI thread only.

#include "GUI/Charts/UsageChartPainter.h"

#include <QWidget>

namespace GUI {

class TUsageChart : public QWidget {
  Q_OBJECT

public:
  explicit TUsageChart(QWidget* Parent = nullptr);

  const TUsageChartPainter& Chart() const { return FChart; }

  // A point per hour: add them all, then call Changed (or Clear first).
  void AddPoint(const QString& Caption, std::uint64_t SendBytes, std::uint64_t RecvBytes);
  void Changed() { update(); }
  void Clear();
  TUsageChartMode Mode() const { return FChart.Mode(); }
  void SetMode(int Mode);
  // Colours from the display settings (download, upload, background, text), and the unit
  // multiplier (1024 for bytes, 1000 for bits).
  void SetColors(const QColor& Recv, const QColor& Send, const QColor& Back, const QColor& Text);
  void SetMultiplier(std::int32_t Multiplier);

protected:
  void changeEvent(QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;

private:
  TUsageChartPainter FChart;
};

}  // namespace GUI
