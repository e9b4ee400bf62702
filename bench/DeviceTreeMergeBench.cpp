// The console's merge of a process table reply into the device tree: 2,000 processes, a
// few coming and going each second, rates and counters changing, beside the merge with a
// view's sorting proxy attached. The service side of the same reply is measured by
// ProcessTableReplyBench. Target: under 10 ms per merge on one core (the UI thread's
// share; the worker thread parses the document), and no model reset (counter "resets"
// must stay 0). Run it pinned to one core: taskset -c 1 bench/DeviceTreeMergeBench.

#include "Common/Shaping.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Model/DeviceTreeProxy.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ProcessCount = 2000;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

std::string FlowText(std::uint64_t seed) {
  Common::TFlowInfo flow = Common::TFlowInfo::CreateSmall();
  for (std::size_t i = 0; i < flow.Size(); ++i) flow.SetItem(i, (seed * 7919 + i * 31) % 100000);
  return flow.AsString();
}

// Reply number round: processes round .. round + ProcessCount - 1 stay in a sliding
// window, so each reply drops the oldest few and adds as many new ones.
std::string ProcessTable(int round) {
  Common::TMemoryStream stream;
  Common::TCommandWriter w(stream);
  w.SetCommand(Common::TXMLCommand::XmlGetProcessTable);
  w.SetStatus(true);
  w.OpenNode("process");
  const int first = round * 5;
  for (int i = first; i < first + ProcessCount; ++i) {
    w.PushNode();
    w.OpenNode("item");
    w.WriteCardinal("pid", static_cast<std::uint32_t>(1000 + i));
    w.WriteUInt64("row", static_cast<std::uint64_t>(i % 700 + 1));
    w.WriteString("name", "/usr/lib/some/folder/program-" + std::to_string(i % 700));
    w.WriteString("desc", "Program number " + std::to_string(i % 700));
    w.WriteBool("service", i % 13 == 0);
    w.WriteBool("critical", false);
    w.WriteBool("connected", i % 3 == 0);
    w.WriteUInt64("recv-bytes", static_cast<std::uint64_t>(i) * 1000 + static_cast<std::uint64_t>(round));
    w.WriteUInt64("send-bytes", static_cast<std::uint64_t>(i) * 300 + static_cast<std::uint64_t>(round));
    if (i % 3 == 0) {
      w.WriteString("recv-flow", FlowText(static_cast<std::uint64_t>(i + round)));
      w.WriteString("send-flow", FlowText(static_cast<std::uint64_t>(i * 2 + round)));
    }
    w.WriteInteger("ctrl-type", 0);
    w.WriteInteger("priority", i % 3);
    w.WriteInteger("recv-limit", 0);
    w.WriteInteger("send-limit", 0);
    w.WriteInteger("recv-delay", 0);
    w.WriteInteger("send-delay", 0);
    w.WriteBool("pinned", false);
    w.WriteBool("skipped", false);
    w.PopNode();
  }
  w.GoRoot();
  w.Save();
  return stream.Data();
}

// withLoad: the document's parse is timed too. In the console the worker thread parses
// the reply; only the merge runs on the UI thread.
void Merge(benchmark::State& state, bool withProxy, bool withLoad) {
  App();
  GUI::TDeviceTreeModel model;
  int resets = 0;
  QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, [&] { ++resets; });
  std::unique_ptr<GUI::TDeviceTreeProxy> proxy;
  if (withProxy) {
    proxy = std::make_unique<GUI::TDeviceTreeProxy>(&model);
    proxy->sort(GUI::TDeviceTreeModel::colDownload, Qt::DescendingOrder);
  }
  GUI::TTreeNode* node = model.AddDevice(std::make_unique<GUI::TNodeDevice>(QStringLiteral("127.0.0.1:1"), QString()));
  const GUI::TCommandContext context = GUI::TCommandContext::ForNode(node->Id);

  constexpr int Rounds = 16;
  std::vector<std::string> replies;
  for (int r = 0; r < Rounds; ++r) replies.push_back(ProcessTable(r));
  Common::TMemoryStream stream;
  Common::TCommandReader reader(stream);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stream.SetData(std::string(replies[static_cast<std::size_t>(round % Rounds)]));
    if (!withLoad) reader.Load();
    state.ResumeTiming();
    if (withLoad) reader.Load();
    model.OnProcessTable(*node->Device, reader, context);
    ++round;
  }
  state.counters["processes"] = static_cast<double>(node->Children.size());
  state.counters["resets"] = resets;
  state.counters["bytes"] = static_cast<double>(replies[0].size());
}

void BM_ProcessTableMerge(benchmark::State& state) { Merge(state, false, false); }
void BM_ProcessTableMergeSortedView(benchmark::State& state) { Merge(state, true, false); }
void BM_ProcessTableLoadAndMerge(benchmark::State& state) { Merge(state, false, true); }

} // namespace

BENCHMARK(BM_ProcessTableMerge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessTableMergeSortedView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessTableLoadAndMerge)->Unit(benchmark::kMillisecond);
