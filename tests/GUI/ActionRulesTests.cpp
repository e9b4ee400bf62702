// The main window's update rules: a table of selections and what each one leaves enabled
// and checked.

#include "GUI/Main/ActionRules.h"

#include "Common/IPUtil.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace GUI;
using A = GUI::TActionId;

namespace {

// Builds a selected device node; locality defaults to true, so most cases describe this computer's
// device.
TSelectedNodeInfo Device(TDeviceState state, bool local = true) {
  return {.Kind = TNodeKind::Device, .DeviceState = state, .DeviceIsLocal = local};
}
// A selected process always sits under a ready device here; by default it is unpinned, not
// skipped, regular and at normal priority.
TSelectedNodeInfo Process(bool local = true, bool pinned = false, bool skipped = false,
                          Common::TCtrlType ctrl = Common::ctRegular, Common::TPriority priority = Common::prNormal) {
  return {.Kind = TNodeKind::Process,
          .DeviceState = TDeviceState::dsReady,
          .DeviceIsLocal = local,
          .Pinned = pinned,
          .Skipped = skipped,
          .CtrlType = ctrl,
          .Priority = priority};
}
// Connections also sit under a ready, local device.
TSelectedNodeInfo Connection() {
  return {.Kind = TNodeKind::Connection, .DeviceState = TDeviceState::dsReady, .DeviceIsLocal = true};
}

constexpr TDeviceState Ready = TDeviceState::dsReady;
constexpr TDeviceState NotConnected = TDeviceState::dsNotConnected;
constexpr TDeviceState Connecting = TDeviceState::dsConnecting;
constexpr TDeviceState Mismatch = TDeviceState::dsVersionMismatch;

// One row of the rule table; Name becomes the suffix of the instantiated test, so it must be
// unique and made only of letters, digits and underscores.
struct TRuleCase {
  std::string Name;
  TRuleInput Input;
  std::vector<A> Enabled; // exactly these of the selection-driven actions are enabled
  std::vector<A> Checked; // exactly these of the selection-driven checks are set
};

// The actions whose state depends on the selection or the devices; every case names the
// ones it expects enabled and the rest must be disabled.
const std::vector<A> DRIVEN = {
    A::acDeviceReconnect,        A::acDeviceRemove,       A::acDeviceRename,          A::acDeviceSettings,
    A::acDeviceLimits,           A::acDeviceBlocking,     A::acDeviceUsage,           A::acProcessLimits,
    A::acProcessSetPriorityHigh, A::acProcessSetPriorityNormal, A::acProcessSetPriorityLow, A::acProcessUsage,
    A::acProcessProperties,      A::acProcessPinned,      A::acProcessSkipped,        A::acProcessEndProcess,
    A::acOpenFileLocation,       A::acConnectionProperties, A::acObjectUsage,          A::acObjectProperties,
    A::acViewAsName,             A::acViewOnline,         A::acFloatingGraph,         A::acAbout,
    A::acTransparent,            A::acFont};
// Every action here that a case does not list in Checked must be unchecked; from a process's
// priority exactly one of the three priority actions is expected checked.
const std::vector<A> CHECKS = {A::acProcessSetPriorityHigh, A::acProcessSetPriorityNormal, A::acProcessSetPriorityLow,
                               A::acProcessPinned, A::acProcessSkipped};
// Actions the cases expect enabled whenever the input's second field is true, even with nothing
// selected.
const std::vector<A> CONNECTED = {A::acViewAsName, A::acViewOnline, A::acFloatingGraph, A::acAbout};
// Device actions for a ready device. Reconnect is not among them; a not-connected or
// version-mismatch device gets only Reconnect and Remove.
const std::vector<A> READY_DEVICE = {A::acDeviceRemove,   A::acDeviceRename, A::acDeviceSettings, A::acDeviceLimits,
                                     A::acDeviceBlocking, A::acDeviceUsage,  A::acObjectUsage};
// Process actions the cases expect when every selected item is a process. acOpenFileLocation is
// left out because the cases enable it only when every selected process is local.
const std::vector<A> PROCESS = {A::acProcessLimits,     A::acProcessSetPriorityHigh, A::acProcessSetPriorityNormal,
                                A::acProcessSetPriorityLow, A::acProcessUsage,      A::acProcessProperties,
                                A::acProcessPinned,     A::acProcessSkipped,         A::acProcessEndProcess,
                                A::acObjectUsage,       A::acObjectProperties};

// Concatenates the lists in order; a duplicate would do no harm, because the test only checks
// membership.
std::vector<A> Join(std::initializer_list<std::vector<A>> lists) {
  std::vector<A> result;
  for (const auto& list : lists) result.insert(result.end(), list.begin(), list.end());
  return result;
}

// The list is taken by value, so the shared constants stay unchanged; std::erase removes every
// copy of each id.
std::vector<A> Without(std::vector<A> list, std::initializer_list<A> removed) {
  for (A id : removed) std::erase(list, id);
  return list;
}

// Each row gives the selection and whether a device is connected; the last two rows also set the
// taskbar display and transparency flags. E.g. in ProcessesTheLastOneWinsTheChecks the first
// process is skipped at low priority and the second is pinned at high, so only high priority and
// pinned are expected checked.
std::vector<TRuleCase> Cases() {
  return {
      {"NothingAndNoDevice", {{}, false}, {}, {}},
      {"NothingSelectedButConnected", {{}, true}, CONNECTED, {}},
      {"OneReadyDevice", {{Device(Ready)}, true}, Join({CONNECTED, READY_DEVICE}), {}},
      {"NotConnectedDevice", {{Device(NotConnected)}, false}, {A::acDeviceReconnect, A::acDeviceRemove}, {}},
      {"VersionMismatchDevice", {{Device(Mismatch)}, false}, {A::acDeviceReconnect, A::acDeviceRemove}, {}},
      {"ConnectingDeviceCanOnlyBeRemoved", {{Device(Connecting)}, false}, {A::acDeviceRemove}, {}},
      {"ReadyAndNotConnectedDevices",
       {{Device(Ready), Device(NotConnected)}, true},
       Join({CONNECTED, {A::acDeviceRemove}}),
       {}},
      {"TwoNotReadyDevices",
       {{Device(NotConnected), Device(Mismatch)}, false},
       {A::acDeviceReconnect, A::acDeviceRemove},
       {}},
      {"ProcessesTheLastOneWinsTheChecks",
       {{Process(true, false, true, Common::ctRegular, Common::prLow),
         Process(true, true, false, Common::ctLimited, Common::prHigh)},
        true},
       Join({CONNECTED, PROCESS, {A::acOpenFileLocation}}),
       {A::acProcessSetPriorityHigh, A::acProcessPinned}},
      {"ABlockedProcessDisablesThePriorities",
       {{Process(), Process(true, false, false, Common::ctBlocked, Common::prHigh)}, true},
       Join({CONNECTED,
             Without(PROCESS, {A::acProcessSetPriorityHigh, A::acProcessSetPriorityNormal,
                               A::acProcessSetPriorityLow}),
             {A::acOpenFileLocation}}),
       {}},
      {"ARemoteProcessHasNoFileLocation",
       {{Process(true), Process(false, false, true)}, true},
       Join({CONNECTED, PROCESS}),
       {A::acProcessSetPriorityNormal, A::acProcessSkipped}},
      {"Connections",
       {{Connection(), Connection()}, true},
       Join({CONNECTED, {A::acConnectionProperties, A::acObjectProperties}}),
       {}},
      {"AMixOfLevelsEnablesNoObjectAction", {{Process(), Connection()}, true}, CONNECTED, {}},
      {"TaskbarDisplayWithoutTransparency", {{}, false, true, false}, {A::acFont}, {}},
      {"TaskbarDisplayWithTransparency", {{}, false, true, true}, {A::acFont, A::acTransparent}, {}},
  };
}

// Value-parameterised over Cases(), so each row runs as a test of its own.
class ActionRulesTest : public ::testing::TestWithParam<TRuleCase> {};

TEST_P(ActionRulesTest, EnablesAndChecksExactlyTheExpectedActions) {
  const TRuleCase& c = GetParam();
  // Evaluate is static and gets only the input, so no window or model is needed.
  const TActionRules::TResult result = TActionRules::Evaluate(c.Input);
  for (A id : DRIVEN) {
    // An action is expected enabled exactly when the case lists it; every other DRIVEN action must
    // be disabled.
    const bool expected = std::find(c.Enabled.begin(), c.Enabled.end(), id) != c.Enabled.end();
    // The id is printed as a number so that a failure names the action.
    EXPECT_EQ(StateOf(result, id).Enabled, expected) << "action " << static_cast<int>(id);
  }
  for (A id : CHECKS) {
    const bool expected = std::find(c.Checked.begin(), c.Checked.end(), id) != c.Checked.end();
    EXPECT_EQ(StateOf(result, id).Checked, expected) << "check of action " << static_cast<int>(id);
  }
  // Never tied to a selection.
  for (A id : {A::acConnect, A::acViewToolbar, A::acViewChart, A::acChartPolyline, A::acChartColumns,
               A::acLogarithmic, A::acTaskbar, A::acPreferences, A::acUserManual, A::acWebSite, A::acContactUs,
               A::acShowApp, A::acExitApp})
    EXPECT_TRUE(StateOf(result, id).Enabled) << "action " << static_cast<int>(id);
}

// The name generator makes each case's Name the suffix of its test.
INSTANTIATE_TEST_SUITE_P(Selections, ActionRulesTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

// The rule input read from real tree nodes: kinds, the device's state and locality, the
// process's flags.
TEST(DescribeSelectionTest, ReadsTheRecordsOfTheSelectedNodes) {
  GuiTest::App();
  TDeviceTreeModel model;
  // Another computer, though it calls itself by this computer's name.
  auto device = std::make_unique<TNodeDevice>(QStringLiteral("198.51.100.7:1"), QString());
  // The device is made ready and named before it is added, so DescribeSelection below sees a
  // ready, named device.
  device->SetState(TDeviceState::dsReady);
  device->SetNodeName(QString::fromStdString(Common::GetComputerName()));
  // The model takes ownership of the device; deviceNode->Device still reaches it.
  TTreeNode* deviceNode = model.AddDevice(std::move(device));
  GuiTest::TProcess blocked{.Row = 7, .Pid = 70, .Priority = Common::prHigh, .CtrlType = Common::ctBlocked};
  // Feeds the model a one-process table reply, as if the service had answered, which gives the
  // device node one child.
  GuiTest::TReply reply(GuiTest::ProcessTableText({blocked}));
  model.OnProcessTable(*deviceNode->Device, reply.Reader(), TCommandContext::ForNode(deviceNode->Id));
  ASSERT_EQ(deviceNode->Children.size(), 1u);

  // Device first, then process: the result keeps the order of the selection.
  const auto info = DescribeSelection({deviceNode, deviceNode->Children[0].get()});
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].Kind, TNodeKind::Device);
  EXPECT_EQ(info[0].DeviceState, TDeviceState::dsReady);
  EXPECT_FALSE(info[0].DeviceIsLocal); // another computer's address
  EXPECT_EQ(info[1].Kind, TNodeKind::Process);
  EXPECT_EQ(info[1].CtrlType, Common::ctBlocked);
  EXPECT_EQ(info[1].Priority, Common::prHigh);
  // The process takes its device's locality.
  EXPECT_FALSE(info[1].DeviceIsLocal);
}

