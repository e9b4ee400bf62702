#pragma once

// Unit GUI.Main / update rules: which of the main window's actions are enabled and
// checked for a given selection. A plain class so that a table of selections can be run
// through it without a window; the window describes its selection (DescribeSelection)
// and applies the result to its QActions.

#include "Common/Shaping.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/TreeData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace GUI {

struct TTreeNode;

// Every action of the main window, in the order the window creates them.
enum class TActionId : std::uint8_t {
  acConnect,
  acDeviceReconnect,
  acDeviceRemove,
  acDeviceRename,
  acDeviceSettings,
  acDeviceLimits,
  acDeviceBlocking,
  acDeviceUsage,
  acProcessLimits,
  acProcessSetPriorityHigh,
  acProcessSetPriorityNormal,
  acProcessSetPriorityLow,
  acProcessUsage,
  acProcessProperties,
  acProcessPinned,
  acProcessSkipped,
  acProcessEndProcess,
  acOpenFileLocation,
  acConnectionProperties,
  acObjectUsage,
  acObjectProperties,
  acViewAsName,
  acViewOnline,
  acViewToolbar,
  acViewChart,
  acChartPolyline,
  acChartColumns,
  acLogarithmic,
  acFloatingGraph,
  acTaskbar,
  acTransparent,
  acFont,
  acPreferences,
  acAbout,
  acUserManual,
  acWebSite,
  acContactUs,
  acShowApp,
  acExitApp,
  Count
};
inline constexpr std::size_t ActionCount = static_cast<std::size_t>(TActionId::Count);

// What the rules need to know of one selected node.
struct TSelectedNodeInfo {
  TNodeKind Kind = TNodeKind::Device;
  // Device nodes: the device itself; process and connection nodes: their device.
  TDeviceState DeviceState = TDeviceState::dsNotConnected;
  bool DeviceIsLocal = false;
  // Process nodes only.
  bool Pinned = false;
  bool Skipped = false;
  Common::TCtrlType CtrlType = Common::ctRegular;
  Common::TPriority Priority = Common::prNormal;
};

struct TRuleInput {
  std::vector<TSelectedNodeInfo> Selected; // in selection order; the last one wins checks
  bool Connected = false;                  // at least one device is dsReady
  bool TaskbarPresent = false;             // the taskbar speed display exists
  bool TransparencySupported = false;      // the desktop can show it without background
};

struct TActionState {
  bool Enabled = false;
  bool Checked = false;
};

// The states of the actions whose enabling depends on the selection or on the devices.
// Actions the rules leave alone (view, chart and check state of the window's own options)
// are reported enabled and unchecked; the window keeps their checked state itself.
class TActionRules {
public:
  using TResult = std::array<TActionState, ActionCount>;
  static TResult Evaluate(const TRuleInput& input);

  // The named rules, each on its own.
  static bool EnabledWhenConnected(const TRuleInput& input) { return input.Connected; }
  static bool EnabledWhenDevicesSelected(const TRuleInput& input);
  static bool EnabledWhenReadyDevicesSelected(const TRuleInput& input);
  static bool EnabledWhenNotReadyDevicesSelected(const TRuleInput& input);
  static bool EnabledWhenProcessesSelected(const TRuleInput& input);
  static bool EnabledWhenConnectionsSelected(const TRuleInput& input);
  static bool EnabledWhenTaskbar(const TRuleInput& input) { return input.TaskbarPresent; }
  static bool OpenFileLocationEnabled(const TRuleInput& input);
  static bool SetPriorityEnabled(const TRuleInput& input);
};

inline const TActionState& StateOf(const TActionRules::TResult& result, TActionId id) {
  return result[static_cast<std::size_t>(id)];
}

// The rule input of the tree's selected nodes (records are read at once; the input keeps
// no pointer to them).
std::vector<TSelectedNodeInfo> DescribeSelection(const std::vector<TTreeNode*>& nodes);

} // namespace GUI
