// Packets through the engine's packet threads on the simulated network: 100 programs with
// 10 connections each, one 552-byte packet per connection and batch, alternating
// directions, each batch arriving as one burst. The first row injects into the bare
// simulated stack (no handle open) and is the baseline of the run; every other row
// reports its rate as a ratio to it ("vs_sim"). Because the packet threads hand batches to
// each other, wall time depends on how quickly the scheduler wakes them; the rows
// therefore also report the CPU time of the whole process per packet ("cpu_ns", all
// threads), and the engine rows their own share of it over the bare loop of the same mode
// ("own_cpu_ns") with the rate that share allows on one core ("own_one_core_Mpps" =
// 1000 / own_cpu_ns). Compare rows of one run only.
//
//   SimOnly            injection and delivery by the simulated stack alone
//   SimSniffLoop       + a bare receive loop on a sniffing handle (the layer's own cost)
//   SimShapingLoop     + a bare loop that receives every packet and re-injects it at once
//   Sniff              + flow attribution and per-packet accounting (receive thread)
//   ShapingNoLimits    + copy into per-process queues, scheduling, re-injection
//   ShapingHalfLimited as above with rate limits (not reached) on half the programs

#include "Core/DB.h"
#include "Core/Logger.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Settings.h"
#include "Core/Threads/DequeueThread.h"
#include "Core/Threads/EnqueueThread.h"
#include "Core/Threads/FlowThread.h"
#include "Core/UsageQueue.h"
#include "Platform/Divert/DivertBackend.h"
#include "Platform/Sim/FakeProcesses.h"
#include "Platform/Sim/PacketBuilder.h"
#include "Platform/Sim/SimNetwork.h"

#include "Support/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Sim::TSimFlow;

constexpr int kProcesses = 100;
constexpr int kConnectionsPerProcess = 10;
constexpr int kPacketsPerBatch = kProcesses * kConnectionsPerProcess;
constexpr std::size_t kPayload = 512;

enum class TMode { SimOnly, Sniff, ShapingNoLimits, ShapingHalfLimited, SimSniffLoop, SimShapingLoop };

using TestSupport::TTempDir;

// Nanoseconds per packet of the SimOnly row, once it has run.
double GBaselineNsPerPacket = 0;
// Process CPU per packet of the bare loops, once they have run.
double GSniffLoopCpuNs = 0;
double GShapingLoopCpuNs = 0;

double ProcessCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

class TBenchEngine {
public:
  explicit TBenchEngine(TMode mode) : FMode(mode) {
    FNet = Platform::Sim::TSimNetwork::Create();
    FNet->SetRecording(false);
    FNet->SetQueueLimit(4 * kPacketsPerBatch);
    Platform::Divert::SelectBackend(FNet);

    for (int p = 0; p < kProcesses; ++p) {
      const Platform::TProcessId pid = 2000 + static_cast<Platform::TProcessId>(p);
      FProcesses.AddProcess({pid, "/usr/bin/bench" + std::to_string(p), ""});
      for (int c = 0; c < kConnectionsPerProcess; ++c) {
        TSimFlow flow;
        flow.ProcessId = pid;
        flow.LocalAddr = Common::TIPAddr::Create("10.0.0.2");
        flow.RemoteAddr = Common::TIPAddr::Create("203.0.113." + std::to_string(1 + c));
        flow.LocalPort = static_cast<std::uint16_t>(20000 + p * kConnectionsPerProcess + c);
        flow.RemotePort = 443;
        FFlows.push_back(flow);
        const bool outbound = (p + c) % 2 == 0;
        FPackets.push_back({flow.Packet(outbound, kPayload), outbound});
      }
    }
    for (const auto& [packet, outbound] : FPackets) FBurst.push_back({packet, outbound});
    if (mode == TMode::SimOnly) return;
    if (mode == TMode::SimSniffLoop || mode == TMode::SimShapingLoop) {
      StartLoop(mode == TMode::SimSniffLoop);
      return;
    }

    FDatabase = std::make_unique<Core::TDatabase>(FDir.Path());
    FLogger = std::make_unique<Core::TLogger>(*FDatabase);
    FSettings = std::make_unique<Core::TSettings>(*FDatabase);
    FSettings->LoadCommonParams();
    FUsageQueue = std::make_unique<Core::TUsageQueue>(*FDatabase);
    StoreRows();
    FTable = std::make_unique<Core::TProcessDictionary>(*FDatabase, *FLogger, *FUsageQueue, FProcesses);
    FFlowThread = std::make_unique<Core::TFlowThread>(*FTable, *FSettings, *FLogger);
    FEnqueueThread = std::make_unique<Core::TEnqueueThread>(*FTable, *FSettings, *FDatabase, *FLogger);
    FDequeueThread = std::make_unique<Core::TDequeueThread>(*FTable, *FSettings, *FDatabase, *FLogger);
    if (FEnqueueThread->SniffMode() != (mode == TMode::Sniff)) throw std::runtime_error("wrong mode");

    for (const TSimFlow& flow : FFlows)
      FNet->InjectFlowEvent(Platform::Divert::WINDIVERT_EVENT_FLOW_ESTABLISHED, flow);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      {
        std::lock_guard lock(*FTable);
        if (FTable->FlowHash().Count() == kPacketsPerBatch) break;
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("flows not registered");
      std::this_thread::sleep_for(1ms);
    }
  }

