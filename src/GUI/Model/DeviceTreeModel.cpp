/*
 * Keeps the device, process and connection tree behind a Qt item view and merges device replies
 * into it. Each node is owned by a unique_ptr in FRoots or in its parent's Children, and knows its
 * Parent and its Row among its siblings, which every index and signal relies on. FNodes maps each
 * node's Id to the node, so a reply whose context names an Id finds its node again or learns,
 * through CheckContext, that the node has gone. A process table or connection reply is read in
 * full first, then matched by identity or hash: kept rows are updated in place, rows the reply
 * lacks are removed in runs, and new records are appended in one insertion. After a process merge
 * the device's flows are summed again, and chart cells are repainted when the device's peak
 * changes; filtering, type-ahead search and sort comparison work on the same tree.
 */
#include "GUI/Model/DeviceTreeModel.h"

#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Types/NaturalCompare.h"
#include "GUI/Lang/Translate.h"

#include <unordered_set>

namespace GUI {

namespace {

// Unit name that this file's QL_ASSERT checks report under.
const char* const kDeviceTreeModelUnit = "GUI.TreeData";

// Three-way comparison using only operator<: Compare3(3, 5) is -1, Compare3(5, 3) is 1, equal
// values give 0.
template <class T>
int Compare3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The value the chart column shows and sorts by, the larger of the two means: a receive mean of 10
// and a send mean of 40 gives 40.
std::uint64_t ChartValue(const Common::TFlowInfo& recv, const Common::TFlowInfo& send) {
  return std::max(recv.GetMean(), send.GetMean());
}

// Visits the element children of the reader's cursor in order, with the cursor on each.
// The reader's public way to the i-th child counts from the first one, so a list of n
// items would cost n*n/2 steps (two million for 2,000 processes, most of a merge's time);
// this walks the siblings once. The cursor is the reader's protected state, reached here
// through a pointer to member formed in a derived class, which the language allows.
class TChildWalker : private Common::TCommandReader {
public:
  // Never instantiated; the private base exists only so that the protected cursor can be named in
  // ForEachChild.
  TChildWalker() = delete;
  template <class TVisit>
  static void ForEachChild(Common::TCommandReader& reader, TVisit visit) {
    // Names FCurrent through the derived class, which yields a pointer to the base member; applied
    // to any TCommandReader object, it reads and writes that object's cursor.
    pugi::xml_node Common::TXMLBaseIO::*const cursor = &TChildWalker::FCurrent;
    const pugi::xml_node parent = reader.*cursor;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
      // Text, comment and other non-element nodes are not visited.
      if (child.type() != pugi::node_element) continue;
      reader.*cursor = child;
      visit();
    }
    // Puts the cursor back on the parent, so the caller continues from where it entered.
    reader.*cursor = parent;
  }
};

// Reads the repeated element `name` at root: one record per child, made by make and
// filled by its Read. Everything is read before the tree changes.
template <class TRecord, class TMake>
std::vector<std::unique_ptr<TRecord>> ReadRecords(Common::TCommandReader& reader, const char* name, TMake make) {
  std::vector<std::unique_ptr<TRecord>> records;
  // Starting from the root makes the lookup of name independent of where an earlier read left the
  // cursor.
  reader.GoRoot();
  reader.EnterNode(name);
  TChildWalker::ForEachChild(reader, [&] {
    std::unique_ptr<TRecord> record = make();
    record->Read(reader);
    records.push_back(std::move(record));
  });
  // Leaves the reader at the root for whatever reads it next; the caller receives ownership of
  // every record.
  reader.GoRoot();
  return records;
}

} // namespace

// The display name of any kind of node comes from its record's ToString; a kind outside the switch
// gives an empty text.
QString TTreeNode::Name() const {
  switch (Kind) {
  case TNodeKind::Device:
    return Device->ToString();
  case TNodeKind::Process:
    return Process->ToString();
  case TNodeKind::Connection:
    return Connection->ToString();
  }
  return {};
}

// Climbs to the top-level node, whose Device is the record; for a device node this is its own
// record. Only AddDevice creates nodes without a parent, so the top is always a device node.
TNodeDevice* TTreeNode::OwningDevice() const {
  const TTreeNode* node = this;
  while (node->Parent != nullptr) node = node->Parent;
  return node->Device.get();
}

