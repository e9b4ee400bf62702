// CPU cost of sniff-mode capture on the real packet path, beside nethogs on the same load.
//
// Two network namespaces joined by a veth pair (as the tests make them); iperf3 sends from
// side A to side B for kSeconds in every row. Rows, in one run:
//
//   Baseline     iperf3 alone: the load's rate ("Gbps")
//   QuillonSniff a sniff handle opened in A (the engine's filter) read by one thread that
//                walks each batch as the engine's receive thread does; "cpu_pct" is that
//                thread's CPU time (user + system, CLOCK_THREAD_CPUTIME_ID) over the run's
//                wall time, "cpu_pct_per_Gbps" the same per Gbit/s of the run's rate,
//                "counted_Gbps" the rate of the bytes the walk counted
//   Nethogs      nethogs -t in A: its process's CPU time (/proc/<pid>/stat) over the same
//                window, per Gbit/s
//   Ratio        nethogs' cpu_pct_per_Gbps over ours ("nethogs_vs_quillon")
//
// Kernel work done for the capture (the BPF program and the ring copy) runs in the
// sender's and receiver's context and is not in either figure, for either tool. Needs
// root; rows are skipped otherwise. Compare figures of one run only.

#include "Platform/Divert/Divert.h"
#include "Platform/Divert/DivertBackend.h"
#include "Support/ChildProcess.h"
#include "Support/NetNamespace.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using namespace Platform::Divert;
using TestSupport::TChildProcess;
using TestSupport::TNetNamespacePair;
using TestSupport::TNetNamespaceScope;

constexpr int kSeconds = 5;

struct TResults {
  double QuillonPerGbps = 0;
  double NethogsPerGbps = 0;
};
TResults gResults;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// utime + stime of a process, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string Comm(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

// Runs iperf3 from A to B for kSeconds and returns the receiver's rate in Gbit/s.
double RunIperf(const TNetNamespacePair& pair) {
  TChildProcess server("/bin/sh", {"-c", "exec ip netns exec " + pair.NameB() + " iperf3 -s -1 -p 5201"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TChildProcess client("/bin/sh", {"-c", "exec ip netns exec " + pair.NameA() + " iperf3 -c " + pair.AddrB4() +
                                             " -p 5201 -f g -t " + std::to_string(kSeconds)});
  if (!client.WaitFor(std::chrono::seconds(kSeconds + 20))) return 0;
  server.WaitFor(std::chrono::seconds(5));
  // "[  5]   0.00-5.00   sec  10.2 GBytes  17.5 Gbits/sec                  receiver"
  std::istringstream lines(client.Stdout());
  std::string line;
  double gbps = 0;
  while (std::getline(lines, line)) {
    if (line.find("receiver") == std::string::npos) continue;
    const auto unit = line.find(" Gbits/sec");
    if (unit == std::string::npos) continue;
    const auto start = line.rfind(' ', unit - 1);
    gbps = std::stod(line.substr(start + 1, unit - start - 1));
  }
  return gbps;
}

bool Usable(benchmark::State& state) {
  if (TNetNamespacePair::Available()) return true;
  state.SkipWithError("needs root and the ip tool for network namespaces");
  return false;
}

void BM_Baseline(benchmark::State& state) {
  if (!Usable(state)) return;
  TNetNamespacePair pair;
  double gbps = 0;
  for (auto _ : state) gbps = RunIperf(pair);
  state.counters["Gbps"] = gbps;
}

void BM_QuillonSniff(benchmark::State& state) {
  if (!Usable(state)) return;
  TNetNamespacePair pair;
  SelectBackend(CreateLinuxDivertBackend());
  HANDLE handle = INVALID_HANDLE_VALUE;
  {
    TNetNamespaceScope scope(pair.NameA());
    handle = WinDivertOpen("!impostor && !loopback && (tcp || udp)", WINDIVERT_LAYER_NETWORK, 0,
                           WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_NO_INSTALL);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    state.SkipWithError(GetLastErrorText().c_str());
    return;
  }

  std::atomic<double> cpuSeconds{0};
  std::atomic<std::uint64_t> counted{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(381'000);
    std::vector<WINDIVERT_ADDRESS> addrs(254);
    const double start = ThreadCpuSeconds();
    std::uint64_t bytes = 0;
    for (;;) {
      UINT recvLen = 0;
      UINT addrLen = 254 * sizeof(WINDIVERT_ADDRESS);
      if (!WinDivertRecvEx(handle, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, 0, addrs.data(),
                           &addrLen, nullptr))
        break;
      // The engine's walk: parse each packet, count its extent.
      const void* packet = buffer.data();
      UINT remaining = recvLen;
      while (packet != nullptr && remaining > 0) {
        PWINDIVERT_TCPHDR tcp = nullptr;
        void* next = nullptr;
        UINT nextLen = 0;
        if (!WinDivertHelperParsePacket(packet, remaining, nullptr, nullptr, nullptr, nullptr, nullptr, &tcp, nullptr,
                                        nullptr, nullptr, &next, &nextLen))
          break;
        bytes += remaining - nextLen;
        packet = next;
        remaining = nextLen;
      }
    }
    cpuSeconds = ThreadCpuSeconds() - start;
    counted = bytes;
  });

  double gbps = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) gbps = RunIperf(pair);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  WinDivertShutdown(handle, WINDIVERT_SHUTDOWN_RECV);
  reader.join();
  WinDivertClose(handle);

  const double cpuPct = 100.0 * cpuSeconds.load() / wall;
  state.counters["Gbps"] = gbps;
  state.counters["counted_Gbps"] = static_cast<double>(counted.load()) * 8 / 1e9 / kSeconds;
  state.counters["cpu_pct"] = cpuPct;
  state.counters["cpu_pct_per_Gbps"] = gbps > 0 ? cpuPct / gbps : 0;
  gResults.QuillonPerGbps = gbps > 0 ? cpuPct / gbps : 0;
}

void BM_Nethogs(benchmark::State& state) {
  if (!Usable(state)) return;
  TNetNamespacePair pair;
  TChildProcess nethogs("/bin/sh", {"-c", "exec ip netns exec " + pair.NameA() + " nethogs -t -d 1"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (Comm(nethogs.Pid()) != "nethogs") {
    state.SkipWithError(("nethogs did not start: " + nethogs.Stderr()).c_str());
    return;
  }
  double gbps = 0;
  const double cpuStart = ProcessCpuSeconds(nethogs.Pid());
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) gbps = RunIperf(pair);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double cpuPct = 100.0 * (ProcessCpuSeconds(nethogs.Pid()) - cpuStart) / wall;
  state.counters["Gbps"] = gbps;
  state.counters["cpu_pct"] = cpuPct;
  state.counters["cpu_pct_per_Gbps"] = gbps > 0 ? cpuPct / gbps : 0;
  gResults.NethogsPerGbps = gbps > 0 ? cpuPct / gbps : 0;
}

void BM_Ratio(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.counters["quillon_cpu_pct_per_Gbps"] = gResults.QuillonPerGbps;
  state.counters["nethogs_cpu_pct_per_Gbps"] = gResults.NethogsPerGbps;
  state.counters["nethogs_vs_quillon"] =
      gResults.QuillonPerGbps > 0 ? gResults.NethogsPerGbps / gResults.QuillonPerGbps : 0;
}

} // namespace

BENCHMARK(BM_Baseline)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_QuillonSniff)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Nethogs)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Ratio)->Iterations(1);
