// The console's one-second cycle for one service with 300 processes: merge the process
// table reply into the tree, then let the visible tree repaint (offscreen platform, a
// window of about 40 rows, every column shown, the chart cells drawn by the delegate).
// Two thirds of the processes are idle, as on a desktop; the busy third changes every
// second. BM_CycleFineGrained is the console as built (only changed cells are reported);
// BM_CycleWholeTree reports every cell of every row as changed after each merge, as a
// model without change detection would. Counters: "cells" painted per cycle, "signals"
// per cycle. The ratio of the two times is the saving; the time per cycle divided by
// 1 s is the share of one core the tree costs. Run it pinned to one core:
// taskset -c 1 bench/TreePaintBench

#include "Common/Shaping.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/ProcessIcon/ProcessIcon.h"
#include "GUI/Tree/DeviceTreeView.h"
#include "GUI/Tree/GeoFlags.h"
#include "GUI/Tree/TreeDelegate.h"
#include "GUI/Tree/TreePresentation.h"
#include "GUI/Types/UITypes.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ProcessCount = 300;

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

std::string FlowText(std::uint64_t seed, bool busy) {
  Common::TFlowInfo flow = Common::TFlowInfo::CreateSmall();
  if (busy)
    for (std::size_t i = 0; i < flow.Size(); ++i) flow.SetItem(i, (seed * 7919 + i * 31) % 100000);
  return flow.AsString();
}

std::string ProcessTable(int round) {
  Common::TMemoryStream stream;
  Common::TCommandWriter w(stream);
  w.SetCommand(Common::TXMLCommand::XmlGetProcessTable);
  w.SetStatus(true);
  w.OpenNode("process");
  for (int i = 0; i < ProcessCount; ++i) {
    const bool busy = i % 3 == 0;
    w.PushNode();
    w.OpenNode("item");
    w.WriteCardinal("pid", static_cast<std::uint32_t>(1000 + i));
    w.WriteUInt64("row", static_cast<std::uint64_t>(i + 1));
    w.WriteString("name", "/usr/lib/some/folder/program-" + std::to_string(i));
    w.WriteString("desc", "");
    w.WriteBool("service", i % 13 == 0);
    w.WriteBool("critical", false);
    w.WriteBool("connected", false);
    w.WriteUInt64("recv-bytes", static_cast<std::uint64_t>(i) * 1000 + (busy ? static_cast<std::uint64_t>(round) : 0));
    w.WriteUInt64("send-bytes", static_cast<std::uint64_t>(i) * 300);
    w.WriteString("recv-flow", FlowText(static_cast<std::uint64_t>(i + round), busy));
    w.WriteString("send-flow", FlowText(static_cast<std::uint64_t>(i * 2 + round), busy));
    w.WriteInteger("ctrl-type", i % 17 == 0 ? 1 : 0);
    w.WriteInteger("priority", i % 3);
    w.WriteInteger("recv-limit", 100);
    w.WriteInteger("send-limit", 0);
    w.WriteInteger("recv-delay", 0);
    w.WriteInteger("send-delay", 0);
    w.WriteBool("pinned", i % 29 == 0);
    w.WriteBool("skipped", false);
    w.PopNode();
  }
  w.GoRoot();
  w.Save();
  return stream.Data();
}

// Counts the cells the view paints.
class TCountingDelegate : public GUI::TTreeDelegate {
public:
  using GUI::TTreeDelegate::TTreeDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    ++Cells;
    GUI::TTreeDelegate::paint(Painter, Option, Index);
  }
  mutable long Cells = 0;
};

void Cycle(benchmark::State& state, bool wholeTree) {
  App();
  GUI::TSettings settings;
  GUI::TGeoFlags flags;
  GUI::TProcessIcon icons;
  GUI::TTreePresentation presentation(settings, &icons, &flags);
  GUI::TDeviceTreeModel model;
  presentation.Install(model);
  GUI::TTreeNode* node = model.AddDevice(std::make_unique<GUI::TNodeDevice>(QStringLiteral("127.0.0.1:1"), QString()));
  const GUI::TCommandContext context = GUI::TCommandContext::ForNode(node->Id);

  GUI::TDeviceTreeView view(model, settings);
  TCountingDelegate delegate(model, settings);
  view.setItemDelegate(&delegate);
  view.resize(700, 40 * delegate.RowHeight());
  view.show();

  long changeSignals = 0;
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changeSignals; });

  constexpr int Rounds = 16;
  std::vector<std::string> replies;
  for (int r = 0; r < Rounds; ++r) replies.push_back(ProcessTable(r));
  Common::TMemoryStream stream;
  Common::TCommandReader reader(stream);
  // The first reply adds the rows and lays the view out.
  stream.SetData(std::string(replies[0]));
  reader.Load();
  model.OnProcessTable(*node->Device, reader, context);
  view.expandAll();
  QApplication::processEvents();

  int round = 1;
  delegate.Cells = 0;
  changeSignals = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stream.SetData(std::string(replies[static_cast<std::size_t>(round % Rounds)]));
    reader.Load(); // the device's worker parses the reply, not the UI thread
    state.ResumeTiming();
    model.OnProcessTable(*node->Device, reader, context);
    if (wholeTree) {
      for (const auto& child : node->Children)
        emit model.dataChanged(model.IndexOf(child.get(), 0),
                               model.IndexOf(child.get(), GUI::TDeviceTreeModel::ColumnCount - 1));
    }
    QApplication::processEvents();
    ++round;
  }
  state.counters["cells"] = static_cast<double>(delegate.Cells) / static_cast<double>(state.iterations());
  state.counters["signals"] = static_cast<double>(changeSignals) / static_cast<double>(state.iterations());
  state.counters["processes"] = static_cast<double>(node->Children.size());
  view.setItemDelegate(nullptr);
}

void BM_CycleFineGrained(benchmark::State& state) { Cycle(state, false); }
void BM_CycleWholeTree(benchmark::State& state) { Cycle(state, true); }

} // namespace

BENCHMARK(BM_CycleFineGrained)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CycleWholeTree)->Unit(benchmark::kMillisecond);