// The assertion checks both the kind and that the record pointer is set; ProcessRecord and
// ConnectionRecord follow the same rule.
TNodeDevice& TTreeNode::DeviceRecord() const {
  QL_ASSERT(kDeviceTreeModelUnit, Kind == TNodeKind::Device && Device);
  return *Device;
}

TNodeProcess& TTreeNode::ProcessRecord() const {
  QL_ASSERT(kDeviceTreeModelUnit, Kind == TNodeKind::Process && Process);
  return *Process;
}

TNodeConnection& TTreeNode::ConnectionRecord() const {
  QL_ASSERT(kDeviceTreeModelUnit, Kind == TNodeKind::Connection && Connection);
  return *Connection;
}

TDeviceTreeModel::TDeviceTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

TDeviceTreeModel::~TDeviceTreeModel() {
  // Devices first, one by one: each stops its worker before anything it refers to goes.
  while (!FRoots.empty()) FRoots.pop_back();
}

// The name column always comes from the node itself; every other column comes from the FColumnText
// callback, and is empty while no callback is set.
QString TDeviceTreeModel::ColumnText(const TTreeNode& node, int column) const {
  if (column == colName) return node.Name();
  return FColumnText ? FColumnText(node, column) : QString();
}

// --- QAbstractItemModel -----------------------------------------------------------------

QModelIndex TDeviceTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // Rejects negative or out-of-range positions. Only column 0 can be a parent, which is Qt's tree
  // convention, and the internal pointer is the node itself.
  if (row < 0 || column < 0 || column >= ColumnCount) return {};
  if (parent.isValid() && parent.column() != 0) return {};
  TTreeNode* parentNode = NodeOf(parent);
  const auto& siblings = parentNode != nullptr ? parentNode->Children : FRoots;
  if (static_cast<std::size_t>(row) >= siblings.size()) return {};
  return createIndex(row, column, siblings[static_cast<std::size_t>(row)].get());
}

// Relies on the parent's stored Row, so Row must be renumbered after every removal, or the view
// would be given a wrong parent row.
QModelIndex TDeviceTreeModel::parent(const QModelIndex& child) const {
  const TTreeNode* node = NodeOf(child);
  if (node == nullptr || node->Parent == nullptr) return {};
  return createIndex(node->Parent->Row, 0, node->Parent);
}

int TDeviceTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(FRoots.size());
  // Cells outside column 0 have no rows below them.
  if (parent.column() != 0) return 0;
  return static_cast<int>(NodeOf(parent)->Children.size());
}

int TDeviceTreeModel::columnCount(const QModelIndex&) const { return ColumnCount; }

bool TDeviceTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return !FRoots.empty();
  if (parent.column() != 0) return false;
  const TTreeNode* node = NodeOf(parent);
  // HasChildren keeps the expand button of a connected process visible before its connections have
  // been fetched; expanding it then reaches SetExpanded, which requests them.
  return !node->Children.empty() || node->HasChildren;
}

// Answers display, decoration, font and foreground roles through the callbacks, and the custom
// roles directly from the node.
QVariant TDeviceTreeModel::data(const QModelIndex& index, int role) const {
  const TTreeNode* node = NodeOf(index);
  if (node == nullptr) return {};
  switch (role) {
  case Qt::DisplayRole:
    return ColumnText(*node, index.column());
  case Qt::DecorationRole:
  case Qt::FontRole:
  case Qt::ForegroundRole:
    return FCellData ? FCellData(*node, index.column(), role) : QVariant();
  case NodeKindRole:
    return static_cast<int>(node->Kind);
  case NodeIdRole:
    return QVariant::fromValue<quint64>(node->Id);
  case FilteredRole:
    return node->Filtered;
  // Raw numbers for sorting and painting rather than text. flows stays null for a device row,
  // which is why the session column has no value there.
  case RawValueRole: {
    const Common::TFlowInfo* recv = nullptr;
    const Common::TFlowInfo* send = nullptr;
    const TFlowHoldingClass* flows = nullptr;
    if (node->Kind == TNodeKind::Device) {
      recv = &node->Device->RecvFlow();
      send = &node->Device->SendFlow();
    } else {
      flows = node->Kind == TNodeKind::Process ? static_cast<const TFlowHoldingClass*>(node->Process.get())
                                               : node->Connection.get();
      recv = &flows->RecvFlow();
      send = &flows->SendFlow();
    }
    switch (index.column()) {
    case colDownload:
      return QVariant::fromValue<quint64>(recv->GetRate());
    case colUpload:
      return QVariant::fromValue<quint64>(send->GetRate());
    case colChart:
      return QVariant::fromValue<quint64>(ChartValue(*recv, *send));
    case colPriority:
      // Priority exists only for processes; other kinds return an empty value.
      if (node->Kind == TNodeKind::Process) return static_cast<int>(node->Process->Priority());
      return {};
    case colSession:
      if (flows != nullptr) return QVariant::fromValue<qint64>(flows->TotalBytes());
      return {};
    default:
      return {};
    }
  }
  default:
    return {};
  }
}