  ~TBenchEngine() {
    StopLoop();
    FFlowThread.reset();
    FEnqueueThread.reset();
    FDequeueThread.reset();
    FTable.reset();
    FUsageQueue.reset();
    FSettings.reset();
    FLogger.reset();
    FDatabase.reset();
    Platform::Divert::SelectBackend(Platform::Divert::IDivertBackendPtr());
  }

  // Injects one packet per connection and waits until the engine is done with all of
  // them: received and accounted (sniff), or re-injected and delivered (shaping).
  void RunBatch() {
    FNet->InjectBurst(FBurst);
    FSent += kPacketsPerBatch;
    const std::uint64_t target = FSent;
    bool done = true;
    switch (FMode) {
      case TMode::SimOnly:
        break;
      case TMode::SimSniffLoop:
        done = FNet->WaitUntil([target](const auto& s) { return s.Received >= target && s.BlockedReceivers == 1; }, 30s);
        break;
      case TMode::Sniff:
        done = FNet->WaitUntil(
            [target](const auto& s) { return s.Received - FlowEventCount() >= target && s.BlockedReceivers == 2; },
            30s);
        break;
      case TMode::SimShapingLoop:
      case TMode::ShapingNoLimits:
      case TMode::ShapingHalfLimited:
        done = FNet->WaitUntil([target](const auto& s) { return s.Delivered >= target; }, 30s);
        break;
    }
    if (!done) throw std::runtime_error("packets did not come through");
  }

  // Packets the engine counted for its processes (a check that accounting happened).
  std::uint64_t CountedBytes() {
    if (!FTable) return 0;
    std::lock_guard lock(*FTable);
    std::uint64_t bytes = 0;
    for (Core::TProcessItem* item : FTable->Values()) bytes += item->RecvFlow().ByteCount() + item->SendFlow().ByteCount();
    return bytes;
  }

private:
  static constexpr std::uint64_t FlowEventCount() { return kPacketsPerBatch; }

