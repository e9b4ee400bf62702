/*
 * Builds and serves the floating graph's process list. BuildProcessViewList walks the tree model's
 * devices and sorts their processes by total rate. TProcessViewModel subscribes to
 * ProcessTableMerged through Attach and rebuilds only while active. SetItems compares the new list
 * with the held rows, so views see the smallest set of removals, changes and insertions, followed
 * by ProcessViewUpdated.
 */
#include "GUI/Tree/ProcessViewList.h"

#include "GUI/Model/DeviceTreeModel.h"

#include <algorithm>

namespace GUI {

std::vector<TProcessViewItem> BuildProcessViewList(const TDeviceTreeModel& Model,
                                                   const TTreePresentation& Presentation) {
  std::vector<TProcessViewItem> items;
  for (int row = 0; row < Model.DeviceCount(); ++row) {
    const TTreeNode* device = Model.DeviceNode(row);
    // A device that is not ready is skipped together with all of its children.
    if (device->Device->State() != TDeviceState::dsReady) continue;
    for (const auto& child : device->Children) {
      const TNodeProcess& process = *child->Process;
      items.push_back({process.ToString(), process.SendFlow().GetRate(), process.RecvFlow().GetRate(),
                       Presentation.Image(*child, TDeviceTreeModel::colName)});
    }
  }
  // The sums of two 64-bit rates cannot overflow in practice (bytes per second).
  std::stable_sort(items.begin(), items.end(), [](const TProcessViewItem& a, const TProcessViewItem& b) {
    // The stable sort puts a process with rates 10 + 5 before one with 3 + 3, and equal sums keep
    // tree order.
    return a.RecvRate + a.SendRate > b.RecvRate + b.SendRate;
  });
  return items;
}

TProcessViewModel::TProcessViewModel(const TTreePresentation& Presentation, QObject* Parent)
    : QAbstractListModel(Parent), FPresentation(Presentation) {}

void TProcessViewModel::Attach(TDeviceTreeModel& Model) {
  // Detaching first keeps a second Attach from leaving two connections to merges.
  Detach();
  FModel = &Model;
  FMerged = connect(&Model, &TDeviceTreeModel::ProcessTableMerged, this, [this] {
    if (FActive) Refresh();
  });
}

void TProcessViewModel::Detach() {
  disconnect(FMerged);
  FModel = nullptr;
}

void TProcessViewModel::SetActive(bool Active) {
  FActive = Active;
  // Activating refreshes at once, so the list is current without waiting for the next merge;
  // deactivating keeps the old rows.
  if (Active) Refresh();
}

void TProcessViewModel::Refresh() {
  if (FModel == nullptr) return;
  SetItems(BuildProcessViewList(*FModel, FPresentation));
}

void TProcessViewModel::SetItems(std::vector<TProcessViewItem> Items) {
  const int oldCount = static_cast<int>(FItems.size());
  const int newCount = static_cast<int>(Items.size());
  // The surplus tail is removed first, so the comparison loop below only visits rows that survive.
  if (newCount < oldCount) {
    beginRemoveRows({}, newCount, oldCount - 1);
    FItems.resize(static_cast<std::size_t>(newCount));
    endRemoveRows();
  }
  // Rows present before and after: report each changed run once.
  const int common = std::min(oldCount, newCount);
  int first = -1;
  // The loop runs one step past common, so that a changed run reaching the end is still reported.
  // With old rows [a, b, c] and new rows [a, X, Y], rows 1 to 2 are reported once, at i = 3.
  for (int i = 0; i <= common; ++i) {
    const bool changed = i < common && !(FItems[static_cast<std::size_t>(i)] == Items[static_cast<std::size_t>(i)]);
    if (changed) {
      FItems[static_cast<std::size_t>(i)] = Items[static_cast<std::size_t>(i)];
      if (first < 0) first = i;
    } else if (first >= 0) {
      emit dataChanged(index(first), index(i - 1));
      first = -1;
    }
  }
  if (newCount > oldCount) {
    beginInsertRows({}, oldCount, newCount - 1);
    // New rows are appended inside the insert notification, after the changed runs have been
    // reported.
    for (int i = oldCount; i < newCount; ++i) FItems.push_back(std::move(Items[static_cast<std::size_t>(i)]));
    endInsertRows();
  }
  // Emitted on every call, even when no row changed.
  emit ProcessViewUpdated();
}

int TProcessViewModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

QVariant TProcessViewModel::data(const QModelIndex& Index, int Role) const {
  // Invalid or out-of-range indexes give an empty value.
  if (!Index.isValid() || Index.row() >= static_cast<int>(FItems.size())) return {};
  const TProcessViewItem& item = FItems[static_cast<std::size_t>(Index.row())];
  switch (Role) {
  case Qt::DisplayRole:
    return item.Name;
  case Qt::DecorationRole:
    return FPresentation.Icon(item.Image);
  case RecvRateRole:
    return QVariant::fromValue<quint64>(item.RecvRate);
  case SendRateRole:
    return QVariant::fromValue<quint64>(item.SendRate);
  default:
    return {};
  }
}

} // namespace GUI