// Translated again on every call, so RetranslateHeader only needs to tell the views.
QString TDeviceTreeModel::ColumnCaption(int column) {
  switch (column) {
  case colName: return Translate("Name");
  case colDownload: return Translate("Download");
  case colUpload: return Translate("Upload");
  case colChart: return Translate("Chart");
  case colPriority: return Translate("Priority");
  case colSession: return Translate("Session");
  default: return {};
  }
}

QVariant TDeviceTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display captions; vertical headers and other roles are empty.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return ColumnCaption(section);
}

// Makes views ask headerData again for every column and so pick up the current language.
void TDeviceTreeModel::RetranslateHeader() { emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1); }

// Depth-first over the whole tree, giving each matching node one dataChanged for the given
// columns; children are visited even when their parent does not match. An empty column set does
// nothing.
void TDeviceTreeModel::RefreshNodes(const std::function<bool(const TTreeNode&)>& match, TColumnSet columns) {
  if (columns == 0) return;
  std::function<void(const std::vector<std::unique_ptr<TTreeNode>>&)> walk =
      [&](const std::vector<std::unique_ptr<TTreeNode>>& nodes) {
        for (const auto& node : nodes) {
          if (match(*node)) EmitRowChanged(node.get(), columns);
          walk(node->Children);
        }
      };
  walk(FRoots);
}

// One signal spanning the lowest to the highest set column. Bits for columns 1 and 3 report
// columns 1 to 3, so column 2 is included.
void TDeviceTreeModel::EmitRowChanged(const TTreeNode* node, TColumnSet columns) {
  if (columns == 0) return;
  int first = 0;
  while ((columns & ColumnBit(first)) == 0) ++first;
  int last = ColumnCount - 1;
  while ((columns & ColumnBit(last)) == 0) --last;
  emit dataChanged(IndexOf(node, first), IndexOf(node, last));
}

// --- Nodes -------------------------------------------------------------------------------

TTreeNode* TDeviceTreeModel::NodeOf(const QModelIndex& index) const {
  // Indexes of another model, and invalid ones, give null; the internal pointer is the node stored
  // by createIndex.
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<TTreeNode*>(index.internalPointer());
}

// A null node gives the invalid index, which Qt treats as the invisible root: the parent index for
// top-level rows.
QModelIndex TDeviceTreeModel::IndexOf(const TTreeNode* node, int column) const {
  if (node == nullptr) return {};
  return createIndex(node->Row, column, const_cast<TTreeNode*>(node));
}

// Null once the node has been unregistered; this is how a late reply for a removed node is
// detected.
TTreeNode* TDeviceTreeModel::FindNode(std::uint64_t id) const {
  const auto it = FNodes.find(id);
  return it == FNodes.end() ? nullptr : it->second;
}

// Linear search over the top-level nodes, comparing record pointers.
TTreeNode* TDeviceTreeModel::FindDeviceNode(const TNodeDevice* device) const {
  for (const auto& root : FRoots)
    if (root->Device.get() == device) return root.get();
  return nullptr;
}

// Each new node takes the next Id, so a pending reply that carries an older Id cannot be matched
// to it. The caller still has to set Row, place the node and Register it.
std::unique_ptr<TTreeNode> TDeviceTreeModel::NewNode(TNodeKind kind, TTreeNode* parent) {
  auto node = std::make_unique<TTreeNode>();
  node->Kind = kind;
  node->Id = FNextId++;
  node->Parent = parent;
  return node;
}

