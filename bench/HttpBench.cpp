// XmlSessionSetup through the command server on loopback: requests per second and
// latency percentiles with 1, 8 and 64 consoles, each a thread with its own keep-alive
// connection (the console's client, reply parsing included). Client and server share
// the machine's cores, so the figures are a floor for a server with a LAN between.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Core/Http/HttpCommandServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// This is the length of one iteration's load window. The request rate is divided by the time
// actually measured, not by this constant.
constexpr auto MEASURE_TIME = std::chrono::seconds(3);

void BM_SessionSetup(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  Core::TPasswordCheck check;
  // Only "secret" is accepted, and it is the password every client is created with at 767.
  check.Verify = [](const std::string& password) { return password == "secret"; };
  check.IsEmpty = [] { return false; };
  check.StoredForm = [] { return std::string("secret"); };
  // The server listens on port 0, and the clients read the port it reports through server.Port().
  Core::THttpCommandServer server(0, true, check, nullptr);
  server.Start();

  // Each thread appends only to its own list, so pushing a latency needs no lock. The lists are
  // merged only after the join.
  std::vector<std::vector<std::uint32_t>> latencies(clients); // microseconds, one list per thread
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    // The barrier counts every client plus the main thread. The window therefore starts only once
    // every connection has made its first request.
    std::barrier ready(clients + 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] {
        Common::TGUIHttpClient client("127.0.0.1", "secret", server.Port());
        try {
          // This first request is untimed, so connection setup stays outside the latencies and the
          // window.
          client.SendCommand(Common::TXMLCommand::XmlSessionSetup); // connects
        } catch (...) {
          // A failed first request still falls through to the barrier. If it did not, the main
          // thread would wait on the barrier forever.
          failed = true;
        }
        ready.arrive_and_wait();
        auto& mine = latencies[i];
        // A relaxed load is enough here, because the join below makes every pushed latency visible
        // to the main thread.
        while (!stop.load(std::memory_order_relaxed)) {
          const auto start = std::chrono::steady_clock::now();
          try {
            client.SendCommand(Common::TXMLCommand::XmlSessionSetup);
          } catch (...) {
            failed = true;
            // The thread returning here has already passed the barrier, so leaving early cannot
            // block the others.
            return;
          }
          mine.push_back(static_cast<std::uint32_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
        }
      });
    ready.arrive_and_wait();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(MEASURE_TIME);
    stop = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<std::uint32_t> all;
    for (const auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    // The index p × size is clamped to the last element. For example, 1000 samples with p = 0.99
    // read index 990, and an empty list reports 0.
    const auto percentile = [&](double p) {
      return all.empty() ? 0.0 : static_cast<double>(all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))]);
    };
    state.counters["req/s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["connections"] = static_cast<double>(server.AcceptedConnections());
  }
  // A failure is reported only after the counters are set, so the partial figures are still shown.
  if (failed) state.SkipWithError("a request failed");
  server.Stop();
}

// Iterations(1) gives one 3-second window per client count. Real time is needed because the work
// runs on the client threads, not on the benchmark thread.
BENCHMARK(BM_SessionSetup)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