  // The engine's receive (and, shaping, re-inject) handles with a loop that does nothing
  // with the packets: what the layer costs by itself, to set the engine's rows against.
  void StartLoop(bool sniff) {
    using namespace Platform::Divert;
    const char* filter = "!loopback && (tcp || udp)";
    FLoopRecv = WinDivertOpen(filter, WINDIVERT_LAYER_NETWORK, 0,
                              sniff ? WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY : WINDIVERT_FLAG_RECV_ONLY);
    if (!sniff) FLoopSend = WinDivertOpen(filter, WINDIVERT_LAYER_NETWORK, -1, WINDIVERT_FLAG_SEND_ONLY);
    if (FLoopRecv == INVALID_HANDLE_VALUE || (!sniff && FLoopSend == INVALID_HANDLE_VALUE))
      throw std::runtime_error("cannot open the loop's handles");
    FLoop = std::thread([this, sniff] {
      std::vector<std::uint8_t> packets(381'000);
      std::vector<WINDIVERT_ADDRESS> addrs(254);
      for (;;) {
        UINT recvLen = 0;
        UINT addrLen = static_cast<UINT>(addrs.size() * sizeof(WINDIVERT_ADDRESS));
        if (!WinDivertRecvEx(FLoopRecv, packets.data(), static_cast<UINT>(packets.size()), &recvLen, 0, addrs.data(),
                             &addrLen, nullptr))
          return;
        if (!sniff) WinDivertSendEx(FLoopSend, packets.data(), recvLen, nullptr, 0, addrs.data(), addrLen, nullptr);
      }
    });
  }

  void StopLoop() {
    using namespace Platform::Divert;
    if (!FLoop.joinable()) return;
    WinDivertShutdown(FLoopRecv, WINDIVERT_SHUTDOWN_BOTH);
    FLoop.join();
    WinDivertClose(FLoopRecv);
    if (FLoopSend != INVALID_HANDLE_VALUE) WinDivertClose(FLoopSend);
  }

  void StoreRows() {
    Cross::TSQLiteLock lock(*FDatabase);
    // Shaping mode without limiting anyone: a priority on a program that does not run.
    if (FMode != TMode::Sniff) FDatabase->ExecSQL("INSERT INTO PROCESS (FILE_NAME, PRIORITY) VALUES ('/none', 1)");
    if (FMode != TMode::ShapingHalfLimited) return;
    // 1,000,000 KiB/s per direction: the token path runs, the limit is never reached.
    for (int p = 0; p < kProcesses; p += 2)
      FDatabase->ExecSQL("INSERT INTO PROCESS (FILE_NAME, CTRL_TYPE, RECV_LIMIT, SEND_LIMIT) VALUES "
                         "('/usr/bin/bench" + std::to_string(p) + "', 1, 1000000, 1000000)");
  }

  const TMode FMode;
  TTempDir FDir;
  Platform::Sim::TSimNetworkPtr FNet;
  Platform::TFakeProcesses FProcesses;
  std::vector<TSimFlow> FFlows;
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> FPackets;
  // FPackets as one burst: the whole set arrives together, as on a busy link, so the
  // packet threads take full batches.
  std::vector<Platform::Sim::TSimBurstPacket> FBurst;
  std::uint64_t FSent = 0;
  std::unique_ptr<Core::TDatabase> FDatabase;
  std::unique_ptr<Core::TLogger> FLogger;
  std::unique_ptr<Core::TSettings> FSettings;
  std::unique_ptr<Core::TUsageQueue> FUsageQueue;
  std::unique_ptr<Core::TProcessDictionary> FTable;
  std::unique_ptr<Core::TFlowThread> FFlowThread;
  std::unique_ptr<Core::TEnqueueThread> FEnqueueThread;
  std::unique_ptr<Core::TDequeueThread> FDequeueThread;
  Platform::Divert::HANDLE FLoopRecv = Platform::Divert::INVALID_HANDLE_VALUE;
  Platform::Divert::HANDLE FLoopSend = Platform::Divert::INVALID_HANDLE_VALUE;
  std::thread FLoop;
};

void BM_PacketPath(benchmark::State& state) {
  const auto mode = static_cast<TMode>(state.range(0));
  TBenchEngine engine(mode);
  std::uint64_t packets = 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuNs();
  for (auto _ : state) {
    engine.RunBatch();
    packets += kPacketsPerBatch;
  }
  const double elapsedNs =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  const double nsPerPacket = elapsedNs / static_cast<double>(packets);
  const double cpuNsPerPacket = (ProcessCpuNs() - cpuStart) / static_cast<double>(packets);
  if (mode == TMode::SimOnly) {
    GBaselineNsPerPacket = nsPerPacket;
  }

  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
  state.counters["ns_per_packet"] = nsPerPacket;
  if (GBaselineNsPerPacket > 0) state.counters["vs_sim"] = GBaselineNsPerPacket / nsPerPacket;
  state.counters["cpu_ns"] = cpuNsPerPacket;
  if (mode == TMode::SimSniffLoop) GSniffLoopCpuNs = cpuNsPerPacket;
  if (mode == TMode::SimShapingLoop) GShapingLoopCpuNs = cpuNsPerPacket;
  // The engine's own work: its CPU per packet less the bare loop's, which does the same
  // receiving (and re-injecting) on the same network and nothing else.
  const double loopCpuNs = mode == TMode::Sniff ? GSniffLoopCpuNs
                           : (mode == TMode::ShapingNoLimits || mode == TMode::ShapingHalfLimited) ? GShapingLoopCpuNs
                                                                                                    : 0;
  if (loopCpuNs > 0) {
    state.counters["own_cpu_ns"] = cpuNsPerPacket - loopCpuNs;
    if (cpuNsPerPacket > loopCpuNs) state.counters["own_one_core_Mpps"] = 1000.0 / (cpuNsPerPacket - loopCpuNs);
  }
  if ((mode == TMode::Sniff || mode == TMode::ShapingNoLimits || mode == TMode::ShapingHalfLimited) &&
      engine.CountedBytes() == 0) state.SkipWithError("nothing was counted");
}

// In this order: the baseline first.
BENCHMARK(BM_PacketPath)
    ->ArgName("mode")
    ->Arg(static_cast<int>(TMode::SimOnly))
    ->Arg(static_cast<int>(TMode::SimSniffLoop))
    ->Arg(static_cast<int>(TMode::SimShapingLoop))
    ->Arg(static_cast<int>(TMode::Sniff))
    ->Arg(static_cast<int>(TMode::ShapingNoLimits))
    ->Arg(static_cast<int>(TMode::ShapingHalfLimited))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
