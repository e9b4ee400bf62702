// The device tree's records and their merge into the item model, fed with reply documents
// as the service writes them.

#include "GUI/Device/ConnectDialog.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Model/DeviceTreeProxy.h"
#include "GUI/Model/Selection.h"
#include "GuiTestSupport.h"

#include "Common/Exceptions.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QMetaProperty>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace GUI;
using GuiTest::TConnection;
using GuiTest::TProcess;
using GuiTest::TReply;

namespace {

// Fixture with one device node and no connection. Replies built in memory are fed straight to the
// model's handlers.
class DeviceTreeModelTest : public ::testing::Test {
protected:
  // The view-as-name switch is static and shared across tests. It is set to false here so that
  // nodes show file names.
  void SetUp() override {
    GuiTest::App();
    TNodeProcess::SetViewAsName(false);
    // Port 1 on loopback. The device never connects in these tests.
    FDeviceNode = FModel.AddDevice(std::make_unique<TNodeDevice>(QStringLiteral("127.0.0.1:1"), QString()));
    // Counts model resets. Each test ends by expecting none, so merges must work through row
    // inserts and removals only.
    FResets = 0;
    QObject::connect(&FModel, &QAbstractItemModel::modelAboutToBeReset, [this] { ++FResets; });
  }

  // The context names the device node, as it would for a process-table request.
  void MergeProcesses(const std::vector<TProcess>& processes) {
    TReply reply(GuiTest::ProcessTableText(processes));
    FModel.OnProcessTable(*FDeviceNode->Device, reply.Reader(), TCommandContext::ForNode(FDeviceNode->Id));
  }
  // The context names the process node whose connections these are.
  void MergeConnections(TTreeNode* processNode, const std::vector<TConnection>& connections) {
    TReply reply(GuiTest::ConnectionsText(connections));
    FModel.OnConnections(*FDeviceNode->Device, reply.Reader(), TCommandContext::ForNode(processNode->Id));
  }
  // A linear search over the device's children. Returns nullptr when no child has the pid.
  TTreeNode* ProcessNode(std::uint32_t pid) const {
    for (auto& child : FDeviceNode->Children)
      if (child->Process->ProcessID() == pid) return child.get();
    return nullptr;
  }
  // Collects the device's children in proxy order. Row 0 of the proxy is the single device.
  std::vector<QString> ProxyNames(const TDeviceTreeProxy& proxy) const {
    std::vector<QString> names;
    const QModelIndex device = proxy.index(0, 0);
    for (int i = 0; i < proxy.rowCount(device); ++i) names.push_back(proxy.index(i, 0, device).data().toString());
    return names;
  }