// emplace leaves an existing entry for the same Id untouched.
void TDeviceTreeModel::Register(TTreeNode* node) { FNodes.emplace(node->Id, node); }

// Removes the entire subtree from FNodes, so replies for any descendant stop finding their node
// too.
void TDeviceTreeModel::Unregister(TTreeNode* node) {
  for (auto& child : node->Children) Unregister(child.get());
  FNodes.erase(node->Id);
}

// A null parent means the top level, FRoots.
std::vector<std::unique_ptr<TTreeNode>>& TDeviceTreeModel::SiblingsOf(TTreeNode* parent) {
  return parent != nullptr ? parent->Children : FRoots;
}

// Rows before from keep their numbers; every later entry gets its index as its Row.
void TDeviceTreeModel::Renumber(std::vector<std::unique_ptr<TTreeNode>>& nodes, std::size_t from) {
  for (std::size_t i = from; i < nodes.size(); ++i) nodes[i]->Row = static_cast<int>(i);
}

// Appends a device as the last top-level row. The connection captures the record pointer rather
// than the node, so DeviceChanged finds the row by search, and the this context drops the
// connection when the model goes.
TTreeNode* TDeviceTreeModel::AddDevice(std::unique_ptr<TNodeDevice> device) {
  QL_ASSERT(kDeviceTreeModelUnit, device != nullptr);
  auto node = NewNode(TNodeKind::Device, nullptr);
  node->Device = std::move(device);
  node->Row = static_cast<int>(FRoots.size());
  TTreeNode* result = node.get();
  const TNodeDevice* record = result->Device.get();
  connect(result->Device.get(), &TNodeDevice::Updated, this, [this, record] { DeviceChanged(record); });
  // The begin/end bracket around push_back is what Qt requires of an insertion; Register comes
  // after the node is in place.
  beginInsertRows({}, result->Row, result->Row);
  FRoots.push_back(std::move(node));
  Register(result);
  endInsertRows();
  return result;
}

// Removes a node and its subtree. Ownership is taken out of the sibling list first, so the node
// stays alive until the view has been told; it is destroyed only after endRemoveRows.
void TDeviceTreeModel::RemoveNode(TTreeNode* node) {
  if (node == nullptr) return;
  auto& siblings = SiblingsOf(node->Parent);
  const int row = node->Row;
  beginRemoveRows(IndexOf(node->Parent), row, row);
  // Unregistering first means that a reply arriving during the removal cannot reach the nodes that
  // are going.
  Unregister(node);
  std::unique_ptr<TTreeNode> owned = std::move(siblings[static_cast<std::size_t>(row)]);
  siblings.erase(siblings.begin() + row);
  Renumber(siblings, static_cast<std::size_t>(row));
  endRemoveRows();
  if (owned->Kind == TNodeKind::Device) {
    // Its worker stops here; a hand-over it requested is cancelled, not waited for.
    owned->Device->disconnect(this);
  }
  owned.reset();
}

// Swaps the record while keeping the node's Id, Row, children and expansion. Processes are pointed
// at the new record, the old record's signals are cut before it is destroyed, and the whole row is
// reported at the end.
void TDeviceTreeModel::ReplaceDevice(TTreeNode* node, std::unique_ptr<TNodeDevice> device) {
  QL_ASSERT(kDeviceTreeModelUnit, node != nullptr && node->Kind == TNodeKind::Device && device != nullptr);
  std::unique_ptr<TNodeDevice> old = std::move(node->Device);
  old->disconnect(this);
  node->Device = std::move(device);
  for (auto& process : node->Children) process->Process->SetNodeDevice(node->Device.get());
  const TNodeDevice* record = node->Device.get();
  connect(node->Device.get(), &TNodeDevice::Updated, this, [this, record] { DeviceChanged(record); });
  old.reset();
  DeviceChanged(record);
}

// Reports every column of the device's row; a device that is no longer in the tree is ignored.
void TDeviceTreeModel::DeviceChanged(const TNodeDevice* device) {
  const TTreeNode* node = FindDeviceNode(device);
  if (node == nullptr) return;
  emit dataChanged(IndexOf(node, 0), IndexOf(node, ColumnCount - 1));
}

