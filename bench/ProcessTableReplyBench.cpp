// XmlGetProcessTable through the real command server on loopback, as the console polls
// it: a process table of 200 or 2,000 running programs, half of them with two connections
// and a minute of traffic in their histories (the rest idle, as most processes are).
//
//   BM_ProcessTableReply/processes:N   one console: reply time per request and reply size
//   BM_ProcessTablePolling/consoles:4  four consoles polling at once: requests per second
//
// Client and server share the machine's cores, so the figures are a floor.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Core/DB.h"
#include "Core/Http/CommandHandlers.h"
#include "Core/Http/HttpCommandServer.h"
#include "Core/Logger.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Settings.h"
#include "Core/UsageQueue.h"
#include "Platform/Sim/FakeProcesses.h"

#include "Support/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Core;

using TestSupport::TTempDir;

// The engine's singletons on a temporary database with processes fake-running programs,
// and the command server in front of them.
class TServedTable {
public:
  // Creates the table with its shaping timer off, so history moves only through the explicit ticks
  // in AddTraffic. The Core globals are assigned before the handlers and server are created, and
  // the destructor clears them only after the server is gone.
  explicit TServedTable(int processes) {
    FDatabase = std::make_unique<TDatabase>(FDir.Path());
    FLogger = std::make_unique<TLogger>(*FDatabase, [](int) {});
    FUsageQueue = std::make_unique<TUsageQueue>(*FDatabase);
    FSettings = std::make_unique<TSettings>(*FDatabase);
    FSettings->LoadCommonParams();
    for (int p = 0; p < processes; ++p)
      FProcesses.AddProcess({static_cast<Platform::TProcessId>(1000 + p), "/usr/bin/program" + std::to_string(p),
                             "Program " + std::to_string(p)});
    FTable = std::make_unique<TProcessDictionary>(*FDatabase, *FLogger, *FUsageQueue, FProcesses,
                                                  TProcessDictionaryOptions{.StartShapingTimer = false});
    // Fills the table from FProcesses first, so FindOrAddProcess in AddTraffic finds existing
    // items for the even pids.
    FTable->GetRunningProcesses();
    AddTraffic(processes);
    Core::Database = FDatabase.get();
    Core::Logger = FLogger.get();
    Core::UsageQueue = FUsageQueue.get();
    Core::Settings = FSettings.get();
    Core::ProcessDictionary = FTable.get();
    FHandlers = std::make_unique<TCommandHandlers>(&FProcesses);
    TPasswordCheck check;
    // Accepts every password and never reports an empty one, so the clients' "any" password passes
    // the check.
    check.Verify = [](const std::string&) { return true; };
    check.IsEmpty = [] { return false; };
    // Clients read the server's port back through Port() rather than using a fixed number.
    FServer = std::make_unique<THttpCommandServer>(0, true, check, FHandlers.get());
    FServer->Start();
  }

  ~TServedTable() {
    // Teardown runs in reverse order: the server stops before the handlers and globals it was
    // given go away, and the tables go last.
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
  }

  std::uint16_t Port() const { return FServer->Port(); }

private:
  // Every second program gets two connections and 60 seconds of changing rates.
  void AddTraffic(int processes) {
    // Sixty passes, each closed by a full-period tick, give the "minute of traffic" in the
    // histories.
    for (int second = 0; second < 60; ++second) {
      {
        std::lock_guard lock(*FTable);
        // Only even indices get traffic: 100 of 200 programs, or 1,000 of 2,000.
        for (int p = 0; p < processes; p += 2) {
          const auto pid = static_cast<Platform::TProcessId>(1000 + p);
          TProcessItem* item = FTable->FindOrAddProcess(pid);
          for (int c = 0; c < 2; ++c) {
            // The low byte is c + 1, so the hashes are unique per pid and connection. For example,
            // pid 1000 gives 256001 and 256002.
            const std::uint64_t hash = (static_cast<std::uint64_t>(pid) << 8) | static_cast<std::uint64_t>(c + 1);
            TConnectionItem* connection = item->Connections().GetItem(hash);
            // Connections are created on the first pass only. Later passes reuse them, so the flow
            // hash is set once per connection.
            if (connection == nullptr) {
              connection = item->Connections().Add(
                  hash, std::make_unique<TConnectionItem>(Common::TIPAddr::Create("10.0.0.2"),
                                                          static_cast<std::uint16_t>(30000 + c),
                                                          Common::TIPAddr::Create("198.51.100." + std::to_string(c + 1)),
                                                          443, 6, true));
              FTable->FlowHash().SetItem(hash, pid);
            }
            // The rate varies by second and program, from 1,000 to 50,999 bytes. For example, p =
            // 2 at second 0 gives 1000 + 209458 % 50000 = 10458 received and 1045 sent.
            const auto bytes = static_cast<std::uint64_t>(1000 + (second * 7919 + p * 104729) % 50000);
            connection->AddRecv(bytes);
            connection->AddSend(bytes / 10);
            item->AddRecv(bytes);
            item->AddSend(bytes / 10);
          }
        }
      }
      // Runs after the lock_guard's scope has closed. SamplePeriodMs makes every call a rotation
      // tick.
      FTable->ShapingTick(TProcessDictionary::SamplePeriodMs);
    }
  }

  TTempDir FDir;
  std::unique_ptr<TDatabase> FDatabase;
  std::unique_ptr<TLogger> FLogger;
  std::unique_ptr<TUsageQueue> FUsageQueue;
  std::unique_ptr<TSettings> FSettings;
  Platform::TFakeProcesses FProcesses;
  std::unique_ptr<TProcessDictionary> FTable;
  std::unique_ptr<TCommandHandlers> FHandlers;
  std::unique_ptr<THttpCommandServer> FServer;
};

void BM_ProcessTableReply(benchmark::State& state) {
  // The server is set up outside the timed loop; only the request round trips are measured.
  TServedTable served(static_cast<int>(state.range(0)));
  Common::TGUIHttpClient client("127.0.0.1", "any", served.Port());
  // Holds the size of the last reply only, because the table does not change between requests.
  std::size_t replyBytes = 0;
  for (auto _ : state) {
    client.SendCommand(Common::TXMLCommand::XmlGetProcessTable, {"online"}, {false});
    replyBytes = client.ReplySize();
  }
  state.counters["reply_KiB"] = static_cast<double>(replyBytes) / 1024.0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessTableReply)->ArgName("processes")->Arg(200)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs once (Iterations(1)), with each console on its own thread and its own client for a fixed
// three seconds. The counter is total requests / 3. For example, 1,500 requests give 500 per
// second.
void BM_ProcessTablePolling(benchmark::State& state) {
  const int consoles = static_cast<int>(state.range(0));
  TServedTable served(200);
  for (auto _ : state) {
    // Shared by all threads; relaxed increments are enough because the total is read only after
    // every join.
    std::atomic<std::uint64_t> requests{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::vector<std::thread> threads;
    for (int c = 0; c < consoles; ++c)
      threads.emplace_back([&] {
        Common::TGUIHttpClient client("127.0.0.1", "any", served.Port());
        while (std::chrono::steady_clock::now() < until) {
          client.SendCommand(Common::TXMLCommand::XmlGetProcessTable, {"online"}, {false});
          requests.fetch_add(1, std::memory_order_relaxed);
        }
      });
    for (std::thread& thread : threads) thread.join();
    state.counters["requests_per_s"] = static_cast<double>(requests.load()) / 3.0;
  }
}
BENCHMARK(BM_ProcessTablePolling)
    ->ArgName("consoles")
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
