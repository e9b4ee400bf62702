#pragma once

// Shared fixture of the packet-thread tests: a temporary database with the service's
// settings, logger and usage queue, a made-up machine with three programs, the real
// process table, and a fresh simulated network selected as the diversion backend. The
// network runs on the monotonic clock the engine reads, so capture and re-injection
// times of one packet compare directly.

#include "Core/DB.h"
#include "Core/Logger.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Settings.h"
#include "Core/Threads/DequeueThread.h"
#include "Core/Threads/EnqueueThread.h"
#include "Core/Threads/FlowThread.h"
#include "Core/UsageQueue.h"
#include "Platform/Sim/FakeProcesses.h"
#include "Platform/Sim/SimNetwork.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ThreadsTest {

using namespace std::chrono_literals;

constexpr Platform::TProcessId kPidA = 1001;
constexpr Platform::TProcessId kPidB = 1002;
constexpr Platform::TProcessId kPidC = 1003;
inline const std::string kPathA = "/usr/bin/alpha";
inline const std::string kPathB = "/usr/bin/bravo";
inline const std::string kPathC = "/usr/bin/charlie";

// This machine's address and a public server.
inline const char* const kLocal = "10.0.0.2";
inline const char* const kRemote = "203.0.113.5";

// The shaping parameters of a stored PROCESS row.
struct TProcessRow {
  int CtrlType = 0;
  int Priority = 0;
  int RecvLimit = 0;
  int SendLimit = 0;
  int RecvDelay = 0;
  int SendDelay = 0;
  bool Skipped = false;
};

class TEngineFixture : public ::testing::Test {
public:
  // A TCP connection of pid from kLocal:localPort to remote:443, opened outbound.
  static Platform::Sim::TSimFlow Flow(Platform::TProcessId pid, std::uint16_t localPort,
                                      const std::string& local = kLocal, const std::string& remote = kRemote);
  // A packet of flow; id goes into the IPv4 identification field to tell packets apart.
  static std::vector<std::uint8_t> Packet(const Platform::Sim::TSimFlow& flow, bool outbound,
                                          std::size_t payload, std::uint16_t id = 1);
  // A packet of flow carrying payload (a request, say).
  static std::vector<std::uint8_t> Packet(const Platform::Sim::TSimFlow& flow, bool outbound,
                                          const std::string& payload, std::uint16_t id = 1);
  // The IPv4 identification of a packet.
  static std::uint16_t IdOf(const std::vector<std::uint8_t>& packet);
  // Hash of a flow's packets, as the receive thread computes it.
  static std::uint64_t HashOf(const Platform::Sim::TSimFlow& flow);

protected:
  void SetUp() override;
  void TearDown() override;

  // The table, with or without its own 1-ms shaping tick (without: tests call
  // ShapingTick themselves).
  void CreateTable(bool startShapingTimer);
  // Flow, receive, re-inject thread, in that order, as the service starts them.
  void StartThreads();
  // In the service's order: flow, receive, then re-inject (which sends its last batch).
  void StopThreads();

  void StoreProcess(const std::string& path, const TProcessRow& row);
  void StoreDevice(int ctrlType, int recvLimit = 0, int sendLimit = 0, int recvDelay = 0, int sendDelay = 0);

  // Flow-established event; waits until the flow thread has handled it (a marker flow of
  // another process is registered after it).
  void Establish(const Platform::Sim::TSimFlow& flow);
  void Delete(const Platform::Sim::TSimFlow& flow);
  void Inject(const Platform::Sim::TSimFlow& flow, bool outbound, std::size_t payload, std::uint16_t id = 1);
  // A packet of a flow no process owns: it takes the pass queue.
  void InjectUnknown(std::uint16_t id, std::uint16_t localPort = 50000);
  // Polls condition every millisecond until it holds or timeout passes.
  static bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
  // Runs f with the table locked.
  template <class F>
  auto Locked(F&& f) {
    std::lock_guard lock(*FTable);
    return f(*FTable);
  }
  // Waits until the re-injected packets number at least count.
  bool WaitReinjected(std::size_t count, std::chrono::milliseconds timeout = 10s);
  // Queued receive / send packets of a process (0 when it has no item).
  int RecvQueued(Platform::TProcessId pid);
  int SendQueued(Platform::TProcessId pid);
  // Byte counters of a process and of its connection under a flow (0 when absent).
  std::uint64_t ProcessRecv(Platform::TProcessId pid);
  std::uint64_t ProcessSend(Platform::TProcessId pid);
  std::uint64_t ConnectionRecv(Platform::TProcessId pid, const Platform::Sim::TSimFlow& flow);
  std::uint64_t ConnectionSend(Platform::TProcessId pid, const Platform::Sim::TSimFlow& flow);

  // Flushes the logger and returns the stored events as "type|text".
  std::vector<std::string> Events();

  TestSupport::TTempDir FDir;
  Platform::Sim::TSimNetworkPtr FNet;
  std::unique_ptr<Core::TDatabase> FDatabase;
  std::unique_ptr<Core::TLogger> FLogger;
  std::unique_ptr<Core::TSettings> FSettings;
  std::unique_ptr<Core::TUsageQueue> FUsageQueue;
  Platform::TFakeProcesses FProcesses;
  std::unique_ptr<Core::TProcessDictionary> FTable;
  std::unique_ptr<Core::TFlowThread> FFlowThread;
  std::unique_ptr<Core::TEnqueueThread> FEnqueueThread;
  std::unique_ptr<Core::TDequeueThread> FDequeueThread;

  std::mutex FExitLock;
  std::vector<int> FExitCodes; // guarded by FExitLock: the logger's fatal exits
  std::uint16_t FNextMarkerPort = 60000;
};

} // namespace ThreadsTest