// Throws EAbort when the reply's context does not name a node, when the node is gone, or when it
// is of another kind, for example a process removed while its connections request was pending.
TTreeNode* TDeviceTreeModel::CheckContext(const TCommandContext& context, TNodeKind kind) const {
  if (context.DataKind != TContextKind::Node) throw Common::EAbort();
  TTreeNode* node = FindNode(context.NodeId);
  if (node == nullptr || node->Kind != kind) throw Common::EAbort();
  return node;
}

// --- Merges ------------------------------------------------------------------------------

void TDeviceTreeModel::RemoveMarked(TTreeNode* parent, const std::vector<bool>& marked) {
  // marked is indexed by row of parent's children and must be as long as that list.
  auto& children = SiblingsOf(parent);
  const QModelIndex parentIndex = IndexOf(parent);
  // From the end, one contiguous run per removal, so earlier rows keep their numbers.
  int end = static_cast<int>(marked.size()) - 1;
  while (end >= 0) {
    if (!marked[static_cast<std::size_t>(end)]) {
      --end;
      continue;
    }
    int first = end;
    while (first > 0 && marked[static_cast<std::size_t>(first - 1)]) --first;
    beginRemoveRows(parentIndex, first, end);
    // Unregistering comes before erase; erase destroys the nodes together with their subtrees.
    for (int i = first; i <= end; ++i) Unregister(children[static_cast<std::size_t>(i)].get());
    children.erase(children.begin() + first, children.begin() + end + 1);
    Renumber(children, static_cast<std::size_t>(first));
    endRemoveRows();
    end = first - 1;
  }
}

