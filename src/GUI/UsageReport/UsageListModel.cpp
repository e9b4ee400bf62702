/*
 * Implements the table model over the owned usage records and the delegate that draws the bars.
 * SetItems swaps in a whole new list inside a model reset and reapplies the last column chosen
 * through sort(), so fresh replies keep the user's order. data() serves text, alignment, a bold
 * font for the total row, icons for the applications' list and the two bar roles; the delegate
 * reads those roles to size its bar before the standard cell painting. sort() maps persistent
 * indexes by item pointer, so the selection and current row follow their items across a reorder.
 */
#include "GUI/UsageReport/UsageListModel.h"

#include "GUI/DataModule/DataModule.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <QFont>
#include <QPainter>

namespace GUI {

TUsageListModel::TUsageListModel(TKind Kind, QObject* Parent) : QAbstractTableModel(Parent), FKind(Kind) {}

// Sorting inside the reset means views never see the new rows in reply order; FSortColumn stays -1
// until sort() accepts a column, so until then the reply's order is kept.
void TUsageListModel::SetItems(TUsageItems Items) {
  beginResetModel();
  FItems = std::move(Items);
  if (FSortColumn >= 0) SortItems(FItems, FSortColumn, FSortOrder == Qt::AscendingOrder);
  endResetModel();
}

// Any row outside the list, including the -1 of an invalid index, gives null, so callers may pass
// currentIndex().row() unchecked.
const TUsageBaseItem* TUsageListModel::Item(int Row) const {
  if (Row < 0 || Row >= static_cast<int>(FItems.size())) return nullptr;
  return FItems[static_cast<std::size_t>(Row)].get();
}

// Linear scan for the first record flagged as total; null for the dated list and for an
// applications' reply that listed none.
const TUsageBaseItem* TUsageListModel::TotalItem() const {
  for (const auto& Item : FItems)
    if (Item->IsTotal()) return Item.get();
  return nullptr;
}

QStringList TUsageListModel::Headings() const {
  return {FKind == Named ? Translate(QStringLiteral("Name")) : Translate(QStringLiteral("Date")),
          Translate(QStringLiteral("Downloaded")), Translate(QStringLiteral("Uploaded")),
          Translate(QStringLiteral("Total"))};
}

int TUsageListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

int TUsageListModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 4; }

QVariant TUsageListModel::data(const QModelIndex& Index, int Role) const {
  const TUsageBaseItem* Item = Index.isValid() ? TUsageListModel::Item(Index.row()) : nullptr;
  if (Item == nullptr) return {};
  const int Column = Index.column();
  switch (Role) {
  case Qt::DisplayRole:
    if (Column == ucName) return Item->GetText();
    // ColumnBytes picks received, sent or their sum for columns 1 to 3; the size text comes from
    // the display settings.
    return DisplaySettings().FormatSize(ColumnBytes(*Item, Column), 0);
  case Qt::TextAlignmentRole:
    if (Column == ucName) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  case Qt::FontRole:
    if (Item->IsTotal()) {
      QFont Bold;
      Bold.setBold(true);
      return Bold;
    }
    return {};
  case Qt::DecorationRole: {
    if (Column != ucName || FKind != Named) return {};
    // The cast relies on a Named model being filled only with TUsageNamedItem records.
    const auto* Named = static_cast<const TUsageNamedItem*>(Item);
    if (Named->FIsTotal) return TdmMain::Image(QStringLiteral("sum"));
    return TdmMain::Image(Named->IsService() ? QStringLiteral("gear") : QStringLiteral("console"));
  }
  // Both bar roles give an invalid value on the dated list, on the total row and in the name and
  // total columns, so the delegate draws no bar there; otherwise the cell's bytes and the total
  // row's bytes of the same column, e.g. 250 of 1000 downloaded gives a bar a quarter of the
  // cell's inner width.
  case BarValueRole:
  case BarTotalRole: {
    if (FKind != Named || Item->IsTotal() || (Column != ucDownloaded && Column != ucUploaded)) return {};
    if (Role == BarValueRole) return QVariant::fromValue<qulonglong>(ColumnBytes(*Item, Column));
    const TUsageBaseItem* Total = TotalItem();
    // With no total row the total is reported as 0.
    return QVariant::fromValue<qulonglong>(Total == nullptr ? 0 : ColumnBytes(*Total, Column));
  }
  default: return {};
  }
}

QVariant TUsageListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 || Section > 3) return {};
  if (Role == Qt::DisplayRole) return Headings().at(Section);
  if (Role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Section == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

// Columns outside 0 to 3 are ignored, so the header's initial indicator of -1 never sorts and
// FSortColumn stays unset.
void TUsageListModel::sort(int Column, Qt::SortOrder Order) {
  if (Column < 0 || Column > 3) return;
  FSortColumn = Column;
  FSortOrder = Order;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Rows move in the sort, so each persistent index (selection, current row) is first turned into
  // the record it points at; the records keep their addresses because only the unique_ptrs are
  // reordered.
  const QModelIndexList Before = persistentIndexList();
  std::vector<const TUsageBaseItem*> Items;
  for (const QModelIndex& Index : Before) Items.push_back(Item(Index.row()));
  SortItems(FItems, Column, Order == Qt::AscendingOrder);
  QModelIndexList After;
  // Each saved record is looked up again by pointer to find its new row, keeping the index's
  // column; a record no longer present maps to an invalid index.
  for (std::size_t I = 0; I < Items.size(); ++I) {
    int Row = -1;
    for (std::size_t R = 0; R < FItems.size(); ++R)
      if (FItems[R].get() == Items[I]) Row = static_cast<int>(R);
    After.append(Row < 0 ? QModelIndex() : index(Row, Before[static_cast<qsizetype>(I)].column()));
  }
  changePersistentIndexList(Before, After);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TUsageBarDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const QVariant Value = Index.data(TUsageListModel::BarValueRole);
  if (Value.isValid()) {
    const QRect Bar = BarRect(Option.rect, Value.toULongLong(), Index.data(TUsageListModel::BarTotalRole).toULongLong());
    if (!Bar.isEmpty()) {
      // A base colour with lightness under 128 counts as a dark style and selects the darkened bar
      // fill.
      const bool Dark = Option.palette.color(QPalette::Base).lightness() < 128;
      const QColor& Series =
          Index.column() == ucDownloaded ? DisplaySettings().RecvColor : DisplaySettings().SendColor;
      Painter->save();
      Painter->setRenderHint(QPainter::Antialiasing, true);
      Painter->setPen(QColor(192, 192, 192)); // silver
      Painter->setBrush(BarColor(Series, Dark));
      // The half-pixel inset keeps the antialiased one-pixel outline inside the bar's rectangle.
      Painter->drawRoundedRect(QRectF(Bar).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
      Painter->restore();
    }
  }
  // The standard painting runs after the bar, so the size text is drawn over it.
  QStyledItemDelegate::paint(Painter, Option, Index);
}

} // namespace GUI
