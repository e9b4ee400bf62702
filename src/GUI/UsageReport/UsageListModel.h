#pragma once

// Unit GUI.UsageReport / lists: the item model of the usage report window's two lists
// (applications and days) over TUsageBaseItem records, and the delegate that draws the
// download and upload bars of the applications' list. UI thread only.

#include "GUI/UsageReport/UsageItems.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

namespace GUI {

class TUsageListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum TKind { Named, Dated };
  // The value and the total row's value of a download or upload cell (applications'
  // list only; both 0 elsewhere).
  enum TRole { BarValueRole = Qt::UserRole + 1, BarTotalRole };

  explicit TUsageListModel(TKind Kind, QObject* Parent = nullptr);

  TKind Kind() const { return FKind; }
  // Replaces the items, in the current sort order when a column was sorted.
  void SetItems(TUsageItems Items);
  void Clear() { SetItems({}); }
  const TUsageItems& Items() const { return FItems; }
  const TUsageBaseItem* Item(int Row) const;
  // The four column captions (translated).
  QStringList Headings() const;
  int SortColumn() const { return FSortColumn; }
  Qt::SortOrder SortOrder() const { return FSortOrder; }

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;

private:
  const TUsageBaseItem* TotalItem() const;

  TKind FKind;
  TUsageItems FItems;
  int FSortColumn = -1;
  Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};

// Draws the bar (BarRect, BarColor) under the text of the cells that carry BarValueRole.
class TUsageBarDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

} // namespace GUI
