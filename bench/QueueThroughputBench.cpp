// Throughput of the shaping queue with no limit set, against the bare veth of the same
// run: iperf3 between two namespaces, first without anything in the path (the baseline
// row), then with a mini engine in namespace A that receives every packet from the queue
// and re-injects it at once (tests/Platform/Linux/LinuxQueueTestsSupport.h). Rows report
// Gbit/s received and "vs_veth", the ratio to the baseline of the same protocol and
// direction. Needs root; every row is skipped otherwise.
//
//   Veth/<kind>    no rules, no queue
//   Queue/<kind>   through the queue: TcpUp = A's upload (taken, re-sent raw), TcpDown =
//                  A's download (held, accepted), UdpUp = A's UDP upload (held, accepted)

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/LinuxQueueTestsSupport.h"
#include "Support/NetNamespace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using TestSupport::TNetNamespacePair;

enum TKind { kTcpUp, kTcpDown, kUdpUp };
const char* const kKindNames[] = {"TcpUp", "TcpDown", "UdpUp"};
constexpr int kSeconds = 4;

TNetNamespacePair& Pair() {
  static TNetNamespacePair pair;
  return pair;
}

std::map<int, double>& Baselines() {
  static std::map<int, double> baselines;
  return baselines;
}

double NumberAfter(const std::string& text, std::size_t from, const std::string& key) {
  const std::size_t at = text.find("\"" + key + "\"", from);
  if (at == std::string::npos) return -1;
  return std::atof(text.c_str() + text.find(':', at) + 1);
}

// Bits per second the receiving end got.
double RunIperf(TKind kind) {
  const TNetNamespacePair& pair = Pair();
  std::system(("ip netns exec " + pair.NameB() + " iperf3 -s -1 -D -p 5299 >/dev/null 2>&1").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string command = "ip netns exec " + pair.NameA() + " iperf3 -J -p 5299 -t " + std::to_string(kSeconds) +
                        " -c " + pair.AddrB4();
  if (kind == kTcpDown) command += " -R";
  if (kind == kUdpUp) command += " -u -b 0 -l 1400";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string json;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) json += buffer;
  const std::size_t end = json.find("\"end\"");
  if (end == std::string::npos) return -1;
  if (kind == kUdpUp) {
    const std::size_t sum = json.find("\"sum\"", end);
    const double bits = NumberAfter(json, sum, "bits_per_second");
    const double lost = NumberAfter(json, sum, "lost_percent");
    return bits * (1.0 - lost / 100.0);
  }
  return NumberAfter(json, json.find("\"sum_received\"", end), "bits_per_second");
}

void Report(benchmark::State& state, TKind kind, double bits, bool baseline) {
  state.SetLabel(kKindNames[kind]);
  state.counters["Gbit_s"] = bits / 1e9;
  if (baseline) Baselines()[kind] = bits;
  else if (Baselines().count(kind) && Baselines()[kind] > 0) state.counters["vs_veth"] = bits / Baselines()[kind];
}

void Veth(benchmark::State& state) {
  if (!TNetNamespacePair::Available()) return state.SkipWithError("needs root");
  const auto kind = static_cast<TKind>(state.range(0));
  double bits = 0;
  for (auto _ : state) bits = RunIperf(kind);
  Report(state, kind, bits, true);
}

void Queue(benchmark::State& state) {
  if (!TNetNamespacePair::Available()) return state.SkipWithError("needs root");
  const auto kind = static_cast<TKind>(state.range(0));
  Platform::Divert::SelectBackend(Platform::Divert::TDivertBackendKind::Linux);
  double bits = 0;
  std::size_t packets = 0;
  for (auto _ : state) {
    QueueTests::TMiniEngine engine(Pair().NameA());
    bits = RunIperf(kind);
    engine.Stop();
    packets = engine.SeenCount();
  }
  state.counters["packets_per_s"] = static_cast<double>(packets) / kSeconds;
  Report(state, kind, bits, false);
}

BENCHMARK(Veth)->DenseRange(kTcpUp, kUdpUp)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Queue)->DenseRange(kTcpUp, kUdpUp)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
