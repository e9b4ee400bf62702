/*
 * Decides which main-window actions are enabled and checked for a described selection. Each named
 * rule looks at the whole selection, and Evaluate combines the rules into one state per action.
 * Check marks are taken from the last selected node. DescribeSelection copies the facts the rules
 * need out of the tree nodes, so the rules run without a window or a model.
 */
#include "GUI/Main/ActionRules.h"

#include "GUI/Model/DeviceTreeModel.h"

#include <algorithm>

namespace GUI {

namespace {

// The empty test is needed because std::all_of is true on an empty range; without it, no selection
// would enable every kind-bound action.
bool AllOfKind(const TRuleInput& input, TNodeKind kind) {
  return !input.Selected.empty() &&
         std::all_of(input.Selected.begin(), input.Selected.end(), [&](const auto& n) { return n.Kind == kind; });
}

// Reconnect accepts only these two states; dsReady and any other state count as not "not ready".
bool IsNotReady(TDeviceState state) {
  return state == TDeviceState::dsNotConnected || state == TDeviceState::dsVersionMismatch;
}

// Picks the action that shows the check mark for a priority. Any value other than prHigh or prLow
// maps to Normal.
TActionId PriorityAction(Common::TPriority priority) {
  switch (priority) {
  case Common::prHigh: return TActionId::acProcessSetPriorityHigh;
  case Common::prLow: return TActionId::acProcessSetPriorityLow;
  default: return TActionId::acProcessSetPriorityNormal;
  }
}

} // namespace

bool TActionRules::EnabledWhenDevicesSelected(const TRuleInput& input) { return AllOfKind(input, TNodeKind::Device); }

// One device that is not dsReady disables the rule for the whole selection, even if the others are
// ready.
bool TActionRules::EnabledWhenReadyDevicesSelected(const TRuleInput& input) {
  return EnabledWhenDevicesSelected(input) &&
         std::all_of(input.Selected.begin(), input.Selected.end(),
                     [](const auto& n) { return n.DeviceState == TDeviceState::dsReady; });
}

bool TActionRules::EnabledWhenNotReadyDevicesSelected(const TRuleInput& input) {
  return EnabledWhenDevicesSelected(input) &&
         std::all_of(input.Selected.begin(), input.Selected.end(), [](const auto& n) { return IsNotReady(n.DeviceState); });
}

bool TActionRules::EnabledWhenProcessesSelected(const TRuleInput& input) { return AllOfKind(input, TNodeKind::Process); }

bool TActionRules::EnabledWhenConnectionsSelected(const TRuleInput& input) {
  return AllOfKind(input, TNodeKind::Connection);
}

// Every selected process must belong to a local device; one remote process disables the action.
bool TActionRules::OpenFileLocationEnabled(const TRuleInput& input) {
  return EnabledWhenProcessesSelected(input) &&
         std::all_of(input.Selected.begin(), input.Selected.end(), [](const auto& n) { return n.DeviceIsLocal; });
}

// One process whose ctrl type is ctBlocked is enough to disable all three priority actions.
bool TActionRules::SetPriorityEnabled(const TRuleInput& input) {
  return EnabledWhenProcessesSelected(input) &&
         std::none_of(input.Selected.begin(), input.Selected.end(),
                      [](const auto& n) { return n.CtrlType == Common::ctBlocked; });
}

TActionRules::TResult TActionRules::Evaluate(const TRuleInput& input) {
  TResult result;
  // Actions not set below keep this state (enabled, unchecked): acConnect, the view, chart and
  // taskbar options, preferences, help and the show and exit actions.
  for (TActionState& state : result) state = {true, false};
  // Changes Enabled only, so check marks set earlier survive.
  auto set = [&](TActionId id, bool enabled) { result[static_cast<std::size_t>(id)].Enabled = enabled; };

  const bool devices = EnabledWhenDevicesSelected(input);
  const bool readyDevices = EnabledWhenReadyDevicesSelected(input);
  const bool processes = EnabledWhenProcessesSelected(input);
  const bool connections = EnabledWhenConnectionsSelected(input);

  set(TActionId::acDeviceReconnect, EnabledWhenNotReadyDevicesSelected(input));
  set(TActionId::acDeviceRemove, devices);
  // Editing actions need every selected device to be ready. Removal needs only devices; reconnect
  // needs devices that are all not ready.
  for (TActionId id : {TActionId::acDeviceRename, TActionId::acDeviceSettings, TActionId::acDeviceLimits,
                       TActionId::acDeviceBlocking, TActionId::acDeviceUsage})
    set(id, readyDevices);
  for (TActionId id : {TActionId::acProcessLimits, TActionId::acProcessUsage, TActionId::acProcessProperties,
                       TActionId::acProcessEndProcess, TActionId::acProcessPinned, TActionId::acProcessSkipped})
    set(id, processes);
  set(TActionId::acConnectionProperties, connections);
  set(TActionId::acOpenFileLocation, OpenFileLocationEnabled(input));

  // A true result implies a non-empty, all-process selection, so Selected.back() below is valid.
  const bool priority = SetPriorityEnabled(input);
  for (TActionId id : {TActionId::acProcessSetPriorityHigh, TActionId::acProcessSetPriorityNormal,
                       TActionId::acProcessSetPriorityLow})
    set(id, priority);
  // Only the last node's priority is marked. For example, a selection of a High and then a Low
  // process checks only the Low action.
  if (priority) result[static_cast<std::size_t>(PriorityAction(input.Selected.back().Priority))].Checked = true;
  if (processes) {
    // A mixed selection shows the last node's flags. For example, pinned then unpinned shows
    // Pinned unchecked.
    result[static_cast<std::size_t>(TActionId::acProcessPinned)].Checked = input.Selected.back().Pinned;
    result[static_cast<std::size_t>(TActionId::acProcessSkipped)].Checked = input.Selected.back().Skipped;
  }

  // Exactly one of the pair: a selection of devices, processes or connections, never two.
  set(TActionId::acObjectUsage, readyDevices != processes);
  set(TActionId::acObjectProperties, processes != connections);

  // These four depend only on whether some device is ready, not on the selection.
  for (TActionId id :
       {TActionId::acViewAsName, TActionId::acViewOnline, TActionId::acFloatingGraph, TActionId::acAbout})
    set(id, EnabledWhenConnected(input));
  set(TActionId::acFont, EnabledWhenTaskbar(input));
  set(TActionId::acTransparent, EnabledWhenTaskbar(input) && input.TransparencySupported);
  return result;
}

// Copies values at once, so the result stays valid after nodes are freed. A node without an owning
// device keeps dsNotConnected and non-local. Process fields are filled only for Process nodes that
// hold a process record; other nodes keep the defaults.
std::vector<TSelectedNodeInfo> DescribeSelection(const std::vector<TTreeNode*>& nodes) {
  std::vector<TSelectedNodeInfo> result;
  result.reserve(nodes.size());
  for (const TTreeNode* node : nodes) {
    TSelectedNodeInfo info;
    info.Kind = node->Kind;
    const TNodeDevice* device = node->OwningDevice();
    if (device != nullptr) {
      info.DeviceState = device->State();
      info.DeviceIsLocal = device->IsLocal();
    }
    const TNodeProcess* process = nullptr;
    if (node->Kind == TNodeKind::Process) process = node->Process.get();
    if (process != nullptr) {
      info.Pinned = process->Pinned();
      info.Skipped = process->Skipped();
      info.CtrlType = process->CtrlType();
      info.Priority = process->Priority();
    }
    result.push_back(info);
  }
  return result;
}

} // namespace GUI
