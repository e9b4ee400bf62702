// Commands and shaping beside long database work, on an engine built in this process
// (real database file, settings, process table over made-up processes, real command
// server on a loopback port). USAGE is filled with 1.75 million hourly rows. Two consoles
// loop the largest usage report (XmlGetProcessUsage over all data) while
//   - a ticker calls the shaping tick every millisecond, as the engine's timer does, and
//     records the longest gap between two ticks ("tick_gap_max_ms");
//   - a third console loops XmlGetProcessTable and XmlSetDeviceLimit and records their
//     latencies ("table_p99_ms", "set_limit_p99_ms").
// A second benchmark runs XmlResetUsage over the same rows and records the longest tick
// gap and the longest XmlGetProcessTable latency while it runs. Targets: tick gap under
// 5 ms, table p99 under 50 ms. Both also report "floor_gap_max_ms", the longest gap of a
// second thread at the timer's priority that only sleeps and wakes: on a virtual machine
// that shares its host, wake-ups come late by themselves, and the tick cannot beat that.
// Build in Release for meaningful figures.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Core/DB.h"
#include "Core/Http/CommandHandlers.h"
#include "Core/Logger.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Settings.h"
#include "Core/UsageQueue.h"
#include "Platform/Sim/FakeProcesses.h"
#include "Platform/ThreadPriority.h"

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Common::TXMLCommand;

constexpr int UsageRows = 1'750'000;
constexpr int Programs = 500;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

class TEngine {
public:
  TEngine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-stall-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FDir = pattern;
    FDatabase = std::make_unique<Core::TDatabase>(FDir);
    FLogger = std::make_unique<Core::TLogger>(*FDatabase, [](int) {});
    FUsageQueue = std::make_unique<Core::TUsageQueue>(*FDatabase);
    FSettings = std::make_unique<Core::TSettings>(*FDatabase);
    FSettings->LoadCommonParams();
    for (Platform::TProcessId id = 100; id < 160; ++id)
      FProcesses.AddProcess({.ProcessId = id, .ImagePath = "/usr/bin/app" + std::to_string(id % 20), .Description = "d"});
    FTable = std::make_unique<Core::TProcessDictionary>(*FDatabase, *FLogger, *FUsageQueue, FProcesses,
                                                        Core::TProcessDictionaryOptions{.StartShapingTimer = false});
    FTable->GetRunningProcesses();
    Core::Database = FDatabase.get();
    Core::Logger = FLogger.get();
    Core::UsageQueue = FUsageQueue.get();
    Core::Settings = FSettings.get();
    Core::ProcessDictionary = FTable.get();
    FHandlers = std::make_unique<Core::TCommandHandlers>(&FProcesses);
    Core::TPasswordCheck check;
    check.Verify = [](const std::string&) { return true; };
    check.IsEmpty = [] { return false; };
    FServer = std::make_unique<Core::THttpCommandServer>(0, true, check, FHandlers.get());
    FServer->Start();
  }
  ~TEngine() {
    FServer.reset();
    FHandlers.reset();
    Core::ProcessDictionary = nullptr;
    Core::Settings = nullptr;
    Core::UsageQueue = nullptr;
    Core::Logger = nullptr;
    Core::Database = nullptr;
    FTable.reset();
    FSettings.reset();
    FUsageQueue.reset();
    FLogger.reset();
    FDatabase.reset();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  // Programs 1..Programs, and UsageRows hours of traffic spread over them and the days.
  void FillUsage() {
    Cross::TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(Programs) +
                       ") INSERT OR IGNORE INTO PROCESS (FILE_NAME, FILE_DESC) SELECT '/opt/bench/p' || i, 'p' FROM n");
    FDatabase->ExecSQL("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(UsageRows - 1) +
                       ") INSERT OR IGNORE INTO USAGE (DATE, HOUR, PROCESS_ID, RECV_BYTES, SEND_BYTES) "
                       "SELECT date('2026-01-01', '-' || (i / (24 * " + std::to_string(Programs) +
                       ")) || ' days'), (i / " + std::to_string(Programs) + ") % 24, (SELECT MIN(ID) FROM PROCESS) + i % " +
                       std::to_string(Programs) + ", i % 100000, i % 7000 FROM n");
  }

  std::uint16_t Port() const { return FServer->Port(); }

private:
  std::filesystem::path FDir;
  std::unique_ptr<Core::TDatabase> FDatabase;
  std::unique_ptr<Core::TLogger> FLogger;
  std::unique_ptr<Core::TUsageQueue> FUsageQueue;
  std::unique_ptr<Core::TSettings> FSettings;
  Platform::TFakeProcesses FProcesses;
  std::unique_ptr<Core::TProcessDictionary> FTable;
  std::unique_ptr<Core::TCommandHandlers> FHandlers;
  std::unique_ptr<Core::THttpCommandServer> FServer;
};

