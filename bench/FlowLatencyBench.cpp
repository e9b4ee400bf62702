// Attribution latency of the flow layer: from the start of connect() to the moment the
// FLOW handle hands out the connection's ESTABLISHED event, for the eBPF source and for
// the conntrack fallback, over a veth pair between two namespaces of the benchmark's own.
// Each iteration is one isolated TCP connect (the handshake included, about 30 µs on the
// veth; the "connect_only" case measures it alone, with no handle open); the counters give
// the median and the 99th percentile in microseconds. Root only: skipped otherwise.

#include "Platform/Divert/DivertBackend.h"
#include "Support/NetNamespace.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Platform::Divert;
using Clock = std::chrono::steady_clock;
using TestSupport::TNetNamespacePair;
using TestSupport::TNetNamespaceScope;

constexpr std::uint16_t kPort = 5201;

// Accepts and closes connections in side B until stopped.
class TAcceptor {
public:
  explicit TAcceptor(const std::string& ns) {
    TNetNamespaceScope scope(ns);
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    bind(FSocket, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    listen(FSocket, 512);
    FThread = std::thread([this] {
      for (;;) {
        const int fd = accept(FSocket, nullptr, nullptr);
        if (fd < 0) return; // shut down
        close(fd);
      }
    });
  }
  ~TAcceptor() {
    shutdown(FSocket, SHUT_RDWR);
    FThread.join();
    close(FSocket);
  }

private:
  int FSocket = -1;
  std::thread FThread;
};

// Receives flow events and notes when each local port's ESTABLISHED event arrived.
class TArrivals {
public:
  explicit TArrivals(HANDLE handle) : FHandle(handle), FThread([this] { Run(); }) {}
  ~TArrivals() {
    WinDivertShutdown(FHandle, WINDIVERT_SHUTDOWN_RECV);
    FThread.join();
  }
  bool Wait(std::uint16_t port, Clock::time_point& arrived) {
    std::unique_lock lock(FLock);
    if (!FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return FArrived.contains(port); })) return false;
    arrived = FArrived[port];
    FArrived.erase(port);
    return true;
  }

private:
  void Run() {
    std::vector<WINDIVERT_ADDRESS> records(254);
    for (;;) {
      UINT addrLen = static_cast<UINT>(records.size() * sizeof(WINDIVERT_ADDRESS));
      if (!WinDivertRecvEx(FHandle, nullptr, 0, nullptr, 0, records.data(), &addrLen, nullptr)) return;
      const Clock::time_point now = Clock::now();
      std::lock_guard lock(FLock);
      for (UINT i = 0; i < addrLen / sizeof(WINDIVERT_ADDRESS); ++i)
        if (records[i].Event == WINDIVERT_EVENT_FLOW_ESTABLISHED && records[i].Flow.DataTuple.RemotePort == kPort)
          FArrived[records[i].Flow.DataTuple.LocalPort] = now;
      FChanged.notify_all();
    }
  }
  const HANDLE FHandle;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::map<std::uint16_t, Clock::time_point> FArrived; // guarded by FLock
  std::thread FThread;
};

void Report(benchmark::State& state, std::vector<double>& latencies) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

sockaddr_in ServerAddress(const std::string& address) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(kPort);
  inet_pton(AF_INET, address.c_str(), &server.sin_addr);
  return server;
}

void ConnectOnly(benchmark::State& state, const std::string& address) {
  const sockaddr_in server = ServerAddress(address);
  std::vector<double> latencies; // µs
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const Clock::time_point start = Clock::now();
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    close(fd);
    if (result != 0) {
      state.SkipWithError("connect failed");
      break;
    }
    state.SetIterationTime(us / 1e6);
    latencies.push_back(us);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Report(state, latencies);
}

void ConnectLatency(benchmark::State& state, const char* source) {
  if (!TNetNamespacePair::Available()) {
    state.SkipWithError("needs root and the ip tool");
    return;
  }
  TNetNamespacePair net;
  SelectBackend(TDivertBackendKind::Linux);
  TAcceptor acceptor(net.NameB());
  TNetNamespaceScope scope(net.NameA());
  if (source == nullptr) {
    ConnectOnly(state, net.AddrB4());
    return;
  }
  setenv("QUILLON_FLOW_SOURCE", source, 1);
  const HANDLE handle = WinDivertOpen("!loopback && (tcp || udp)", WINDIVERT_LAYER_FLOW, 1,
                                      WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_NO_INSTALL);
  unsetenv("QUILLON_FLOW_SOURCE");
  if (handle == INVALID_HANDLE_VALUE) {
    state.SkipWithError(GetLastErrorText().c_str());
    return;
  }
  std::vector<double> latencies; // µs
  {
    TArrivals arrivals(handle);
    const sockaddr_in server = ServerAddress(net.AddrB4());
    for (auto _ : state) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const Clock::time_point start = Clock::now();
      if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        break;
      }
      sockaddr_in local{};
      socklen_t length = sizeof(local);
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
      Clock::time_point arrived;
      if (!arrivals.Wait(ntohs(local.sin_port), arrived)) {
        state.SkipWithError("no ESTABLISHED event within 5 s");
        close(fd);
        break;
      }
      const double us = std::chrono::duration<double, std::micro>(arrived - start).count();
      state.SetIterationTime(us / 1e6);
      latencies.push_back(us);
      close(fd);
      // Isolated connects: the programs' wake-up pacing is not what is measured here.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  WinDivertClose(handle);
  Report(state, latencies);
}

BENCHMARK_CAPTURE(ConnectLatency, connect_only, nullptr)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ConnectLatency, bpf, "bpf")->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ConnectLatency, conntrack, "conntrack")->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace
