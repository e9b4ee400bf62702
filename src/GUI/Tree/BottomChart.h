#pragma once

// The two-hour chart at the bottom of the main window follows the focused tree node: a
// new focus clears it, names it after the node and asks the node's service for the node's
// two-hour history (XmlGetLargeFlow); every merge that brings the focused node's newest
// second appends that second. Without a focused node the chart keeps its samples and
// loses its caption. The chart's colours, units, type and menu are the main window's.
// UI thread only.

#include "GUI/Model/TreeData.h"

#include <QObject>

#include <cstdint>

namespace Common {
class TCommandReader;
}

namespace GUI {

class TDeviceTreeModel;
class TDeviceTreeView;
class THistogram;
class TNodeDevice;
struct TCommandContext;
struct TTreeNode;

class TBottomChart : public QObject {
  Q_OBJECT
public:
  // Model and Chart are not owned and must outlive the controller. The controller steps
  // the chart on the model's FocusedNodeStepped.
  TBottomChart(TDeviceTreeModel& Model, THistogram& Chart, QObject* Parent = nullptr);

  // The focused node changed (null: none).
  void SetFocusedNode(TTreeNode* Node);
  // Follows the current row of View (its FocusedNodeChanged), starting with the current one.
  void Follow(const TDeviceTreeView& View);
  // Appends the focused node's newest samples when it is of Kind: once per reply that
  // updated it (process table, device sums, connection list).
  void StepBottomChart(TNodeKind Kind);

  // The reply handler of the focused node's XmlGetLargeFlow: the two 7,200-second
  // histories go to the chart, if the node is still the focused one.
  void OnObjectLargeFlow(TNodeDevice& Sender, Common::TCommandReader& Reader, const TCommandContext& Context);

  // Histories loaded so far (diagnostics and tests).
  int LoadCount() const { return FLoadCount; }

signals:
  // A history was loaded into the chart.
  void HistoryLoaded();

private:
  TDeviceTreeModel& FModel;
  THistogram& FChart;
  std::uint64_t FFocusedId = 0; // the node the chart shows, 0 for none
  int FLoadCount = 0;
};

} // namespace GUI
