/*
 * Hosts a TTaskbarPainter in a top-level tool window and turns the painter's picture into the
 * window's pixels. Each setter stores into the painter and schedules a repaint. paintEvent renders
 * to an offscreen image and copies it with Source composition, so the translucent background is
 * replaced rather than blended. The mouse handlers drag-resize the window from the grip strip at
 * its inner edge and report the end of a drag through ResizeEnd.
 */
#include "GUI/Taskbar/TaskbarForm.h"

#include "GUI/Types/UITypes.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace GUI {

TfmTaskbar::TfmTaskbar(bool Vertical, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      FChart(Vertical) {
  // The translucent background lets the painter leave areas see-through when Transparent is on.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setMinimumSize(20, 20);
  // Tracking makes mouseMoveEvent run without a pressed button, so the cursor can change over the
  // grip.
  setMouseTracking(true);
  QFont F(QStringLiteral("Sans Serif"));
  F.setPixelSize(15);
  FChart.Font = F;
}

void TfmTaskbar::Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send) {
  FChart.Load(Recv, Send);
  update();
}

void TfmTaskbar::Step(std::uint64_t SendRate, std::uint64_t RecvRate) {
  FChart.Step(SendRate, RecvRate);
  update();
}

void TfmTaskbar::SetTransparent(bool Transparent) {
  FChart.Transparent = Transparent;
  update();
}

void TfmTaskbar::SetChartFont(const QFont& Font) {
  FChart.Font = Font;
  update();
}

QImage TfmTaskbar::Render() {
  // Colours are read from the display settings on every render, so a colour change shows at the
  // next repaint without any setter.
  const TSettings& S = DisplaySettings();
  FChart.RecvColor = S.RecvColor;
  FChart.SendColor = S.SendColor;
  FChart.BackColor = S.BackColor;
  QImage Image(size(), QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  {
    QPainter Canvas(&Image);
    FChart.Paint(Canvas, size());
  }
  // Fully clear pixels would let clicks fall through to what lies below.
  for (int Y = 0; Y < Image.height(); ++Y) {
    // An alpha of 1 out of 255 is practically invisible yet not zero.
    auto* Line = reinterpret_cast<QRgb*>(Image.scanLine(Y));
    for (int X = 0; X < Image.width(); ++X)
      if (qAlpha(Line[X]) == 0) Line[X] = qRgba(0, 0, 0, 1);
  }
  return Image;
}

void TfmTaskbar::paintEvent(QPaintEvent*) {
  const QImage Image = Render();
  QPainter Canvas(this);
  // Source mode writes the image's alpha as it is instead of blending it over the previous
  // contents.
  Canvas.setCompositionMode(QPainter::CompositionMode_Source);
  Canvas.drawImage(0, 0, Image);
}

bool TfmTaskbar::InGrip(const QPoint& Pos) const {
  // The grip is the first ResizeGrip pixels from the left edge, or from the top edge when
  // vertical.
  return Vertical() ? Pos.y() < ResizeGrip : Pos.x() < ResizeGrip;
}

void TfmTaskbar::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton && InGrip(Event->position().toPoint())) {
    FResizing = true;
    FStartGeometry = geometry();
    FStartPos = Event->globalPosition().toPoint();
  }
}

void TfmTaskbar::mouseMoveEvent(QMouseEvent* Event) {
  if (!FResizing) {
    setCursor(InGrip(Event->position().toPoint()) ? (Vertical() ? Qt::SizeVerCursor : Qt::SizeHorCursor)
                                                  : Qt::ArrowCursor);
    return;
  }
  // The inner edge moves; the outer edge stays against the notification area.
  const QPoint Delta = Event->globalPosition().toPoint() - FStartPos;
  QRect G = FStartGeometry;
  // The new top or left is clamped so the window never shrinks below its minimum. For example,
  // with a minimum of 20 and a bottom of 99, the top can reach at most 99-20+1 = 80.
  if (Vertical())
    G.setTop(std::min(G.top() + Delta.y(), G.bottom() - minimumHeight() + 1));
  else
    G.setLeft(std::min(G.left() + Delta.x(), G.right() - minimumWidth() + 1));
  setGeometry(G);
}

void TfmTaskbar::mouseReleaseEvent(QMouseEvent* Event) {
  if (FResizing && Event->button() == Qt::LeftButton) {
    FResizing = false;
    // The element reads the final size only here, not during the drag.
    emit ResizeEnd();
  }
}

void TfmTaskbar::contextMenuEvent(QContextMenuEvent* Event) {
  if (FMenu) FMenu->popup(Event->globalPos());
}

}  // namespace GUI
