// The sorted-array map against the standard maps at the sizes of one machine's process
// and connection tables, and the per-packet flow hash. Compare the rows of one run.

#include "Core/FastHash.h"
#include "Core/FastMap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using TKey = uint64_t;
using TValue = uint32_t;

// Flow hashes are spread over all 64 bits; so are these keys.
std::vector<TKey> RandomKeys(size_t Count, uint64_t Seed) {
  // A fixed seed gives the same keys in every run. The lookup benchmarks use seed 1 and the insert
  // benchmarks use seed 2, so the rows for one size always work on one key set.
  std::mt19937_64 random(Seed);
  std::vector<TKey> keys(Count);
  for (auto& key : keys)
    key = random();
  return keys;
}

// Lookups of present keys in random order, more of them than a branch predictor can
// learn as a pattern.
constexpr size_t ProbeCount = 1 << 16;

std::vector<TKey> Probes(const std::vector<TKey>& Keys) {
  // Seed 3 is fixed, so every map type at the same size probes the same keys in the same order.
  // Every probe is taken from Keys, so each one is a hit, and Keys must not be empty because of
  // the modulo.
  std::mt19937_64 random(3);
  std::vector<TKey> probes(ProbeCount);
  for (auto& probe : probes)
    probe = Keys[random() % Keys.size()];
  return probes;
}

void BM_LookupFast(benchmark::State& State) {
  // State.range(0) is the entry count given by Arg below: 100, 1000 or 10000.
  const auto keys = RandomKeys(static_cast<size_t>(State.range(0)), 1);
  Core::TFastDictionary<TKey, TValue> map;
  // Each key's value is its insertion index. The keys are random, so the map still receives them
  // in random key order.
  for (TValue i = 0; i < keys.size(); ++i)
    map.Add(keys[i], i);
  const auto probes = Probes(keys);
  size_t next = 0;
  for (auto _ : State) {
    TValue value = 0;
    // ProbeCount is a power of two, so the mask wraps the probe index without a division. For
    // example, next = 65537 gives index 1. This only works while ProbeCount stays a power of two.
    benchmark::DoNotOptimize(map.TryGetValue(probes[next++ & (ProbeCount - 1)], value));
    // The value written by TryGetValue is marked as used, so the lookup's output cannot be
    // discarded.
    benchmark::DoNotOptimize(value);
  }
}

void BM_LookupStdMap(benchmark::State& State) {
  const auto keys = RandomKeys(static_cast<size_t>(State.range(0)), 1);
  std::map<TKey, TValue> map;
  for (TValue i = 0; i < keys.size(); ++i)
    map.emplace(keys[i], i);
  const auto probes = Probes(keys);
  size_t next = 0;
  for (auto _ : State) {
    // Only the iterator is kept and the value is never read. The fast map, by contrast, copies the
    // value out on each lookup.
    auto it = map.find(probes[next++ & (ProbeCount - 1)]);
    benchmark::DoNotOptimize(it);
  }
}

void BM_LookupUnorderedMap(benchmark::State& State) {
  const auto keys = RandomKeys(static_cast<size_t>(State.range(0)), 1);
  std::unordered_map<TKey, TValue> map;
  for (TValue i = 0; i < keys.size(); ++i)
    map.emplace(keys[i], i);
  const auto probes = Probes(keys);
  size_t next = 0;
  for (auto _ : State) {
    auto it = map.find(probes[next++ & (ProbeCount - 1)]);
    benchmark::DoNotOptimize(it);
  }
}

// Builds a map of N entries from empty, in random key order; reported per insertion.
template <class TBuild>
void InsertBench(benchmark::State& State, TBuild Build) {
  // The keys are built once, outside the timed loop. Each iteration then builds a whole map from
  // empty.
  const auto keys = RandomKeys(static_cast<size_t>(State.range(0)), 2);
  for (auto _ : State)
    Build(keys);
  // Items are counted per insertion, so items_per_second compares single inserts. For example, 50
  // iterations at N = 1000 count as 50,000 items.
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

void BM_InsertFast(benchmark::State& State) {
  InsertBench(State, [](const std::vector<TKey>& Keys) {
    // The map lives inside the lambda, so every build starts empty and its destruction is timed
    // too.
    Core::TFastDictionary<TKey, TValue> map;
    for (TValue i = 0; i < Keys.size(); ++i)
      map.Add(Keys[i], i);
    benchmark::DoNotOptimize(map.Count());
  });
}

void BM_InsertStdMap(benchmark::State& State) {
  InsertBench(State, [](const std::vector<TKey>& Keys) {
    std::map<TKey, TValue> map;
    for (TValue i = 0; i < Keys.size(); ++i)
      map.emplace(Keys[i], i);
    benchmark::DoNotOptimize(map.size());
  });
}

void BM_InsertUnorderedMap(benchmark::State& State) {
  InsertBench(State, [](const std::vector<TKey>& Keys) {
    std::unordered_map<TKey, TValue> map;
    for (TValue i = 0; i < Keys.size(); ++i)
      map.emplace(Keys[i], i);
    benchmark::DoNotOptimize(map.size());
  });
}

void BM_HashFlowKeyV4(benchmark::State& State) {
  const uint8_t a[4] = {192, 168, 1, 20};
  const uint8_t b[4] = {93, 184, 216, 34};
  Core::TFlowKeyV4 key = Core::MakeFlowKeyV4(a, b, 50123, 443, 6);
  for (auto _ : State) {
    // This marks the key as possibly changed on each pass, so the hash cannot be computed once at
    // compile time or hoisted out of the loop.
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(Core::HashFlowKey(key.data(), key.size()));
  }
}

void BM_HashFlowKeyV6(benchmark::State& State) {
  const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t b[16] = {0x26, 0x06, 0x28, 0x00, 0x02, 0x20, 0, 1, 0x02, 0x48, 0x18, 0x93, 0x25, 0xc8, 0x19, 0x46};
  Core::TFlowKeyV6 key = Core::MakeFlowKeyV6(a, b, 50123, 443, 17);
  for (auto _ : State) {
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(Core::HashFlowKey(key.data(), key.size()));
  }
}

} // namespace

// Each benchmark runs once per Arg value, and every value becomes State.range(0).
BENCHMARK(BM_LookupFast)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LookupStdMap)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LookupUnorderedMap)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_InsertFast)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_InsertStdMap)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_InsertUnorderedMap)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_HashFlowKeyV4);
BENCHMARK(BM_HashFlowKeyV6);
