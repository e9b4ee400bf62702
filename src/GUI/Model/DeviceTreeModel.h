#pragma once

// The device tree: device nodes at the root, process nodes below them, connection nodes
// below those, each holding its record (TreeData.h, NodeDevice.h), exposed to views as a
// Qt item model. The model merges the service's replies in place: a node keeps its
// address and QModelIndex identity for as long as the service reports its record, so
// expansion, selection and the current index of a view survive every merge. A merge only
// inserts rows, removes rows and reports changed data; the model is never reset.
//
// UI thread only.

#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/RowChanges.h"
#include "GUI/Model/TreeData.h"

#include <QAbstractItemModel>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace GUI {

struct TTreeNode {
  TNodeKind Kind = TNodeKind::Device;
  std::uint64_t Id = 0;       // unique for the model's life; contexts refer to nodes by it
  TTreeNode* Parent = nullptr; // null for device nodes
  int Row = 0;                // index among the parent's children
  bool Expanded = false;      // as the view last reported it
  bool Filtered = false;      // hidden by the find text
  bool HasChildren = false;   // shows an expand button (a process with connections)
  std::unique_ptr<TNodeDevice> Device;         // Kind Device
  std::unique_ptr<TNodeProcess> Process;       // Kind Process
  std::unique_ptr<TNodeConnection> Connection; // Kind Connection
  std::vector<std::unique_ptr<TTreeNode>> Children; // last: freed before the records above

  // The record's name (column 0).
  QString Name() const;
  // The device this node belongs to.
  TNodeDevice* OwningDevice() const;
  // Reading a record of the wrong kind is a programming error (assertion).
  TNodeDevice& DeviceRecord() const;
  TNodeProcess& ProcessRecord() const;
  TNodeConnection& ConnectionRecord() const;
};

class TDeviceTreeModel : public QAbstractItemModel {
  Q_OBJECT
public:
  // Columns as the main window shows them; only their order matters here.
  enum TColumn { colName = 0, colDownload = 1, colUpload = 2, colChart = 3, colPriority = 4, colSession = 5,
                 ColumnCount = 6 };
  enum TRole {
    NodeKindRole = Qt::UserRole + 1, // int: TNodeKind
    NodeIdRole,                      // quint64
    RawValueRole,                    // the number a column sorts by (rates in bytes per second)
    FilteredRole,                    // bool
  };

  explicit TDeviceTreeModel(QObject* parent = nullptr);
  ~TDeviceTreeModel() override;

  // Texts of the columns other than the name; the presentation sets it. Without it those
  // columns are empty. Also what "column text" ordering compares.
  using TColumnText = std::function<QString(const TTreeNode&, int column)>;
  void SetColumnText(TColumnText columnText) { FColumnText = std::move(columnText); }
  QString ColumnText(const TTreeNode& node, int column) const;
  // Pictures, fonts and colours of cells (Qt::DecorationRole, Qt::FontRole,
  // Qt::ForegroundRole); the presentation sets it. Without it cells have none.
  using TCellData = std::function<QVariant(const TTreeNode&, int column, int role)>;
  void SetCellData(TCellData cellData) { FCellData = std::move(cellData); }

  // Column captions, translated when asked; after a language change RetranslateHeader
  // tells the views.
  static QString ColumnCaption(int column);
  void RetranslateHeader();

  // Repaints the given columns of every node that match accepts (a program icon came, a
  // setting that changes texts was switched). One change signal per matching row.
  void RefreshNodes(const std::function<bool(const TTreeNode&)>& match, TColumnSet columns);