  TDeviceTreeModel FModel;
  // Checks every model change against Qt's item-model rules, and fails fatally on the first
  // violation. It is declared after FModel, so the model exists before the tester hooks into it.
  QAbstractItemModelTester FTester{&FModel, QAbstractItemModelTester::FailureReportingMode::Fatal};
  TTreeNode* FDeviceNode = nullptr;
  int FResets = 0;
};

TEST_F(DeviceTreeModelTest, MergeKeepsNodesSelectionAndExpansionAndDropsVanishedOnes) {
  TProcess a{.Row = 10, .Pid = 100, .Name = "/usr/bin/alpha", .Connected = true};
  TProcess b{.Row = 11, .Pid = 101, .Name = "C:\\Program Files\\beta.exe", .RecvBytes = 5};
  MergeProcesses({a, b});
  ASSERT_EQ(FDeviceNode->Children.size(), 2u);
  TTreeNode* alpha = ProcessNode(100);
  TTreeNode* beta = ProcessNode(101);
  // The name is the last part of the path, for both '/' and '\' separators.
  EXPECT_EQ(alpha->Name(), QStringLiteral("alpha"));
  EXPECT_EQ(beta->Name(), QStringLiteral("beta.exe"));
  // A process marked Connected reports children before any connection list has come.
  EXPECT_TRUE(FModel.hasChildren(FModel.IndexOf(alpha))); // expand button before connections came

  // Selection, current index, a persistent index and expansion are set up now, so the merges below
  // can be shown to keep all of them.
  QItemSelectionModel selection(&FModel);
  selection.select(FModel.IndexOf(beta), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection.setCurrentIndex(FModel.IndexOf(beta), QItemSelectionModel::NoUpdate);
  const QPersistentModelIndex persistentBeta(FModel.IndexOf(beta));
  FModel.SetExpanded(FModel.IndexOf(alpha), true);
  MergeConnections(alpha, {{.Hash = 1}, {.Hash = 2, .Remote = "other: 80"}});
  ASSERT_EQ(alpha->Children.size(), 2u);

  // Same identity, new values: same nodes, updated in place.
  b.RecvBytes = 500;
  a.RecvRate = 1000;
  MergeProcesses({b, a});
  EXPECT_EQ(ProcessNode(101), beta);
  EXPECT_EQ(ProcessNode(100), alpha);
  EXPECT_EQ(beta->Process->RecvBytes(), 500);
  EXPECT_EQ(alpha->Process->RecvFlow().GetRate(), 1000u);
  EXPECT_TRUE(alpha->Expanded);
  EXPECT_EQ(alpha->Children.size(), 2u);
  EXPECT_TRUE(selection.isSelected(FModel.IndexOf(beta)));
  EXPECT_EQ(selection.currentIndex(), FModel.IndexOf(beta));
  // The device rate is the sum over its processes: 1000 from alpha plus 0 from beta.
  EXPECT_EQ(FDeviceNode->Device->RecvFlow().GetRate(), 1000u); // device sums its processes

  // alpha vanishes: its node and connections go in the same update; beta keeps its place.
  const std::uint64_t alphaId = alpha->Id;
  const std::uint64_t connectionId = alpha->Children[0]->Id;
  MergeProcesses({b});
  ASSERT_EQ(FDeviceNode->Children.size(), 1u);
  EXPECT_EQ(ProcessNode(101), beta);
  EXPECT_EQ(FModel.FindNode(alphaId), nullptr);
  EXPECT_EQ(FModel.FindNode(connectionId), nullptr);
  // With alpha gone, beta's persistent index moves to row 0 and stays valid.
  EXPECT_TRUE(persistentBeta.isValid());
  EXPECT_EQ(persistentBeta.row(), 0);
  EXPECT_TRUE(selection.isSelected(FModel.IndexOf(beta)));
  EXPECT_EQ(FDeviceNode->Device->RecvFlow().GetRate(), 0u);
  EXPECT_EQ(FResets, 0);
}

// Checks which fields decide whether a record is the same node.
TEST_F(DeviceTreeModelTest, IdentityIsRowPidServicePathAndDescription) {
  const TProcess base{.Row = 1, .Pid = 7, .Name = "/bin/x", .Desc = "X"};
  struct TCase {
    const char* What;
    std::function<void(TProcess&)> Change;
    bool SameNode;
  };
  // Only counter fields keep the node. Row, pid, service flag, path and description each make a
  // new node.
  const TCase cases[] = {
      {"counters only", [](TProcess& p) { p.RecvBytes = 99; p.Priority = 1; }, true},
      {"row", [](TProcess& p) { p.Row = 2; }, false},
      {"pid", [](TProcess& p) { p.Pid = 8; }, false},
      {"service flag", [](TProcess& p) { p.Service = true; }, false},
      {"path", [](TProcess& p) { p.Name = "/bin/y"; }, false},
      {"description", [](TProcess& p) { p.Desc = "Y"; }, false},
  };
  for (const TCase& c : cases) {
    // Each case starts from base, then merges the changed record and compares node Ids.
    MergeProcesses({base});
    TTreeNode* before = FDeviceNode->Children.at(0).get();
    const std::uint64_t id = before->Id;
    TProcess changed = base;
    c.Change(changed);
    MergeProcesses({changed});
    ASSERT_EQ(FDeviceNode->Children.size(), 1u) << c.What;
    EXPECT_EQ(FDeviceNode->Children[0]->Id == id, c.SameNode) << c.What;
    // An empty table clears the device, so the next case starts without nodes.
    MergeProcesses({});
  }
  // The same identity twice in one reply makes one node, from the first record.
  TProcess first = base, second = base;
  second.RecvBytes = 1234;
  MergeProcesses({first, second});
  ASSERT_EQ(FDeviceNode->Children.size(), 1u);
  // The record with the same identity that comes first wins. Its 0 bytes are kept, not the 1234
  // from the second record.
  EXPECT_EQ(FDeviceNode->Children[0]->Process->RecvBytes(), 0);
  EXPECT_EQ(FResets, 0);
}

TEST_F(DeviceTreeModelTest, ConnectionsMergeByHashAndGoWhenTheProcessHasNone) {
  TProcess p{.Row = 1, .Pid = 5, .Connected = true};
  MergeProcesses({p});
  TTreeNode* process = FDeviceNode->Children[0].get();
  // Hashes 1 and 2, so kept is the node with hash 2 at index 1.
  MergeConnections(process, {{.Hash = 1}, {.Hash = 2}});
  TTreeNode* kept = process->Children[1].get();
  QSignalSpy expand(&FModel, &TDeviceTreeModel::ExpandRequested);
  // Hash 1 goes and hash 3 comes. The node for hash 2 moves to index 0 and takes the new remote
  // text and rate.
  MergeConnections(process, {{.Hash = 2, .Remote = "renamed: 1", .RecvRate = 50}, {.Hash = 3}});
  ASSERT_EQ(process->Children.size(), 2u);
  EXPECT_EQ(process->Children[0].get(), kept);
  EXPECT_EQ(kept->Connection->Value(), QStringLiteral("renamed: 1"));
  EXPECT_EQ(kept->Connection->RecvFlow().GetRate(), 50u);
  EXPECT_EQ(process->Children[1]->Connection->Hash(), 3u);
  // The connection points back to its owning process record.
  EXPECT_EQ(kept->Connection->NodeProcess(), process->Process.get());
  // The first list opened the process. The second list must not ask for expansion again.
  EXPECT_TRUE(process->Expanded); // opened by the first list
  EXPECT_EQ(expand.count(), 0);

  // A process that is no longer connected loses all its connection nodes in the same merge.
  p.Connected = false;
  MergeProcesses({p});
  EXPECT_TRUE(process->Children.empty());
  EXPECT_FALSE(FModel.hasChildren(FModel.IndexOf(process)));
  EXPECT_EQ(FResets, 0);
}

TEST_F(DeviceTreeModelTest, RepliesForRemovedNodesAreDroppedSilently) {
  MergeProcesses({{.Row = 1, .Pid = 5, .Connected = true}});
  TTreeNode* process = FDeviceNode->Children[0].get();
  // The context is captured while the process exists. The empty merge below then removes the
  // process.
  const TCommandContext processContext = TCommandContext::ForNode(process->Id);
  MergeProcesses({});
  TReply connections(GuiTest::ConnectionsText({{.Hash = 1}}));
  // A reply whose node is gone throws EAbort and changes nothing.
  EXPECT_THROW(FModel.OnConnections(*FDeviceNode->Device, connections.Reader(), processContext), Common::EAbort);

  // A reply for a removed device is refused in the same way, even when it is handed another device
  // record.
  TNodeDevice other(QStringLiteral("127.0.0.1:2"), QString());
  const TCommandContext deviceContext = TCommandContext::ForNode(FDeviceNode->Id);
  FModel.RemoveNode(FDeviceNode);
  TReply table(GuiTest::ProcessTableText({{.Pid = 9}}));
  EXPECT_THROW(FModel.OnProcessTable(other, table.Reader(), deviceContext), Common::EAbort);
  EXPECT_EQ(FModel.rowCount(), 0);
  // A context of the wrong kind is not followed either.
  EXPECT_THROW(FModel.CheckContext({}, TNodeKind::Device), Common::EAbort);
}

// Every reply in the list fails while being read. The tree must keep its one node from before.
TEST_F(DeviceTreeModelTest, RepliesThatDoNotReadLeaveTheTreeAsItWas) {
  MergeProcesses({{.Row = 1, .Pid = 5}});
  TTreeNode* kept = FDeviceNode->Children[0].get();
  const std::vector<std::pair<const char*, std::string>> replies = {
      {"no process element", GuiTest::ReplyText([](Common::TCommandWriter&) {})},
      {"control type 9", GuiTest::ProcessTableText({{.Row = 2, .Pid = 6, .CtrlType = 9}})},
      {"priority -1", GuiTest::ProcessTableText({{.Row = 2, .Pid = 6, .Priority = -1}})},
      {"pid beyond 32 bits", GuiTest::ReplyText([](Common::TCommandWriter& w) {
         w.OpenNode("process");
         w.PushNode();
         w.OpenNode("item");
         // 1 << 40 is 1099511627776, which does not fit the 32-bit pid.
         w.WriteUInt64("pid", 1ULL << 40);
         w.PopNode();
       })},
      {"text for a number", GuiTest::ReplyText([](Common::TCommandWriter& w) {
         w.OpenNode("process");
         w.PushNode();
         w.OpenNode("item");
         // A text where a number belongs.
         w.WriteString("row", "lots");
         w.PopNode();
       })},
  };
  for (const auto& [what, text] : replies) {
    TReply reply(text);
    // The throw has to come before any change, since the node check below expects the tree
    // untouched.
    EXPECT_ANY_THROW(FModel.OnProcessTable(*FDeviceNode->Device, reply.Reader(),
                                           TCommandContext::ForNode(FDeviceNode->Id)))
        << what;
    ASSERT_EQ(FDeviceNode->Children.size(), 1u) << what;
    EXPECT_EQ(FDeviceNode->Children[0].get(), kept) << what;
  }
  // Missing fields read as zeros; flows of the wrong length as empty.
  TReply sparse(GuiTest::ReplyText([](Common::TCommandWriter& w) {
    w.OpenNode("process");
    w.PushNode();
    w.OpenNode("item");
    w.WriteCardinal("pid", 77);
    // A flow value of the wrong length.
    w.WriteString("recv-flow", "AAAA");
    w.PopNode();
  }));
  // A sparse reply does read. The pid-5 node gives way to pid 77, and the flow sums to 0.
  FModel.OnProcessTable(*FDeviceNode->Device, sparse.Reader(), TCommandContext::ForNode(FDeviceNode->Id));
  ASSERT_EQ(FDeviceNode->Children.size(), 1u);
  EXPECT_EQ(FDeviceNode->Children[0]->Process->ProcessID(), 77u);
  EXPECT_EQ(FDeviceNode->Children[0]->Process->RecvFlow().GetSum(), 0u);
}

TEST_F(DeviceTreeModelTest, FindFilterHidesProcessesWithTheirConnectionsAndHoldsAcrossMerges) {
  TDeviceTreeProxy proxy(&FModel);
  const TProcess chrome{.Row = 1, .Pid = 1, .Name = "/opt/google/chrome", .Desc = "Google Chrome", .Connected = true};
  const TProcess svchost{.Row = 2, .Pid = 2, .Name = "C:\\Windows\\svchost.exe", .Connected = true};
  // Shows descriptions where they exist, so chrome is listed as "Google Chrome".
  TNodeProcess::SetViewAsName(true);
  MergeProcesses({chrome, svchost});
  MergeConnections(ProcessNode(2), {{.Hash = 5}});
  // "chrome" matches the first process only. svchost is hidden together with its connection.
  FModel.SetFindText(QStringLiteral("chrome"));
  EXPECT_FALSE(ProcessNode(1)->Filtered);
  EXPECT_TRUE(ProcessNode(2)->Filtered);
  EXPECT_TRUE(ProcessNode(2)->Children[0]->Filtered);
  EXPECT_EQ(ProxyNames(proxy), std::vector<QString>{QStringLiteral("Google Chrome")});

  const TProcess later{.Row = 3, .Pid = 3, .Name = "/usr/bin/curl"};
  const TProcess laterChrome{.Row = 4, .Pid = 4, .Name = "/usr/bin/chromedriver"};
  // Records that arrive after the find text is set are filtered too: curl is hidden and
  // chromedriver is not.
  MergeProcesses({chrome, svchost, later, laterChrome});
  EXPECT_TRUE(ProcessNode(3)->Filtered);
  EXPECT_FALSE(ProcessNode(4)->Filtered);
  EXPECT_EQ(ProxyNames(proxy).size(), 2u);
  // The device row stays even when all its processes are hidden.
  EXPECT_EQ(proxy.rowCount(), 1); // the device is never hidden

  FModel.SetFindText(QString());
  EXPECT_EQ(ProxyNames(proxy).size(), 4u);
  // The static switch is reset so that later tests see file names again.
  TNodeProcess::SetViewAsName(false);
}

TEST_F(DeviceTreeModelTest, SortingPerColumnHoldsAcrossMerges) {
  TDeviceTreeProxy proxy(&FModel);
  // Ascending by priority. The values 2, 0, 1 sort to normal (0), high (1), low (2).
  proxy.sort(TDeviceTreeModel::colPriority);
  MergeProcesses({{.Row = 1, .Pid = 1, .Name = "/low", .Priority = 2},
                  {.Row = 2, .Pid = 2, .Name = "/normal", .Priority = 0},
                  {.Row = 3, .Pid = 3, .Name = "/high", .Priority = 1}});
  EXPECT_EQ(ProxyNames(proxy), (std::vector<QString>{"normal", "high", "low"}));

  // Descending by download rate. 30, 20, 10 sort to normal, high, low.
  proxy.sort(TDeviceTreeModel::colDownload, Qt::DescendingOrder);
  MergeProcesses({{.Row = 1, .Pid = 1, .Name = "/low", .RecvRate = 10},
                  {.Row = 2, .Pid = 2, .Name = "/normal", .RecvRate = 30},
                  {.Row = 3, .Pid = 3, .Name = "/high", .RecvRate = 20}});
  EXPECT_EQ(ProxyNames(proxy), (std::vector<QString>{"normal", "high", "low"}));
  // Rates change and a newcomer arrives: the order follows.
  MergeProcesses({{.Row = 1, .Pid = 1, .Name = "/low", .RecvRate = 50},
                  {.Row = 2, .Pid = 2, .Name = "/normal", .RecvRate = 30},
                  {.Row = 3, .Pid = 3, .Name = "/high", .RecvRate = 20},
                  {.Row = 4, .Pid = 4, .Name = "/new", .RecvRate = 40}});
  EXPECT_EQ(ProxyNames(proxy), (std::vector<QString>{"low", "new", "normal", "high"}));

  // Names in natural order: numbers by value, letters without case.
  proxy.sort(TDeviceTreeModel::colName);
  // Natural order puts a before W9 before w10: 9 is less than 10 by value, and case is ignored.
  MergeProcesses({{.Row = 1, .Pid = 1, .Name = "/w10"}, {.Row = 2, .Pid = 2, .Name = "/W9"},
                  {.Row = 3, .Pid = 3, .Name = "/a"}});
  EXPECT_EQ(ProxyNames(proxy), (std::vector<QString>{"a", "W9", "w10"}));

  // Session: the byte total.
  EXPECT_LT(FModel.CompareNodes(ProcessNode(1), ProcessNode(2), TDeviceTreeModel::colSession), 1);
  // A process compared with a device gives 0.
  EXPECT_EQ(FModel.CompareNodes(ProcessNode(1), FDeviceNode, TDeviceTreeModel::colName), 0);
  // An unknown column gives 0.
  EXPECT_EQ(FModel.CompareNodes(ProcessNode(1), ProcessNode(2), -1), 0);
  EXPECT_EQ(FResets, 0);
}

TEST_F(DeviceTreeModelTest, SingleDeviceExpandsUntilTheUserCollapsesIt) {
  QSignalSpy expand(&FModel, &TDeviceTreeModel::ExpandRequested);
  // The first merge asks to expand the only device.
  MergeProcesses({{.Pid = 1}});
  ASSERT_EQ(expand.count(), 1);
  EXPECT_EQ(expand.at(0).at(0).value<QModelIndex>(), FModel.IndexOf(FDeviceNode));
  // Once the user collapses it, later merges stop asking and UserCollapsed reports true.
  FModel.SetExpanded(FModel.IndexOf(FDeviceNode), false);
  MergeProcesses({{.Pid = 1}});
  EXPECT_EQ(expand.count(), 1);
  EXPECT_TRUE(FModel.UserCollapsed());
}

TEST_F(DeviceTreeModelTest, IncrementalSearchFindsTheFirstNodeByPrefix) {
  MergeProcesses({{.Row = 1, .Pid = 1, .Name = "/bin/Bash", .Connected = true}, {.Row = 2, .Pid = 2, .Name = "/bin/bc"}});
  MergeConnections(ProcessNode(1), {{.Hash = 1, .Remote = "bar.example: 80"}});
  // The search ignores case. Connection nodes are searched by their remote text.
  EXPECT_EQ(FModel.SearchNode(QStringLiteral("ba")), ProcessNode(1));
  EXPECT_EQ(FModel.SearchNode(QStringLiteral("BC")), ProcessNode(2));
  EXPECT_EQ(FModel.SearchNode(QStringLiteral("bar")), ProcessNode(1)->Children[0].get());
  EXPECT_EQ(FModel.SearchNode(QStringLiteral("zz")), nullptr);
}

TEST_F(DeviceTreeModelTest, SelectionsJoinNamesAndPostToTheirDevice) {
  // Two of the three names differ only in case.
  MergeProcesses({{.Row = 1, .Pid = 1, .Name = "/x/b.exe"},
                  {.Row = 2, .Pid = 2, .Name = "/x/a.exe"},
                  {.Row = 3, .Pid = 3, .Name = "/x/B.exe", .Connected = true}});
  TObjectSelection<TProcessSelected> processes;
  ASSERT_TRUE(BuildProcessSelection({ProcessNode(1), ProcessNode(2), ProcessNode(3)}, processes));
  // Three names join as "a.exe, b.exe": sorted, with b.exe and B.exe shown once.
  EXPECT_EQ(processes.JoinedNames(), QStringLiteral("a.exe, b.exe"));
  // Entries keep the order in which the nodes were passed, so index 2 is pid 3.
  EXPECT_EQ(processes[2].ProcessID(), 3u);
  EXPECT_EQ(processes[2].RowId(), 3u);
  EXPECT_EQ(processes[0].NodeDevice(), FDeviceNode->Device.get());
  // A process action is sent in the device's context, not the process's.
  EXPECT_EQ(processes[0].GetContext().NodeId, FDeviceNode->Id);

  MergeConnections(ProcessNode(3), {{.Hash = 42, .Remote = "peer: 1"}});
  TObjectSelection<TConnectionSelected> connections;
  ASSERT_TRUE(BuildConnectionSelection({ProcessNode(3)->Children[0].get()}, connections));
  EXPECT_EQ(connections[0].Hash(), 42u);
  EXPECT_EQ(connections[0].ProcessID(), 3u);
  EXPECT_EQ(connections[0].NodeProcess(), ProcessNode(3)->Process.get());

  TObjectSelection<TDeviceSelected> devices;
  // An empty node list builds no selection.
  EXPECT_FALSE(BuildDeviceSelection({}, devices));
  TObjectSelection<TDeviceSelected> wrongKind;
  // A process node given to a device selection fails an assertion.
  EXPECT_THROW(BuildDeviceSelection({ProcessNode(1)}, wrongKind), Common::EAssertionFailed);

  // Not ready: an action's command is dropped, nothing is queued.
  processes[0].PostCommand(Common::TXMLCommand::XmlEndProcess, {"pid"}, {}, {std::uint32_t{1}});
  EXPECT_EQ(FDeviceNode->Device->QueuedCount(), 0);
}

TEST_F(DeviceTreeModelTest, RecordsPublishTheirFieldsByName) {
  MergeProcesses({{.Row = 9, .Pid = 4242, .Name = "/usr/bin/top", .Desc = "Top", .Priority = 1}});
  const TNodeProcess& process = *ProcessNode(4242)->Process;
  const QMetaObject& meta = TNodeProcess::staticMetaObject;
  const QStringList expected{"RowId", "Pinned", "Skipped", "FileName", "ProcessID", "Description", "IsService",
                             "NodeDevice", "Connected", "RecvLimit", "SendLimit", "RecvDelay", "SendDelay",
                             "CtrlType", "Priority", "IsCritical"};
  QStringList names;
  // Starting at propertyOffset skips the properties of base classes, leaving TNodeProcess's own
  // properties in declaration order.
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) names.append(meta.property(i).name());
  EXPECT_EQ(names, expected);
  // Properties are read through the gadget interface on the record itself.
  EXPECT_EQ(meta.property(meta.indexOfProperty("ProcessID")).readOnGadget(&process).toUInt(), 4242u);
  EXPECT_EQ(meta.property(meta.indexOfProperty("FileName")).readOnGadget(&process).toString(),
            QStringLiteral("/usr/bin/top"));
  EXPECT_EQ(meta.property(meta.indexOfProperty("Priority")).readOnGadget(&process).toInt(), 1);
  const QMetaObject& connectionMeta = TNodeConnection::staticMetaObject;
  EXPECT_GE(connectionMeta.indexOfProperty("Hash"), 0);
  EXPECT_GE(connectionMeta.indexOfProperty("Location"), 0);
}

TEST(DeviceRecordTest, NamesFollowTheState) {
  GuiTest::App();
  TNodeDevice device(QStringLiteral("server:9000"), QStringLiteral("pw"));
  // A new device starts not connected, with "none" as its reason.
  EXPECT_EQ(device.LastError(), QStringLiteral("none"));
  EXPECT_EQ(device.State(), TDeviceState::dsNotConnected);
  EXPECT_EQ(device.ToString(), QStringLiteral("server:9000: Not connected (none)"));
  // The line break becomes ": " and the whole text is lower-cased. "Socket Error #
  // 10061\r\nConnection refused." becomes "socket error # 10061: connection refused."
  device.SetFailure(QStringLiteral("Socket Error # 10061\r\nConnection refused."));
  EXPECT_EQ(device.LastError(), QStringLiteral("socket error # 10061: connection refused."));
  device.SetState(TDeviceState::dsConnecting);
  // While connecting, the label is the host alone, with no reason.
  EXPECT_EQ(device.ToString(), QStringLiteral("server:9000"));
  device.SetState(TDeviceState::dsVersionMismatch);
  EXPECT_EQ(device.ToString(), QStringLiteral("server:9000: Version mismatch"));
  device.SetState(TDeviceState::dsReady);
  device.SetNodeName(QStringLiteral("box"));
  // Once ready, the node name replaces the host, and a display name replaces both.
  EXPECT_EQ(device.ToString(), QStringLiteral("box"));
  EXPECT_EQ(device.GetHost(), QStringLiteral("box"));
  device.SetDisplayName(QStringLiteral("My box"));
  EXPECT_EQ(device.ToString(), QStringLiteral("My box"));
}

TEST(ConnectHostTest, AcceptsHostsAddressesAndPorts) {
  // Bare and bracketed IPv6 addresses are both accepted. Rejected cases include an empty port,
  // port 70000, an unclosed bracket, a leading '-', a doubled dot and a space.
  const std::pair<const char*, bool> cases[] = {
      {"[fe80::1]:8702", true}, {"fe80::1", true},     {"server:9000", true},  {"192.168.1.10", true},
      {"my-host.lan", true},    {"bad host!", false},  {"", false},            {"server:", false},
      {"-lead", false},         {"a..b", false},       {"[fe80::1", false},    {"host:70000", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidConnectHost(QString::fromUtf8(text)), valid) << text;
}

TEST(ConnectDialogTest, RefusesAnInvalidHostAndKeepsTheDialogOpen) {
  GuiTest::App();
  GuiTest::TRecordingPrompts prompts;
  TfmConnect dialog(prompts);
  dialog.HostBox()->setEditText(QStringLiteral("bad host!"));
  // Accepting with an invalid host keeps the dialog rejected and shows one warning.
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  ASSERT_EQ(prompts.Warnings.size(), 1);
  EXPECT_EQ(prompts.Warnings[0], QStringLiteral("Incorrect input: Not a valid host name or IP address"));
  // A valid bracketed IPv6 host with a port is accepted, and the text is kept exactly as typed.
  dialog.HostBox()->setEditText(QStringLiteral("[fe80::1]:8702"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.HostText(), QStringLiteral("[fe80::1]:8702"));

  // Discovery appends what it finds, once, and keeps the typed text.
  TfmConnect second(prompts);
  // The finder given here adds alpha and beta only when they are not already in the list it is
  // passed.
  second.SetFindServers([](std::vector<std::string>& hosts) {
    for (const char* name : {"alpha", "beta"})
      if (std::find(hosts.begin(), hosts.end(), name) == hosts.end()) hosts.emplace_back(name);
  });
  second.HostBox()->setEditText(QStringLiteral("typed"));
  second.FindServers();
  second.FindServers();
  // Two searches leave exactly two entries, and the typed text is still in the edit field.
  EXPECT_EQ(second.HostBox()->count(), 2);
  EXPECT_EQ(second.HostText(), QStringLiteral("typed"));
}

} // namespace