// Calls the shaping tick every millisecond until stopped, at the priority the engine's
// timer thread takes (QUILLON_BENCH_NORMAL_TICK=1 keeps the normal one, for comparison);
// the longest gap between the ends of two ticks. Without a table it only sleeps and wakes:
// its longest gap is what the machine itself adds (a virtual CPU the host puts aside, a
// late timer interrupt), the floor under the shaping tick's gap in the same run.
class TTicker {
public:
  explicit TTicker(Core::TProcessDictionary* table)
      : FThread([this, table] {
          pthread_setname_np(pthread_self(), table ? "bench-ticker" : "bench-floor");
          const char* normal = std::getenv("QUILLON_BENCH_NORMAL_TICK");
          if (!(normal && normal[0] == '1')) Platform::RaiseThreadPriority();
          auto last = Clock::now();
          auto next = last;
          while (!FStop) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            const auto begin = Clock::now();
            if (table) table->ShapingTick(1);
            const auto now = Clock::now();
            FMaxGap = std::max(FMaxGap.load(), Ms(now - last));
            FMaxTick = std::max(FMaxTick.load(), Ms(now - begin));
            last = now;
            if (now > next + std::chrono::milliseconds(5)) next = now; // no catching up
          }
        }) {}
  double Stop() {
    if (!FStop.exchange(true)) FThread.join();
    return FMaxGap;
  }
  // The longest single tick: a gap much longer than this was spent waiting for the CPU
  // (the scheduler), not inside the tick (a lock).
  double MaxTick() const { return FMaxTick; }
  ~TTicker() { Stop(); }

private:
  std::atomic<bool> FStop{false};
  std::atomic<double> FMaxGap{0};
  std::atomic<double> FMaxTick{0};
  std::thread FThread;
};

void BM_CommandsBesideUsageReports(benchmark::State& state) {
  TEngine engine;
  engine.FillUsage();
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    std::vector<std::thread> loops;
    for (int i = 0; i < 2; ++i)
      loops.emplace_back([&] {
        Common::TGUIHttpClient client("127.0.0.1", "x", engine.Port());
        while (!stop) {
          client.SendCommand(TXMLCommand::XmlGetProcessUsage, {"type"}, {std::int32_t(3)});
          ++reports;
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // both reports under way
    TTicker ticker(Core::ProcessDictionary);
    TTicker floor(nullptr);
    std::vector<double> table, setLimit;
    Common::TGUIHttpClient client("127.0.0.1", "x", engine.Port());
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (int i = 0; Clock::now() < end; ++i) {
      auto start = Clock::now();
      client.SendCommand(TXMLCommand::XmlGetProcessTable, {"online"}, {false});
      table.push_back(Ms(Clock::now() - start));
      start = Clock::now();
      client.SendCommand(TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-limit"}, {std::int32_t(1), std::int32_t(100 + i % 50)});
      setLimit.push_back(Ms(Clock::now() - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.counters["tick_gap_max_ms"] = ticker.Stop();
    state.counters["tick_max_ms"] = ticker.MaxTick();
    state.counters["floor_gap_max_ms"] = floor.Stop();
    stop = true;
    for (auto& t : loops) t.join();
    state.counters["table_p99_ms"] = Percentile(table, 0.99);
    state.counters["table_max_ms"] = Percentile(table, 1.0);
    state.counters["set_limit_p99_ms"] = Percentile(setLimit, 0.99);
    state.counters["usage_reports"] = reports.load();
  }
}
BENCHMARK(BM_CommandsBesideUsageReports)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ResetUsageBesideCommands(benchmark::State& state) {
  TEngine engine;
  engine.FillUsage();
  for (auto _ : state) {
    TTicker ticker(Core::ProcessDictionary);
    TTicker floor(nullptr);
    std::atomic<bool> done{false};
    double resetMs = 0;
    std::thread reset([&] {
      Common::TGUIHttpClient client("127.0.0.1", "x", engine.Port());
      const auto start = Clock::now();
      client.SendCommand(TXMLCommand::XmlResetUsage);
      resetMs = Ms(Clock::now() - start);
      done = true;
    });
    std::vector<double> table, setLimit;
    Common::TGUIHttpClient client("127.0.0.1", "x", engine.Port());
    for (int i = 0; !done; ++i) {
      auto start = Clock::now();
      client.SendCommand(TXMLCommand::XmlGetProcessTable, {"online"}, {false});
      table.push_back(Ms(Clock::now() - start));
      start = Clock::now();
      client.SendCommand(TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-limit"}, {std::int32_t(1), std::int32_t(100 + i % 50)});
      setLimit.push_back(Ms(Clock::now() - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reset.join();
    state.counters["tick_gap_max_ms"] = ticker.Stop();
    state.counters["tick_max_ms"] = ticker.MaxTick();
    state.counters["floor_gap_max_ms"] = floor.Stop();
    state.counters["reset_ms"] = resetMs;
    state.counters["table_max_ms"] = Percentile(table, 1.0);
    state.counters["set_limit_max_ms"] = Percentile(setLimit, 1.0);
  }
}
BENCHMARK(BM_ResetUsageBesideCommands)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
