// The once-a-second running-process scan against this machine's /proc: listing the ids,
// reading every image path, and the per-new-process queries (service flag, critical flag,
// description from the cached desktop index). Figures are per full scan, with the process
// count as a counter, so "ns per process" is time / Processes.

#include "Platform/Processes.h"

#include <benchmark/benchmark.h>

#include <vector>

using Platform::TProcessId;

namespace {

void BM_EnumerateProcessIds(benchmark::State& state) {
  auto info = Platform::CreateSystemProcessInfo();
  std::vector<TProcessId> ids;
  for (auto _ : state) {
    if (info->EnumerateProcessIds(ids) != 0) state.SkipWithError("enumeration failed");
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["Processes"] = double(ids.size());
}
BENCHMARK(BM_EnumerateProcessIds);

void BM_ScanWithImagePaths(benchmark::State& state) {
  auto info = Platform::CreateSystemProcessInfo();
  std::vector<TProcessId> ids;
  size_t readable = 0;
  for (auto _ : state) {
    if (info->EnumerateProcessIds(ids) != 0) state.SkipWithError("enumeration failed");
    readable = 0;
    for (TProcessId id : ids) readable += info->GetImagePath(id).empty() ? 0 : 1;
  }
  state.counters["Processes"] = double(ids.size());
  state.counters["WithImage"] = double(readable);
}
BENCHMARK(BM_ScanWithImagePaths);

// What creating the items of every process costs: image path, description, both flags.
void BM_ScanWithAllQueries(benchmark::State& state) {
  auto info = Platform::CreateSystemProcessInfo();
  std::vector<TProcessId> ids;
  info->GetDescription("/usr/bin/true"); // reads the desktop entries once, outside the loop
  for (auto _ : state) {
    if (info->EnumerateProcessIds(ids) != 0) state.SkipWithError("enumeration failed");
    for (TProcessId id : ids) {
      const auto path = info->GetImagePath(id);
      if (path.empty()) continue;
      benchmark::DoNotOptimize(info->GetDescription(path));
      benchmark::DoNotOptimize(info->IsService(id));
      benchmark::DoNotOptimize(info->IsCritical(id));
    }
  }
  state.counters["Processes"] = double(ids.size());
}
BENCHMARK(BM_ScanWithAllQueries);

} // namespace