// Merges a process table reply into the device's children; it aborts through CheckContext if the
// device node is gone.
void TDeviceTreeModel::OnProcessTable(TNodeDevice& device, Common::TCommandReader& reader,
                                      const TCommandContext& context) {
  TTreeNode* deviceNode = CheckContext(context, TNodeKind::Device);
  QL_ASSERT(kDeviceTreeModelUnit, deviceNode->Device.get() == &device);
  std::vector<std::unique_ptr<TNodeProcess>> records =
      ReadRecords<TNodeProcess>(reader, "process", [&device] { return std::make_unique<TNodeProcess>(&device); });

  // The first record of each identity, by identity; later ones of the same identity are
  // never added (a child with that identity exists by then).
  std::unordered_map<TProcessIdentity, std::size_t, TProcessIdentityHash> byIdentity;
  byIdentity.reserve(records.size());
  std::vector<bool> skip(records.size(), false);
  // skip starts true for repeated identities: identities A, B, A give F, F, T.
  for (std::size_t i = 0; i < records.size(); ++i) skip[i] = !byIdentity.emplace(records[i]->Identity(), i).second;

  // Update in place; what the reply no longer holds is marked.
  // Each kept row remembers which of its cells the update changes; they are reported
  // once the device's sums (and so the scale of every chart cell) are known.
  auto& children = deviceNode->Children;
  std::vector<bool> marked(children.size(), false);
  std::unordered_map<const TTreeNode*, TColumnSet> changes;
  for (std::size_t i = 0; i < children.size(); ++i) {
    TNodeProcess& existing = *children[i]->Process;
    const auto found = byIdentity.find(existing.Identity());
    if (found == byIdentity.end()) {
      marked[i] = true;
      continue;
    }
    // ProcessChanges runs before Update because Update consumes fresh. Marking the record as skip
    // keeps it from being added a second time.
    TNodeProcess& fresh = *records[found->second];
    const TColumnSet columns = ProcessChanges(existing, fresh);
    existing.Update(std::move(fresh));
    // Changes are keyed by node rather than by row, because RemoveMarked renumbers rows before
    // they are reported.
    if (columns != 0) changes.emplace(children[i].get(), columns);
    skip[found->second] = true;
  }
  // Removal comes first, so new rows are appended after the remaining ones.
  RemoveMarked(deviceNode, marked);

  // Additions, in reply order, filtered at once.
  std::vector<std::unique_ptr<TTreeNode>> added;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (skip[i]) continue;
    auto node = NewNode(TNodeKind::Process, deviceNode);
    node->Process = std::move(records[i]);
    // A new process is hidden at once when it does not match the current find text.
    node->Filtered = !MatchesFindText(node->Process->ToString(), FFindText);
    added.push_back(std::move(node));
  }
  if (!added.empty()) {
    const int first = static_cast<int>(children.size());
    // All new rows go in one insertion at the end; Row is set before Register.
    beginInsertRows(IndexOf(deviceNode), first, first + static_cast<int>(added.size()) - 1);
    for (auto& node : added) {
      node->Row = static_cast<int>(children.size());
      Register(node.get());
      children.push_back(std::move(node));
    }
    endInsertRows();
  }
  // Frees the records that were moved from or skipped; the tree now owns the rest.
  records.clear();

  // A focused process is signalled before the sums change; the focused device is signalled only
  // after SumDeviceFlows, so its new totals are seen.
  TTreeNode* focused = FocusedNode();
  if (focused != nullptr && focused->Kind == TNodeKind::Process && focused->Parent == deviceNode)
    emit FocusedNodeStepped(focused);
  // rescaled means the device's peak changed, so every chart cell with traffic, in processes and
  // in their connections, has to be painted again.
  const bool rescaled = SumDeviceFlows(deviceNode);
  if (focused == deviceNode) emit FocusedNodeStepped(focused);
  for (const auto& child : children) {
    auto found = changes.find(child.get());
    // Each child gets at most one signal, combining its own changes with a chart repaint.
    TColumnSet columns = found != changes.end() ? found->second : 0;
    if (rescaled && HasTraffic(child->Process->RecvFlow(), child->Process->SendFlow()))
      columns |= ColumnBit(colChart);
    EmitRowChanged(child.get(), columns);
    if (rescaled) {
      for (const auto& connection : child->Children)
        if (HasTraffic(connection->Connection->RecvFlow(), connection->Connection->SendFlow()))
          EmitRowChanged(connection.get(), ColumnBit(colChart));
    }
  }

  // Expand buttons follow "connected"; expanded processes refresh their connections.
  for (auto& child : children) {
    // A process that is no longer connected loses all its connection rows; an expanded connected
    // one fetches them again, when FConnectionsWanted is unset or agrees.
    child->HasChildren = child->Process->Connected();
    if (!child->HasChildren && !child->Children.empty()) {
      std::vector<bool> all(child->Children.size(), true);
      RemoveMarked(child.get(), all);
    }
    if (child->HasChildren && child->Expanded && (!FConnectionsWanted || FConnectionsWanted(*child)))
      RequestConnections(child.get());
  }

  // A lone device is expanded once, unless the user has collapsed a device at some point.
  if (FRoots.size() == 1 && !FCollapsed && !deviceNode->Expanded) {
    deviceNode->Expanded = true;
    emit ExpandRequested(IndexOf(deviceNode));
  }
  emit ProcessTableMerged(deviceNode);
}

// Rebuilds the device's flows as the sum of its processes; with no processes they stay cleared.
// Download and upload are reported only when the samples changed and the rate differs, the chart
// whenever the samples changed. Returns whether the peak moved.
bool TDeviceTreeModel::SumDeviceFlows(TTreeNode* deviceNode) {
  TNodeDevice& device = *deviceNode->Device;
  const Common::TFlowInfo oldRecv = device.RecvFlow();
  const Common::TFlowInfo oldSend = device.SendFlow();
  const std::uint64_t oldPeak = device.GetPeakRate();
  device.RecvFlow().Clear();
  device.SendFlow().Clear();
  for (const auto& child : deviceNode->Children) {
    device.RecvFlow().SumUp(child->Process->RecvFlow());
    device.SendFlow().SumUp(child->Process->SendFlow());
  }
  TColumnSet columns = 0;
  const bool sameRecv = SameSamples(oldRecv, device.RecvFlow());
  const bool sameSend = SameSamples(oldSend, device.SendFlow());
  if (!sameRecv && oldRecv.GetRate() != device.RecvFlow().GetRate()) columns |= ColumnBit(colDownload);
  if (!sameSend && oldSend.GetRate() != device.SendFlow().GetRate()) columns |= ColumnBit(colUpload);
  if (!sameRecv || !sameSend) columns |= ColumnBit(colChart);
  EmitRowChanged(deviceNode, columns);
  return device.GetPeakRate() != oldPeak;
}

