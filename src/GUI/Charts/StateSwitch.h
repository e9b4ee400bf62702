#pragma once

// A segmented selector of two or more captions bound to a checkable action: the first
// item stands for unchecked, the second for checked. The captions and their hints are
// string-list properties ("items", "hints") so that the form translation finds them.
// UI thread only.

#include "Common/Exceptions.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

class QAction;
class QPainter;
class QPalette;

namespace GUI {

// An index outside a list: "Invalid item index".
class ERangeError : public Common::Exception {
public:
  using Common::Exception::Exception;
};

// Layout and painting of the switch, apart from the widget.
class TStateSwitchPainter {
public:
  // Equal cells across Client less a 2-pixel border, the last reaching the right edge;
  // none when there are no items or a cell would be 0 pixels wide.
  static QList<QRect> CellRects(const QRect& Client, int ItemCount);
  // A 2-pixel frame in the palette's button shadow, the selected cell in the highlight
  // colours and the others in the window colours, captions centred on one line.
  static void Paint(QPainter& Canvas, const QRect& Client, const QStringList& Items, int ItemIndex,
                    const QPalette& Palette);
};

class TStateSwitch : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QStringList items READ Items WRITE SetItems)
  Q_PROPERTY(QStringList hints READ Hints WRITE SetHints)
  Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex NOTIFY ItemIndexChanged)

public:
  explicit TStateSwitch(QWidget* Parent = nullptr);

  QStringList Items() const { return FItems; }
  void SetItems(const QStringList& Items);
  // Tool tips: one per item, or a single one for the whole switch.
  QStringList Hints() const { return FHints; }
  void SetHints(const QStringList& Hints);

  int ItemIndex() const { return FItemIndex; }
  // The current value does nothing; an index outside the items raises ERangeError.
  void SetItemIndex(int Index);

  // The linked action (not owned): its checked state selects item 1, unchecked item 0;
  // a click on another cell triggers it.
  void SetAction(QAction* Action);
  QAction* Action() const { return FAction; }

  // Cells of the last paint (widget coordinates).
  const QList<QRect>& ItemRects() const { return FItemRects; }

  QSize sizeHint() const override;

signals:
  void ItemIndexChanged(int Index);
  // A press selected another cell.
  void Clicked();

protected:
  bool event(QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  void FollowAction();

  QStringList FItems;
  QStringList FHints;
  int FItemIndex = 0;
  QPointer<QAction> FAction;
  QList<QRect> FItemRects;
};

}  // namespace GUI
