#pragma once

// The taskbar speed display's window: frameless, always on top, kept out of the task list,
// with a translucent background when "Transparent" is on. Every pixel it paints keeps at
// least a trace of alpha so that the whole window still receives the mouse. The user
// resizes it at its inner edge only (left on a horizontal panel, top on a vertical one).
// UI thread only.

#include "GUI/Taskbar/TaskbarPainter.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>



namespace GUI {

class TfmTaskbar : public QWidget {
  Q_OBJECT

public:
  static constexpr int ResizeGrip = 10; // pixels from the inner edge

  explicit TfmTaskbar(bool Vertical, QWidget* Parent = nullptr);

  bool Vertical() const { return FChart.Vertical(); }
  const TTaskbarPainter& Chart() const { return FChart; }

  void Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send);
  void Step(std::uint64_t SendRate, std::uint64_t RecvRate);
  void SetTransparent(bool Transparent);
  void SetChartFont(const QFont& Font);
  // The main window's tray menu, shown at the cursor on a right click (not owned).
  void SetContextMenu(QMenu* Menu) { FMenu = Menu; }

  // The picture of the window as it is shown (the display colours taken first).
  QImage Render();

signals:
  // The user finished resizing the window.
  void ResizeEnd();

protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

private:
  bool InGrip(const QPoint& Pos) const;

  TTaskbarPainter FChart;
  QPointer<QMenu> FMenu;
  bool FResizing = false;
  QRect FStartGeometry;
  QPoint FStartPos;
};

}  // namespace GUI
