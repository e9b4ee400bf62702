/*
 * Sets up the main device tree as a QTreeView over a sorting proxy of TDeviceTreeModel, with
 * TTreeDelegate painting the cells. The model stores expansion and focus by source index, so the
 * view maps every index through FProxy in both directions. Selection changes and current-row
 * changes both pass through KeepOneLevel, so all selected rows stay on the current row's tree
 * level. Right clicks and typed search are handled here so that they select and focus whole rows.
 */
#include "GUI/Tree/DeviceTreeView.h"

#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Model/DeviceTreeProxy.h"
#include "GUI/Tree/TreeDelegate.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace GUI {

namespace {

// Indexed by model column; DesignWidth guards the index.
constexpr int DESIGN_WIDTHS[TDeviceTreeModel::ColumnCount] = {160, 56, 56, 80, 64, 64};
constexpr int HEADER_HEIGHT = 21;
constexpr int MIN_COLUMN_WIDTH = 8;
constexpr int MAX_COLUMN_WIDTH = 8000;
// Average character width of the design font; wider fonts widen the columns alike.
constexpr double DESIGN_CHAR_WIDTH = 5.0;

// Counts ancestors: a top-level row is level 0 and its child is level 1.
int Level(QModelIndex index) {
  int level = 0;
  for (index = index.parent(); index.isValid(); index = index.parent()) ++level;
  return level;
}

} // namespace

TDeviceTreeView::TDeviceTreeView(TDeviceTreeModel& Model, const TSettings& Settings, QWidget* Parent)
    : QTreeView(Parent), FModel(Model), FProxy(new TDeviceTreeProxy(&Model, this)),
      FDelegate(new TTreeDelegate(Model, Settings, this)) {
  setObjectName(QStringLiteral("stMainView"));
  setModel(FProxy);
  setItemDelegate(FDelegate);
  const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize);
  setIconSize(QSize(icon, icon));
  setUniformRowHeights(true);
  setRootIsDecorated(true);
  setItemsExpandable(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::CustomContextMenu);

  QHeaderView* head = header();
  head->setMinimumHeight(HEADER_HEIGHT);
  head->setMinimumSectionSize(MIN_COLUMN_WIDTH);
  head->setMaximumSectionSize(MAX_COLUMN_WIDTH);
  head->setSectionsMovable(true);
  head->setSectionResizeMode(QHeaderView::Interactive);
  head->setStretchLastSection(false);
  head->setSortIndicatorShown(true);
  // A font with an average character width of 7 gives a scale of 1.4, so the 160-pixel name column
  // becomes 224. Narrower fonts never shrink the columns below their design widths.
  const double scale = std::max(1.0, fontMetrics().averageCharWidth() / DESIGN_CHAR_WIDTH);
  // The design widths are for a smaller font: a rate column must still hold its control
  // picture beside a rate such as "999.9 KB/s", the priority and size columns their usual text.
  const QFontMetrics metrics = fontMetrics();
  // Twice the focus frame margin plus 8 pixels of slack, added to each text width measured below.
  const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
  const int rateWidth = metrics.horizontalAdvance(QStringLiteral("999.9 KB/s")) + icon + padding;
  const int sizeWidth = metrics.horizontalAdvance(QStringLiteral("999.9 MB")) + padding;
  for (int column = 0; column < TDeviceTreeModel::ColumnCount; ++column) {
    int width = static_cast<int>(std::lround(DesignWidth(column) * scale));
    // Rate columns are at least as wide as the sample rate plus its icon, and the priority and
    // session columns as wide as a sample size.
    if (column == TDeviceTreeModel::colDownload || column == TDeviceTreeModel::colUpload) width = std::max(width, rateWidth);
    if (column == TDeviceTreeModel::colPriority || column == TDeviceTreeModel::colSession) width = std::max(width, sizeWidth);
    head->resizeSection(column, width);
  }
  // No column is sorted until the user clicks one.
  head->setSortIndicator(-1, Qt::AscendingOrder);
  setSortingEnabled(true);

  // Expansion is stored by source index, because proxy indexes change whenever sorting or
  // filtering moves rows.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    FModel.SetExpanded(FProxy->mapToSource(index), true);
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    FModel.SetExpanded(FProxy->mapToSource(index), false);
  });
  // Requests from the model arrive as source indexes and are mapped to the proxy before expanding.
  connect(&FModel, &TDeviceTreeModel::ExpandRequested, this,
          [this](const QModelIndex& source) { expand(FProxy->mapFromSource(source)); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnCurrentChanged(current); });
  // Any selection change, such as a shift-click range, is pruned back to one level.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { KeepOneLevel(); });
}