// Merges a connections reply into a process's children, matching by Hash.
void TDeviceTreeModel::OnConnections(TNodeDevice&, Common::TCommandReader& reader, const TCommandContext& context) {
  TTreeNode* processNode = CheckContext(context, TNodeKind::Process);
  TNodeProcess* process = processNode->Process.get();
  std::vector<std::unique_ptr<TNodeConnection>> records = ReadRecords<TNodeConnection>(
      reader, "connection", [process] { return std::make_unique<TNodeConnection>(process); });

  std::unordered_map<std::uint64_t, std::size_t> byHash;
  byHash.reserve(records.size());
  // emplace keeps the first index when a hash repeats in the reply.
  for (std::size_t i = 0; i < records.size(); ++i) byHash.emplace(records[i]->Hash(), i);

  auto& children = processNode->Children;
  std::vector<bool> marked(children.size(), false);
  std::unordered_set<std::uint64_t> present;
  std::vector<std::pair<const TTreeNode*, TColumnSet>> changes;
  for (std::size_t i = 0; i < children.size(); ++i) {
    TNodeConnection& existing = *children[i]->Connection;
    const auto found = byHash.find(existing.Hash());
    if (found == byHash.end()) {
      marked[i] = true;
      continue;
    }
    TNodeConnection& fresh = *records[found->second];
    const TColumnSet columns = ConnectionChanges(existing, fresh);
    existing.Update(std::move(fresh));
    if (columns != 0) changes.emplace_back(children[i].get(), columns);
    // present collects the hashes already in the tree, so updated records and repeated hashes are
    // not added again below.
    present.insert(existing.Hash());
  }
  RemoveMarked(processNode, marked);
  // Reported after RemoveMarked, so the indexes carry the renumbered rows.
  for (const auto& [node, columns] : changes) EmitRowChanged(node, columns);

  std::vector<std::unique_ptr<TTreeNode>> added;
  for (auto& record : records) {
    if (!present.insert(record->Hash()).second) continue;
    auto node = NewNode(TNodeKind::Connection, processNode);
    node->Connection = std::move(record);
    // A connection takes its process's filter flag.
    node->Filtered = processNode->Filtered;
    added.push_back(std::move(node));
  }
  if (!added.empty()) {
    const int first = static_cast<int>(children.size());
    beginInsertRows(IndexOf(processNode), first, first + static_cast<int>(added.size()) - 1);
    for (auto& node : added) {
      node->Row = static_cast<int>(children.size());
      Register(node.get());
      children.push_back(std::move(node));
    }
    endInsertRows();
  }

  TTreeNode* focused = FocusedNode();
  if (focused != nullptr && focused->Kind == TNodeKind::Connection && focused->Parent == processNode)
    emit FocusedNodeStepped(focused);

  // A connections reply expands its process if the view has not yet done so.
  if (!processNode->Expanded) {
    processNode->Expanded = true;
    emit ExpandRequested(IndexOf(processNode));
  }
}

// Wraps the member function as the callback PostCommand expects; the reply arrives with its
// context.
TReplyCallback TDeviceTreeModel::ProcessTableHandler() {
  return [this](TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context) {
    OnProcessTable(device, reader, context);
  };
}

TReplyCallback TDeviceTreeModel::ConnectionsHandler() {
  return [this](TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context) {
    OnConnections(device, reader, context);
  };
}

// Posts the get-connections command with the pid argument. The context holds the node Id, so the
// reply finds the node through CheckContext; anything but a process node is ignored.
void TDeviceTreeModel::RequestConnections(TTreeNode* processNode) {
  if (processNode == nullptr || processNode->Kind != TNodeKind::Process) return;
  TNodeDevice* device = processNode->OwningDevice();
  device->PostCommand(Common::TXMLCommand::XmlGetConnections, {"pid"}, TCommandContext::ForNode(processNode->Id),
                      ConnectionsHandler(), {processNode->Process->ProcessID()});
}

