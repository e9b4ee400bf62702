#pragma once

// What a tree view shows of TDeviceTreeModel: siblings in the order of the column the user
// sorted by (kept across merges), rows hidden by the find filter left out.

#include <QSortFilterProxyModel>

namespace GUI {

class TDeviceTreeModel;

class TDeviceTreeProxy : public QSortFilterProxyModel {
  Q_OBJECT
public:
  explicit TDeviceTreeProxy(TDeviceTreeModel* source, QObject* parent = nullptr);

protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
  TDeviceTreeModel* FSource; // not owned
};

} // namespace GUI