// This computer's own service is the one reached at a loopback address, whatever name it
// reports; a service elsewhere may report any name, this computer's included.
TEST(DeviceLocalityTest, FollowsTheAddressTheServiceIsReachedAt) {
  GuiTest::App();
  // This computer's reported name, given to remote devices to show that the name alone does not
  // make them local.
  const QString thisComputer = QString::fromStdString(Common::GetComputerName());
  const struct {
    const char* Host;
    QString NodeName;
    bool Local;
  } cases[] = {
      {"127.0.0.1:8702", QStringLiteral("another-host"), true},
      {"127.1.2.3", QStringLiteral("x"), true},
      {"[::1]:8702", QStringLiteral("x"), true},
      {"LocalHost:8702", QStringLiteral("x"), true},
      {"198.51.100.7", thisComputer, false},
      {"[2001:db8::7]:8702", thisComputer, false},
      {"localhost.example", thisComputer, false},
  };
  for (const auto& c : cases) {
    // A fresh device for each case, so no state carries over between cases.
    TNodeDevice device(QString::fromLatin1(c.Host), QString());
    device.SetNodeName(c.NodeName);
    EXPECT_FALSE(device.IsLocal()) << c.Host << ": not before it is connected";
    device.SetState(TDeviceState::dsReady);
    // E.g. a host written LocalHost counts as local, so the name match ignores case, while a
    // longer name that only starts with localhost does not.
    EXPECT_EQ(device.IsLocal(), c.Local) << c.Host;
  }
}

} // namespace
