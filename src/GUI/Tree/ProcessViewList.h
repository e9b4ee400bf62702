#pragma once

// The floating graph's list of applications: every process of the ready devices with its
// name, rates and picture, busiest first. Built after each process table merge while the
// floating graph is open; the list model shows it. UI thread only.

#include "GUI/Tree/TreePresentation.h"

#include <QAbstractListModel>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <vector>

namespace GUI {

class TDeviceTreeModel;

struct TProcessViewItem {
  QString Name;               // the process's name as the tree shows it
  std::uint64_t SendRate = 0; // bytes per second, the tree's rate
  std::uint64_t RecvRate = 0;
  TCellImage Image;           // the process's picture in the tree

  friend bool operator==(const TProcessViewItem&, const TProcessViewItem&) = default;
};

// The processes under ready devices in tree order, sorted by the sum of their rates,
// largest first (equal sums keep tree order).
std::vector<TProcessViewItem> BuildProcessViewList(const TDeviceTreeModel& Model,
                                                   const TTreePresentation& Presentation);

class TProcessViewModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum TRole {
    RecvRateRole = Qt::UserRole + 1, // quint64, bytes per second
    SendRateRole,                    // quint64
  };

  // Presentation turns the items' pictures into icons (not owned, must outlive the model).
  explicit TProcessViewModel(const TTreePresentation& Presentation, QObject* Parent = nullptr);

  // Rebuilds the list from every process table merge of Model while active. Model must
  // outlive this model, or Detach first.
  void Attach(TDeviceTreeModel& Model);
  void Detach();
  // Only an open floating graph needs the list: inactive, merges leave it alone.
  void SetActive(bool Active);
  bool Active() const { return FActive; }

  // Takes a new list: rows that kept their content are not reported as changed.
  void SetItems(std::vector<TProcessViewItem> Items);
  // BuildProcessViewList of the attached model, then SetItems (UpdateFloatingGraph).
  void Refresh();
  const std::vector<TProcessViewItem>& Items() const { return FItems; }

  int rowCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

signals:
  // The list was rebuilt (UpdateProcessView of the floating graph).
  void ProcessViewUpdated();

private:
  const TTreePresentation& FPresentation;
  TDeviceTreeModel* FModel = nullptr;
  QMetaObject::Connection FMerged;
  bool FActive = false;
  std::vector<TProcessViewItem> FItems;
};

} // namespace GUI
