/*
 * Builds action selections from tree nodes. Each builder reads the node's record of the expected
 * kind, climbs to the root to find the device node's id, and wraps the record with its device. A
 * command posted through an item carries a context naming that device node. JoinNames gives the
 * caption text for a set of items.
 */
#include "GUI/Model/Selection.h"

#include "Common/Exceptions.h"
#include "GUI/Model/DeviceTreeModel.h"

#include <QCollator>

namespace GUI {

namespace {

const char* const kSelectionUnit = "GUI.TreeData";

// Follows Parent links to a root; a device node returns its own id.
std::uint64_t DeviceNodeId(const TTreeNode* node) {
  while (node->Parent != nullptr) node = node->Parent;
  return node->Id;
}

} // namespace

void TObjectSelected::PostCommand(Common::TXMLCommand command, const std::vector<std::string>& names,
                                  TReplyCallback callback, const std::vector<Common::TCommandValue>& values) const {
  FNodeDevice->PostCommand(command, names, GetContext(), std::move(callback), values);
}

QString JoinNames(const QStringList& names) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  QStringList sorted;
  for (const QString& name : names) {
    // Insertion into a list kept sorted by the case-insensitive collator; a name comparing equal
    // to one already present is skipped, so "Foo" then "foo" keeps "Foo".
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), name,
                                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    if (at != sorted.end() && collator.compare(*at, name) == 0) continue;
    sorted.insert(at, name);
  }
  return sorted.join(QStringLiteral(", "));
}

bool BuildDeviceSelection(const std::vector<TTreeNode*>& nodes, TObjectSelection<TDeviceSelected>& selection) {
  // Builders only append, so the result holds only this build's items when it starts empty.
  QL_ASSERT(kSelectionUnit, selection.Count() == 0);
  for (TTreeNode* node : nodes)
    selection.Add(std::make_unique<TDeviceSelected>(&node->DeviceRecord(), node->Id));
  return selection.Count() > 0;
}

bool BuildProcessSelection(const std::vector<TTreeNode*>& nodes, TObjectSelection<TProcessSelected>& selection) {
  QL_ASSERT(kSelectionUnit, selection.Count() == 0);
  for (TTreeNode* node : nodes) {
    TNodeProcess& process = node->ProcessRecord();
    // The device comes from the record, so after SetNodeDevice rebinds it the item uses the new
    // device object.
    selection.Add(std::make_unique<TProcessSelected>(process.NodeDevice(), DeviceNodeId(node), &process));
  }
  return selection.Count() > 0;
}

bool BuildConnectionSelection(const std::vector<TTreeNode*>& nodes, TObjectSelection<TConnectionSelected>& selection) {
  QL_ASSERT(kSelectionUnit, selection.Count() == 0);
  for (TTreeNode* node : nodes) {
    TNodeConnection& connection = node->ConnectionRecord();
    selection.Add(std::make_unique<TConnectionSelected>(connection.NodeProcess()->NodeDevice(), DeviceNodeId(node),
                                                        &connection));
  }
  return selection.Count() > 0;
}

} // namespace GUI
