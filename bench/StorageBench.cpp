// The two write-behind flushes on a real database file: a usage flush of 10,000 queued
// records (one transaction, one prepared upsert) and an event-log flush of 1,000 messages
// (one transaction). "per_record" is the wall time per record or message. The last row
// stores the same messages one autocommitted insert at a time, for comparison in the
// same run: what the one transaction per flush saves.
//
// The file lives under the temporary folder (TMPDIR); its file system decides the cost of
// a commit, so compare rows of one run only.

#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/Logger.h"
#include "Core/UsageQueue.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int UsageRecords = 10'000;
constexpr int EventMessages = 1'000;

// A fresh data folder with its database, removed at the end of the benchmark.
class TBenchDatabase {
public:
  TBenchDatabase() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FDir = pattern;
    FDatabase = std::make_unique<Core::TDatabase>(FDir);
  }
  ~TBenchDatabase() {
    FDatabase.reset();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  Core::TDatabase& Database() { return *FDatabase; }

private:
  std::filesystem::path FDir;
  std::unique_ptr<Core::TDatabase> FDatabase;
};

void SetPerRecord(benchmark::State& state, int records) {
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["per_record"] =
      benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// range(0): number of programs the records are spread over. The first flush inserts
// their rows; later flushes in the same hour update them, as the service does all hour.
void BM_UsageFlush(benchmark::State& state) {
  TBenchDatabase bench;
  Core::TDatabase& db = bench.Database();
  const int programs = static_cast<int>(state.range(0));
  {
    Cross::TSQLiteLock lock(db);
    db.BeginTrans();
    for (int id = 1; id <= programs; ++id)
      db.ExecSQL("INSERT INTO PROCESS (ID, FILE_NAME) VALUES (" + std::to_string(id) + ", '/usr/bin/program" +
                 std::to_string(id) + "')");
    db.CommitTrans();
  }
  Core::TUsageQueue queue(db);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < UsageRecords; ++i) queue.Submit(i % programs + 1, 1500, 60);
    state.ResumeTiming();
    queue.DequeueDatabase();
  }
  SetPerRecord(state, UsageRecords);
}
BENCHMARK(BM_UsageFlush)->Arg(200)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EventFlush(benchmark::State& state) {
  TBenchDatabase bench;
  Core::TLogger logger(bench.Database());
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < EventMessages; ++i) logger.LogWarningFmt("EnumProcesses() failed with error %u", i);
    state.ResumeTiming();
    logger.Flush();
  }
  SetPerRecord(state, EventMessages);
}
BENCHMARK(BM_EventFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same rows without the surrounding transaction.
void BM_EventInsertsAutocommit(benchmark::State& state) {
  TBenchDatabase bench;
  Core::TDatabase& db = bench.Database();
  for (auto _ : state) {
    Cross::TSQLiteLock lock(db);
    Cross::TSQLiteQuery query(db, Core::SQL::InsertEvent);
    for (int i = 0; i < EventMessages; ++i) {
      db.SetParamAsString(1, "EnumProcesses() failed with error " + std::to_string(i));
      db.SetParamAsDateTime(2, Cross::Now());
      db.SetParamAsInt(3, 1);
      db.Exec();
    }
    query.Free();
  }
  SetPerRecord(state, EventMessages);
}
BENCHMARK(BM_EventInsertsAutocommit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
