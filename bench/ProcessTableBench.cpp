// The shaping tick and the packet path's owner lookup over a table of 100 processes with
// 10 connections each (the reference load), all limited so every bucket refills.
//
//   BM_ShapingTick          one ordinary 1-ms tick: lock, 101 refills, event set.
//   BM_ShapingTickRotation  the tick that also rotates all 2,200 histories (once a second).
//   BM_OwnerLookup          flow hash -> process id -> item -> connection, under the lock.
//
// The tick's budget is its period: an ordinary tick should take a small fraction of 1 ms,
// and the once-a-second rotation tick well under one period too.

#include "Core/DB.h"
#include "Core/Logger.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/UsageQueue.h"
#include "Platform/Sim/FakeProcesses.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int Processes = 100;
constexpr int ConnectionsPerProcess = 10;

class TBenchTable {
public:
  TBenchTable() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FDir = pattern;
    FDatabase = std::make_unique<Core::TDatabase>(FDir);
    FLogger = std::make_unique<Core::TLogger>(*FDatabase, [](int) {});
    FUsageQueue = std::make_unique<Core::TUsageQueue>(*FDatabase);
    for (int i = 0; i < Processes; ++i)
      FProcesses.AddProcess({.ProcessId = static_cast<Platform::TProcessId>(1000 + i),
                             .ImagePath = "/usr/bin/app" + std::to_string(i)});
    FTable = std::make_unique<Core::TProcessDictionary>(*FDatabase, *FLogger, *FUsageQueue, FProcesses,
                                                        Core::TProcessDictionaryOptions{.StartShapingTimer = false});
    FTable->GetRunningProcesses();
    std::lock_guard lock(*FTable);
    FTable->ShapingParams().SetCtrlType(Common::ctLimited);
    FTable->ShapingParams().SetRecvLimit(1 << 20);
    std::mt19937_64 random(1);
    for (Core::TProcessItem* item : FTable->Values()) {
      item->ShapingParams().SetCtrlType(Common::ctLimited);
      item->ShapingParams().SetRecvLimit(1 << 20);
      item->ShapingParams().SetSendLimit(1 << 20);
      for (int c = 0; c < ConnectionsPerProcess; ++c) {
        const std::uint64_t hash = random();
        item->Connections().Add(hash, std::make_unique<Core::TConnectionItem>(
                                          Common::TIPAddr::Create("10.0.0.1"), 40000,
                                          Common::TIPAddr::Create("192.0.2.1"), 443, 6, true));
        FTable->FlowHash().SetItem(hash, item->ProcessId());
        FHashes.push_back(hash);
      }
    }
  }
  ~TBenchTable() {
    FTable.reset();
    FUsageQueue.reset();
    FLogger.reset();
    FDatabase.reset();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  Core::TProcessDictionary& Table() { return *FTable; }
  const std::vector<std::uint64_t>& Hashes() const { return FHashes; }

private:
  std::filesystem::path FDir;
  std::unique_ptr<Core::TDatabase> FDatabase;
  std::unique_ptr<Core::TLogger> FLogger;
  std::unique_ptr<Core::TUsageQueue> FUsageQueue;
  Platform::TFakeProcesses FProcesses;
  std::unique_ptr<Core::TProcessDictionary> FTable;
  std::vector<std::uint64_t> FHashes;
};

void BM_ShapingTick(benchmark::State& state) {
  TBenchTable bench;
  for (auto _ : state) {
    bench.Table().ShapingTick(1);
    // Keep the rotation out of this row: it has its own below.
    if (bench.Table().SampleTimer() >= Core::TProcessDictionary::SamplePeriodMs - 1) {
      state.PauseTiming();
      bench.Table().ShapingTick(1);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ShapingTick);

void BM_ShapingTickRotation(benchmark::State& state) {
  TBenchTable bench;
  for (auto _ : state)
    bench.Table().ShapingTick(Core::TProcessDictionary::SamplePeriodMs);
}
BENCHMARK(BM_ShapingTickRotation);

void BM_OwnerLookup(benchmark::State& state) {
  TBenchTable bench;
  Core::TProcessDictionary& table = bench.Table();
  std::vector<std::uint64_t> order = bench.Hashes();
  std::shuffle(order.begin(), order.end(), std::mt19937_64(2));
  std::size_t next = 0;
  for (auto _ : state) {
    std::lock_guard lock(table);
    const std::uint64_t hash = order[next++ % order.size()];
    Core::TProcessItem* item = table.GetItem(table.FlowHash().GetItem(hash));
    Core::TConnectionItem* connection = item->Connections().GetItem(hash);
    item->AddRecv(1500);
    connection->AddRecv(1500);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OwnerLookup);

} // namespace
