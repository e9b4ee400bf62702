/*
 * Keeps the bottom histogram in step with the focused tree node, with FFocusedId as the state that
 * all paths check. SetFocusedNode, called directly or through Follow, records the node's id, then
 * clears and captions the chart. It then posts XmlGetLargeFlow to the node's owning device. The
 * reply reaches OnObjectLargeFlow, which loads it only if the id still matches. Between replies,
 * the model's FocusedNodeStepped drives StepBottomChart, which appends the newest second of the
 * focused node when the kinds match.
 */
#include "GUI/Tree/BottomChart.h"

#include "Common/Streaming/CommandReader.h"
#include "GUI/Charts/Histogram.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Tree/DeviceTreeView.h"

#include <QPointer>

namespace GUI {

TBottomChart::TBottomChart(TDeviceTreeModel& Model, THistogram& Chart, QObject* Parent)
    : QObject(Parent), FModel(Model), FChart(Chart) {
  connect(&Model, &TDeviceTreeModel::FocusedNodeStepped, this,
          [this](TTreeNode* node) { StepBottomChart(node->Kind); });
}

void TBottomChart::SetFocusedNode(TTreeNode* Node) {
  const std::uint64_t id = Node != nullptr ? Node->Id : 0;
  // Focusing the same node again does nothing, so its history is not fetched twice. Id 0 (no node)
  // always passes this check, so clearing the focus is repeated each time.
  if (id == FFocusedId && id != 0) return;
  FFocusedId = id;
  FModel.SetFocusedNode(Node);
  FChart.Clear();
  if (Node == nullptr) {
    FChart.SetCaption({});
    return;
  }
  FChart.SetCaption(Node->Name());

  // Names and values pair up by position: "type" alone for a device, with "pid" or "hash" added
  // for a process or a connection.
  std::vector<std::string> names{"type"};
  std::vector<Common::TCommandValue> values;
  switch (Node->Kind) {
  case TNodeKind::Device:
    values.emplace_back(std::string("h"));
    break;
  case TNodeKind::Process:
    names.emplace_back("pid");
    values.emplace_back(std::string("p"));
    values.emplace_back(Node->Process->ProcessID());
    break;
  case TNodeKind::Connection:
    names.emplace_back("hash");
    values.emplace_back(std::string("c"));
    values.emplace_back(Node->Connection->Hash());
    break;
  }
  TNodeDevice* device = Node->OwningDevice();
  // A node without an owning device keeps a cleared, captioned chart, and no history is requested
  // for it.
  if (device == nullptr) return;
  // The device can outlive the controller by a reply under way.
  QPointer<TBottomChart> self(this);
  device->PostCommand(
      Common::TXMLCommand::XmlGetLargeFlow, names, TCommandContext::ForNode(Node->Id),
      [self](TNodeDevice& sender, Common::TCommandReader& reader, const TCommandContext& context) {
        if (self) self->OnObjectLargeFlow(sender, reader, context);
      },
      values);
}

void TBottomChart::Follow(const TDeviceTreeView& View) {
  connect(&View, &TDeviceTreeView::FocusedNodeChanged, this, &TBottomChart::SetFocusedNode);
  SetFocusedNode(View.FocusedNode());
}

void TBottomChart::StepBottomChart(TNodeKind Kind) {
  // The node is found again by id rather than kept as a pointer, so a node that has been removed
  // simply stops the stepping.
  const TTreeNode* node = FModel.FindNode(FFocusedId);
  if (node == nullptr || node->Kind != Kind) return;
  const Common::TFlowInfo* recv = nullptr;
  const Common::TFlowInfo* send = nullptr;
  switch (Kind) {
  case TNodeKind::Device:
    recv = &node->Device->RecvFlow();
    send = &node->Device->SendFlow();
    break;
  case TNodeKind::Process:
    recv = &node->Process->RecvFlow();
    send = &node->Process->SendFlow();
    break;
  case TNodeKind::Connection:
    recv = &node->Connection->RecvFlow();
    send = &node->Connection->SendFlow();
    break;
  }
  // Only item 0 of each flow is passed to the chart, send before receive.
  FChart.Step(send->GetItem(0), recv->GetItem(0));
}

void TBottomChart::OnObjectLargeFlow(TNodeDevice&, Common::TCommandReader& Reader, const TCommandContext& Context) {
  // A node that is gone, or a history that arrives after the focus moved on, is dropped:
  // it would show one node's past under another's name.
  const TTreeNode* node = FModel.FindNode(Context.NodeId);
  if (Context.DataKind != TContextKind::Node || node == nullptr || Context.NodeId != FFocusedId) return;
  // The reader is rewound to the root before the two named strings are read from it.
  Reader.GoRoot();
  Common::TFlowInfo recv = Common::TFlowInfo::CreateLarge();
  Common::TFlowInfo send = Common::TFlowInfo::CreateLarge();
  recv.SetAsString(Reader.ReadString("recv-flow"));
  send.SetAsString(Reader.ReadString("send-flow"));
  FChart.Load(recv, send);
  // Only histories that were actually loaded are counted and signalled; dropped replies leave
  // LoadCount unchanged.
  ++FLoadCount;
  emit HistoryLoaded();
}

} // namespace GUI