TDeviceTreeView::~TDeviceTreeView() {
  // The model outlives the view: it must not report to a view that is going.
  FModel.disconnect(this);
}

int TDeviceTreeView::DesignWidth(int Column) {
  // An out-of-range column gives 0.
  if (Column < 0 || Column >= TDeviceTreeModel::ColumnCount) return 0;
  return DESIGN_WIDTHS[Column];
}

TTreeNode* TDeviceTreeView::NodeAt(const QModelIndex& Index) const { return FDelegate->NodeOf(Index); }

QModelIndex TDeviceTreeView::IndexOfNode(const TTreeNode* Node, int Column) const {
  return FProxy->mapFromSource(FModel.IndexOf(Node, Column));
}

TTreeNode* TDeviceTreeView::FocusedNode() const { return NodeAt(currentIndex()); }

std::vector<TTreeNode*> TDeviceTreeView::SelectedNodes() const {
  // Rows whose index has no node are dropped. The rest are ordered by the top of their on-screen
  // rectangle.
  QModelIndexList rows = selectionModel()->selectedRows();
  // Shown order: by position on the screen, which is the walk order of the view.
  std::vector<std::pair<QModelIndex, TTreeNode*>> found;
  for (const QModelIndex& row : rows)
    if (TTreeNode* node = NodeAt(row)) found.emplace_back(row, node);
  std::sort(found.begin(), found.end(), [this](const auto& a, const auto& b) {
    return visualRect(a.first).top() < visualRect(b.first).top();
  });
  std::vector<TTreeNode*> nodes;
  nodes.reserve(found.size());
  for (const auto& entry : found) nodes.push_back(entry.second);
  return nodes;
}

void TDeviceTreeView::FocusNode(const TTreeNode* Node) {
  const QModelIndex index = IndexOfNode(Node);
  if (!index.isValid()) return;
  // Every ancestor is expanded before the row is selected and scrolled to.
  for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) expand(parent);
  // ClearAndSelect with Rows makes the node the current and only selected row. The current-row
  // change then reaches OnCurrentChanged.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

void TDeviceTreeView::OnCurrentChanged(const QModelIndex& Current) {
  // The selection is pruned before the model and the listeners learn of the new focus.
  KeepOneLevel();
  TTreeNode* node = NodeAt(Current);
  FModel.SetFocusedNode(node);
  emit FocusedNodeChanged(node);
}

void TDeviceTreeView::KeepOneLevel() {
  // The Deselect below raises selectionChanged, which calls this method again; the flag stops that
  // second pass.
  if (FPruning) return;
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  const int level = Level(current);
  QItemSelection other;
  for (const QModelIndex& row : selectionModel()->selectedRows())
    if (Level(row) != level) other.select(row, row.siblingAtColumn(FProxy->columnCount(row.parent()) - 1));
  if (other.isEmpty()) return;
  FPruning = true;
  selectionModel()->select(other, QItemSelectionModel::Deselect);
  FPruning = false;
}

void TDeviceTreeView::mousePressEvent(QMouseEvent* Event) {
  // A right click on an unselected row makes it the only selection. On a row that is already
  // selected, it only moves the current index, so the existing selection stays whole. The event is
  // accepted and not passed on, so the base class neither changes the selection nor starts a drag.
  if (Event->button() == Qt::RightButton) {
    const QModelIndex index = indexAt(Event->position().toPoint());
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), index.parent()))
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else if (index.isValid())
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    Event->accept();
    return;
  }
  QTreeView::mousePressEvent(Event);
}

void TDeviceTreeView::keyboardSearch(const QString& Search) {
  // An empty search text resets the typed prefix.
  if (Search.isEmpty()) {
    FTyped.clear();
    return;
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // A pause longer than the application's keyboard input interval starts a new prefix. Typing "f"
  // then "i" in quick succession searches for "fi".
  if (now - FLastKeyTime > QApplication::keyboardInputInterval()) FTyped.clear();
  FLastKeyTime = now;
  FTyped += Search;
  // When no node matches, the focus stays where it is.
  if (const TTreeNode* node = FModel.SearchNode(FTyped)) FocusNode(node);
}

} // namespace GUI