// Keeps the view's expansion state. Collapsing any device sets FCollapsed, and nothing here clears
// it, which stops the automatic expansion of a lone device.
void TDeviceTreeModel::SetExpanded(const QModelIndex& index, bool expanded) {
  TTreeNode* node = NodeOf(index);
  if (node == nullptr || node->Expanded == expanded) return;
  node->Expanded = expanded;
  if (!expanded && node->Kind == TNodeKind::Device) FCollapsed = true;
  if (expanded && node->Kind == TNodeKind::Process && node->HasChildren) RequestConnections(node);
}

// --- Filter, search, order ---------------------------------------------------------------

void TDeviceTreeModel::ApplyFilterFlag(TTreeNode* node, bool filtered) {
  // Only one level below: a process and its connections.
  node->Filtered = filtered;
  for (auto& child : node->Children) child->Filtered = filtered;
}

void TDeviceTreeModel::ApplyFilter(TTreeNode* processNode) {
  if (processNode == nullptr || processNode->Kind != TNodeKind::Process) return;
  ApplyFilterFlag(processNode, !MatchesFindText(processNode->Process->ToString(), FFindText));
}

// Refilters every process and reports the FilteredRole change once per device, as one range from
// its first to its last process row.
void TDeviceTreeModel::SetFindText(const QString& text) {
  FFindText = text;
  for (auto& root : FRoots) {
    for (auto& process : root->Children) ApplyFilter(process.get());
    if (!root->Children.empty())
      emit dataChanged(IndexOf(root->Children.front().get()), IndexOf(root->Children.back().get(), ColumnCount - 1),
                       {FilteredRole});
  }
  emit FilterChanged();
}

// Pre-order walk in model order; returns the first node whose name matches, otherwise null.
TTreeNode* TDeviceTreeModel::SearchNode(const QString& typed) const {
  std::function<TTreeNode*(const std::vector<std::unique_ptr<TTreeNode>>&)> walk =
      [&](const std::vector<std::unique_ptr<TTreeNode>>& nodes) -> TTreeNode* {
    for (const auto& node : nodes) {
      if (MatchesSearchText(node->Name(), typed)) return node.get();
      if (TTreeNode* found = walk(node->Children)) return found;
    }
    return nullptr;
  };
  return walk(FRoots);
}

// Returns 0 for null nodes, a negative column or nodes of different kinds. Numeric columns compare
// raw values; name, priority outside processes and session for devices fall back to a natural
// comparison of the column texts.
int TDeviceTreeModel::CompareNodes(const TTreeNode* a, const TTreeNode* b, int column) const {
  if (a == nullptr || b == nullptr || column < 0 || a->Kind != b->Kind) return 0;
  const Common::TFlowInfo *recvA, *sendA, *recvB, *sendB;
  const TFlowHoldingClass *flowsA = nullptr, *flowsB = nullptr;
  if (a->Kind == TNodeKind::Device) {
    recvA = &a->Device->RecvFlow();
    sendA = &a->Device->SendFlow();
    recvB = &b->Device->RecvFlow();
    sendB = &b->Device->SendFlow();
  } else {
    if (a->Kind == TNodeKind::Process) {
      flowsA = a->Process.get();
      flowsB = b->Process.get();
    } else {
      flowsA = a->Connection.get();
      flowsB = b->Connection.get();
    }
    recvA = &flowsA->RecvFlow();
    sendA = &flowsA->SendFlow();
    recvB = &flowsB->RecvFlow();
    sendB = &flowsB->SendFlow();
  }
  switch (column) {
  case colDownload:
    return Compare3(recvA->GetRate(), recvB->GetRate());
  case colUpload:
    return Compare3(sendA->GetRate(), sendB->GetRate());
  case colChart:
    return Compare3(ChartValue(*recvA, *sendA), ChartValue(*recvB, *sendB));
  case colPriority:
    if (a->Kind == TNodeKind::Process)
      return Compare3(static_cast<int>(a->Process->Priority()), static_cast<int>(b->Process->Priority()));
    break;
  case colSession:
    if (flowsA != nullptr) return Compare3(flowsA->TotalBytes(), flowsB->TotalBytes());
    break;
  default:
    break;
  }
  return Common::NaturalCompare(ColumnText(*a, column).toStdString(), ColumnText(*b, column).toStdString());
}

} // namespace GUI
