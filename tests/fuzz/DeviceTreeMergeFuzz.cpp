// libFuzzer target: replies of a lying service merged into the console's device tree.
// The input is up to three reply documents separated by NUL bytes: a process table, a
// connection list applied to the first processes, and a second process table (so records
// are updated and removed, not only added). A reply may fail with our exceptions and must
// then leave the tree as it was; a crash, a sanitizer report, a leak, a foreign exception
// or a tree whose rows, parents and ids disagree is a finding.

#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/MemoryStream.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/DeviceTreeModel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace GUI;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Rows, parents, ids and kinds agree everywhere; returns the number of nodes.
std::size_t CheckTree(const TDeviceTreeModel& model, const TTreeNode* node) {
  std::size_t count = 1;
  Check(model.FindNode(node->Id) == node);
  for (std::size_t i = 0; i < node->Children.size(); ++i) {
    const TTreeNode* child = node->Children[i].get();
    Check(child->Parent == node);
    Check(child->Row == static_cast<int>(i));
    Check(static_cast<int>(child->Kind) == static_cast<int>(node->Kind) + 1);
    Check(model.IndexOf(child).parent() == model.IndexOf(node));
    count += CheckTree(model, child);
  }
  return count;
}

std::size_t CountNodes(const TTreeNode* node) {
  std::size_t count = 1;
  for (const auto& child : node->Children) count += CountNodes(child.get());
  return count;
}

// Runs one merge; on failure the tree must be unchanged.
template <class TMerge>
void Merge(const TDeviceTreeModel& model, const TTreeNode* device, std::string_view text, TMerge merge) {
  Common::TMemoryStream stream;
  stream.SetData(std::string(text));
  Common::TCommandReader reader(stream);
  try {
    reader.Load();
  } catch (const Common::Exception&) {
    return;
  }
  const std::size_t before = CountNodes(device);
  try {
    merge(reader);
  } catch (const Common::Exception&) {
    Check(CountNodes(device) == before);
  }
  CheckTree(model, device);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (parts.size() < 2) {
    const std::size_t at = input.find('\0');
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  parts.push_back(input);

  TDeviceTreeModel model;
  // A fresh device per input; its worker never sends anything here.
  TTreeNode* deviceNode = model.AddDevice(std::make_unique<TNodeDevice>(QStringLiteral("127.0.0.1:1"), QString()));
  TNodeDevice& record = *deviceNode->Device;
  const TCommandContext deviceContext = TCommandContext::ForNode(deviceNode->Id);
  const auto processTable = [&](Common::TCommandReader& reader) {
    model.OnProcessTable(record, reader, deviceContext);
  };
  Merge(model, deviceNode, parts[0], processTable);
  if (parts.size() > 1) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < deviceNode->Children.size() && i < 4; ++i) ids.push_back(deviceNode->Children[i]->Id);
    for (std::uint64_t id : ids)
      Merge(model, deviceNode, parts[1], [&](Common::TCommandReader& reader) {
        try {
          model.OnConnections(record, reader, TCommandContext::ForNode(id));
        } catch (const Common::EAbort&) {
          Check(false); // the process node is still there
        }
      });
  }
  if (parts.size() > 2) Merge(model, deviceNode, parts[2], processTable);
  // Sorting compares every kind of node with every column without failing.
  for (int column = -1; column < TDeviceTreeModel::ColumnCount + 1; ++column)
    for (std::size_t i = 1; i < deviceNode->Children.size() && i < 8; ++i)
      (void)model.CompareNodes(deviceNode->Children[i - 1].get(), deviceNode->Children[i].get(), column);
  return 0;
}