  // QAbstractItemModel.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Node access.
  TTreeNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const TTreeNode* node, int column = 0) const;
  TTreeNode* FindNode(std::uint64_t id) const;
  int DeviceCount() const { return static_cast<int>(FRoots.size()); }
  TTreeNode* DeviceNode(int row) const { return FRoots.at(static_cast<std::size_t>(row)).get(); }
  TTreeNode* FindDeviceNode(const TNodeDevice* device) const;

  // Devices. AddDevice appends a root node holding device and repaints it on its Updated.
  TTreeNode* AddDevice(std::unique_ptr<TNodeDevice> device);
  // Frees the node with everything below it; a device node's worker is stopped (queued
  // commands are discarded, no handler of it runs afterwards).
  void RemoveNode(TTreeNode* node);
  // Reconnect: the node gets a new device object; the old one is stopped and freed. The
  // process and connection records below stay and are rebound to the new device.
  void ReplaceDevice(TTreeNode* node, std::unique_ptr<TNodeDevice> device);
  // Repaints a device's row (state or name changed).
  void DeviceChanged(const TNodeDevice* device);

  // The node of a reply's context, if it is still present and of the expected kind;
  // otherwise raises Common::EAbort (the reply is dropped silently).
  TTreeNode* CheckContext(const TCommandContext& context, TNodeKind kind) const;

  // Reply handlers (TReplyCallback), run on the UI thread for XmlGetProcessTable and
  // XmlGetConnections. A reply that does not read leaves the tree as it was and raises.
  void OnProcessTable(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context);
  void OnConnections(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context);
  TReplyCallback ProcessTableHandler();
  TReplyCallback ConnectionsHandler();

  // Posts XmlGetConnections for a process node.
  void RequestConnections(TTreeNode* processNode);
  // Which expanded processes refresh their connections after a merge; a main window asks
  // only for the rows its user can see (with hundreds of expanded programs, a request for
  // each every second would cost more than everything else the console does). Unset:
  // every expanded process.
  using TConnectionsWanted = std::function<bool(const TTreeNode& processNode)>;
  void SetConnectionsWanted(TConnectionsWanted wanted) { FConnectionsWanted = std::move(wanted); }

  // The view reports expansion here. Expanding a process fetches its connections;
  // collapsing a device stops the automatic expansion of a single device for good.
  void SetExpanded(const QModelIndex& index, bool expanded);
  bool UserCollapsed() const { return FCollapsed; }

  // The node whose samples the bottom chart follows (null for none).
  void SetFocusedNode(TTreeNode* node) { FFocusedId = node != nullptr ? node->Id : 0; }
  TTreeNode* FocusedNode() const { return FindNode(FFocusedId); }

  // The find filter: hides process nodes (and their connections) whose names do not
  // contain the text. Device nodes are never hidden.
  void SetFindText(const QString& text);
  const QString& FindText() const { return FFindText; }
  void ApplyFilter(TTreeNode* processNode);

  // Incremental search: the first node in tree order whose name begins with typed.
  TTreeNode* SearchNode(const QString& typed) const;

  // Sibling order for a column: negative, 0 or positive. Nodes of different kinds, a
  // null node and a negative column compare equal.
  int CompareNodes(const TTreeNode* a, const TTreeNode* b, int column) const;

signals:
  // The view should expand this index (a single device after a merge, a process after
  // its connections arrived).
  void ExpandRequested(const QModelIndex& index);
  // The focused node has new newest samples (the bottom chart steps).
  void FocusedNodeStepped(GUI::TTreeNode* node);
  // A process table was merged for this device (the floating graph's list refreshes).
  void ProcessTableMerged(GUI::TTreeNode* deviceNode);
  // Hidden states changed; a filtering proxy re-evaluates its rows.
  void FilterChanged();

private:
  std::unique_ptr<TTreeNode> NewNode(TNodeKind kind, TTreeNode* parent);
  void Register(TTreeNode* node);
  void Unregister(TTreeNode* node);
  std::vector<std::unique_ptr<TTreeNode>>& SiblingsOf(TTreeNode* parent);
  // Removes the children of parent whose flags are set, contiguous runs at a time.
  void RemoveMarked(TTreeNode* parent, const std::vector<bool>& marked);
  void Renumber(std::vector<std::unique_ptr<TTreeNode>>& nodes, std::size_t from);
  // Sums the process flows into the device; true when the device's peak rate changed
  // (the chart cells of all its rows then change scale).
  bool SumDeviceFlows(TTreeNode* deviceNode);
  // One change signal per row, over the changed columns' span.
  void EmitRowChanged(const TTreeNode* node, TColumnSet columns);
  // The chart cells of every row below the device that draws bars.
  void EmitScaleChanged(const TTreeNode* deviceNode, const std::vector<const TTreeNode*>& alreadyRepainted);
  void ApplyFilterFlag(TTreeNode* node, bool filtered);

  std::vector<std::unique_ptr<TTreeNode>> FRoots;
  std::unordered_map<std::uint64_t, TTreeNode*> FNodes; // every live node by id
  std::uint64_t FNextId = 1;
  std::uint64_t FFocusedId = 0;
  bool FCollapsed = false;
  QString FFindText;
  TColumnText FColumnText;
  TConnectionsWanted FConnectionsWanted;
  TCellData FCellData;
};

} // namespace GUI
