/*
 * Wraps the tree model in a sorting, filtering proxy: a row is dropped when its node is marked
 * Filtered, and siblings are ordered by the model's CompareNodes for the sorted column.
 */
#include "GUI/Model/DeviceTreeProxy.h"

#include "GUI/Model/DeviceTreeModel.h"

namespace GUI {

TDeviceTreeProxy::TDeviceTreeProxy(TDeviceTreeModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), FSource(source) {
  setSourceModel(source);
  setDynamicSortFilter(true);
  setRecursiveFilteringEnabled(false);
  // Filtered flags change without a data change, so each FilterChanged re-runs the row filter.
  connect(source, &TDeviceTreeModel::FilterChanged, this, [this] { invalidateRowsFilter(); });
}

bool TDeviceTreeProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const TTreeNode* node = FSource->NodeOf(FSource->index(sourceRow, 0, sourceParent));
  return node == nullptr || !node->Filtered;
}

bool TDeviceTreeProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  return FSource->CompareNodes(FSource->NodeOf(left), FSource->NodeOf(right), left.column()) < 0;
}

} // namespace GUI
