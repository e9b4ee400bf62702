/*
 * A segmented selector: a static painter splits the client into equal cells and paints the frame
 * and the cells. The widget maps presses and tool tips to cells through FItemRects, which is
 * recomputed on SetItems, on each resize and after each paint. Every change of selection goes
 * through SetItemIndex, which emits ItemIndexChanged. A linked action stays in step in both
 * directions: a click triggers it, and its toggled signal comes back through FollowAction.
 */
#include "GUI/Charts/StateSwitch.h"

#include <QAction>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

namespace GUI {

// Width is rounded down and the last cell takes the leftover pixels. With a 104-pixel client the
// inner width is 100, and 3 items give cells spanning 2 to 34, 35 to 67 and 68 to 101.
QList<QRect> TStateSwitchPainter::CellRects(const QRect& Client, int ItemCount) {
  QList<QRect> Cells;
  const QRect Inner = Client.adjusted(2, 2, -2, -2);
  if (ItemCount <= 0 || Inner.width() <= 0 || Inner.height() <= 0) return Cells;
  const int Width = Inner.width() / ItemCount;
  if (Width == 0) return Cells;
  for (int I = 0; I < ItemCount; ++I) {
    const int Left = Inner.left() + I * Width;
    const int Right = I == ItemCount - 1 ? Inner.right() : Left + Width - 1;
    Cells << QRect(QPoint(Left, Inner.top()), QPoint(Right, Inner.bottom()));
  }
  return Cells;
}

// Each frame strip is 2 pixels thick on the client's edges. An ItemIndex outside the cells
// highlights none of them.
void TStateSwitchPainter::Paint(QPainter& Canvas, const QRect& Client, const QStringList& Items, int ItemIndex,
                                const QPalette& Palette) {
  Canvas.save();
  const QColor Shadow = Palette.color(QPalette::Dark);
  // The 2-pixel frame along the client's edges.
  Canvas.fillRect(QRect(Client.left(), Client.top(), Client.width(), 2), Shadow);
  Canvas.fillRect(QRect(Client.left(), Client.bottom() - 1, Client.width(), 2), Shadow);
  Canvas.fillRect(QRect(Client.left(), Client.top(), 2, Client.height()), Shadow);
  Canvas.fillRect(QRect(Client.right() - 1, Client.top(), 2, Client.height()), Shadow);
  const QList<QRect> Cells = CellRects(Client, static_cast<int>(Items.size()));
  for (int I = 0; I < Cells.size(); ++I) {
    const bool Selected = I == ItemIndex;
    Canvas.fillRect(Cells[I], Palette.color(Selected ? QPalette::Highlight : QPalette::Base));
    Canvas.setPen(Palette.color(Selected ? QPalette::HighlightedText : QPalette::Text));
    Canvas.drawText(Cells[I], Qt::AlignCenter | Qt::TextSingleLine, Items[I]);
  }
  Canvas.restore();
}

TStateSwitch::TStateSwitch(QWidget* Parent) : QWidget(Parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

void TStateSwitch::SetItems(const QStringList& Items) {
  FItems = Items;
  // The index is reset directly, without a signal, when the new list is too short for it.
  if (FItemIndex >= FItems.size()) FItemIndex = 0;
  FItemRects = TStateSwitchPainter::CellRects(rect(), static_cast<int>(FItems.size()));
  update();
}

void TStateSwitch::SetHints(const QStringList& Hints) {
  FHints = Hints;
  // A single hint becomes the whole widget's tool tip. With several hints the widget tool tip is
  // cleared, and event shows one hint per cell.
  setToolTip(FHints.size() == 1 ? FHints.front() : QString());
}

void TStateSwitch::SetItemIndex(int Index) {
  // This check comes before the range check, so setting index 0 on an empty list returns quietly.
  if (Index == FItemIndex) return;
  if (Index < 0 || Index >= FItems.size()) throw ERangeError("Invalid item index");
  FItemIndex = Index;
  update();
  emit ItemIndexChanged(Index);
}

void TStateSwitch::SetAction(QAction* Action) {
  // Every connection from the old action to this widget is removed. FAction is a QPointer, so it
  // becomes null if the action is destroyed.
  if (FAction) disconnect(FAction, nullptr, this, nullptr);
  FAction = Action;
  if (!FAction) return;
  connect(FAction, &QAction::changed, this, &TStateSwitch::FollowAction);
  connect(FAction, &QAction::toggled, this, &TStateSwitch::FollowAction);
  FollowAction();
}

void TStateSwitch::FollowAction() {
  if (!FAction) return;
  const int Index = FAction->isChecked() ? 1 : 0;
  // A checked action needs a second item; with fewer items the index stays as it is, but the
  // enabled state is still copied.
  if (Index < FItems.size()) SetItemIndex(Index);
  setEnabled(FAction->isEnabled());
}

QSize TStateSwitch::sizeHint() const {
  int Width = 0;
  for (const QString& Item : FItems) Width = std::max(Width, fontMetrics().horizontalAdvance(Item));
  // Each cell gets the widest caption plus one text height of padding, and 4 pixels are added for
  // the border. Two items at 50 pixels with a text height of 16 give 136 by 28.
  return {static_cast<int>(FItems.size()) * (Width + fontMetrics().height()) + 4, fontMetrics().height() * 3 / 2 + 4};
}

bool TStateSwitch::event(QEvent* Event) {
  if (Event->type() == QEvent::ToolTip && FHints.size() > 1) {
    auto* Help = static_cast<QHelpEvent*>(Event);
    for (int I = 0; I < FItemRects.size(); ++I)
      if (FItemRects[I].contains(Help->pos()) && I < FHints.size() && !FHints[I].isEmpty()) {
        // The tip is bound to the cell's rectangle, so it closes when the mouse leaves that cell.
        QToolTip::showText(Help->globalPos(), FHints[I], this, FItemRects[I]);
        return true;
      }
    // Over a gap or a cell without a hint, any open tip is hidden and the event is still reported
    // as handled.
    QToolTip::hideText();
    Event->ignore();
    return true;
  }
  return QWidget::event(Event);
}

void TStateSwitch::paintEvent(QPaintEvent*) {
  QPainter Canvas(this);
  TStateSwitchPainter::Paint(Canvas, rect(), FItems, FItemIndex, palette());
  // The rectangles are recomputed after painting, so ItemRects always matches the last paint.
  FItemRects = TStateSwitchPainter::CellRects(rect(), static_cast<int>(FItems.size()));
}

void TStateSwitch::resizeEvent(QResizeEvent* Event) {
  FItemRects = TStateSwitchPainter::CellRects(rect(), static_cast<int>(FItems.size()));
  QWidget::resizeEvent(Event);
}

void TStateSwitch::mousePressEvent(QMouseEvent* Event) {
  // Only left presses on a cell other than the selected one do anything; a left press elsewhere is
  // swallowed.
  if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
  for (int I = 0; I < FItemRects.size(); ++I) {
    if (!FItemRects[I].contains(Event->position().toPoint()) || I == FItemIndex) continue;
    // ItemIndexChanged is emitted before Clicked. When the action's toggled state then calls
    // FollowAction, the index already matches and nothing more changes.
    SetItemIndex(I);
    emit Clicked();
    // A checkable action toggles and reports back the index it stands for.
    if (FAction) FAction->trigger();
    update();
    return;
  }
}

}  // namespace GUI
