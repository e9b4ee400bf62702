#include "DBRows.h"
#include "Core/UsageQueue.h"

#include "Core/DB.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Core;
using namespace std::chrono_literals;
using Cross::EncodeDateTime;
using Cross::ESQLiteException;
using Cross::TSQLiteDB;
using Cross::TSQLiteLock;
using Cross::TSQLiteQuery;
using TestSupport::TChildProcess;
using TestSupport::TTempDir;

namespace {

using CoreTest::Rows;

constexpr const char* kUsageRows =
    "SELECT DATE, HOUR, PROCESS_ID, RECV_BYTES, SEND_BYTES FROM USAGE ORDER BY DATE, HOUR, PROCESS_ID";

// True if another thread can take the database lock within a second.
bool DatabaseLockIsFree(TDatabase& db) {
  auto other = std::async(std::launch::async, [&db] { TSQLiteLock lock(db); });
  return other.wait_for(1s) == std::future_status::ready;
}

class UsageQueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDatabase = std::make_unique<TDatabase>(FDir.Path());
    FQueue = std::make_unique<TUsageQueue>(*FDatabase, [this] { return FNow.load(); });
  }

  void Exec(const std::string& sql) {
    TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL(sql);
  }
  void AddPrograms(std::initializer_list<int> ids) {
    for (int id : ids)
      Exec("INSERT INTO PROCESS (ID, FILE_NAME) VALUES (" + std::to_string(id) + ", '/usr/bin/p" +
           std::to_string(id) + "')");
  }
  std::vector<std::string> Query(const std::string& sql) {
    TSQLiteLock lock(*FDatabase);
    return Rows(*FDatabase, sql);
  }
  void SetNow(int year, int month, int day, int hour, int minute, int second = 0) {
    FNow = EncodeDateTime(year, month, day, hour, minute, second);
  }

  TTempDir FDir;
  std::unique_ptr<TDatabase> FDatabase;
  std::atomic<Cross::TDateTime> FNow{EncodeDateTime(2024, 3, 10, 10, 5, 0)};
  std::unique_ptr<TUsageQueue> FQueue; // destroyed (and flushed) before the database
};

// ---- Filing: one row per program, date and hour of the flush, holding the sum.

struct TSubmission {
  std::int64_t RowId;
  std::uint64_t Recv, Send;
};
struct TFlush {
  int Hour, Minute, Day; // March 2024
  std::vector<TSubmission> Records;
};
struct TFilingCase {
  const char* Name;
  std::vector<TFlush> Flushes;
  std::vector<std::string> Rows;
};

void PrintTo(const TFilingCase& c, std::ostream* os) { *os << c.Name; }

class UsageFilingTest : public UsageQueueTest, public ::testing::WithParamInterface<TFilingCase> {};

TEST_P(UsageFilingTest, FilesUnderTheFlushDateAndHour) {
  AddPrograms({0, 1, 2});
  for (const TFlush& flush : GetParam().Flushes) {
    for (const TSubmission& s : flush.Records) FQueue->Submit(s.RowId, s.Recv, s.Send);
    SetNow(2024, 3, flush.Day, flush.Hour, flush.Minute);
    FQueue->DequeueDatabase();
    EXPECT_EQ(FQueue->Count(), 0);
  }
  EXPECT_EQ(Query(kUsageRows), GetParam().Rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageFilingTest,
    ::testing::Values(
        TFilingCase{"SameHourFlushedSeparately",
                    {{10, 5, 10, {{1, 100, 10}}}, {10, 59, 10, {{1, 50, 5}}}},
                    {"2024-03-10|10|1|150|15"}},
        TFilingCase{"SameHourOneFlush", {{10, 5, 10, {{1, 100, 10}, {1, 50, 5}}}}, {"2024-03-10|10|1|150|15"}},
        TFilingCase{"NextHourGetsItsOwnRow",
                    {{10, 59, 10, {{1, 100, 10}}}, {11, 0, 10, {{1, 50, 5}}}},
                    {"2024-03-10|10|1|100|10", "2024-03-10|11|1|50|5"}},
        // Queued before midnight, flushed after it: filed under the new day, hour 0.
        TFilingCase{"AfterMidnight",
                    {{23, 59, 10, {{1, 7, 7}}}, {0, 0, 11, {{1, 100, 10}}}},
                    {"2024-03-10|23|1|7|7", "2024-03-11|0|1|100|10"}},
        TFilingCase{"ProgramsApart",
                    {{10, 5, 10, {{1, 100, 10}, {2, 3, 4}}}},
                    {"2024-03-10|10|1|100|10", "2024-03-10|10|2|3|4"}},
        // Row 0 exists in PROCESS here, so only the queue's rule keeps it out.
        TFilingCase{"RowIdZeroDropped",
                    {{10, 5, 10, {{0, 999, 999}, {1, 1, 2}, {0, 5, 5}}}, {10, 6, 10, {{0, 1, 1}}}},
                    {"2024-03-10|10|1|1|2"}},
        TFilingCase{"LargeCounts",
                    {{10, 5, 10, {{1, 1ull << 40, 3'000'000'000ull}}}, {10, 6, 10, {{1, 1ull << 40, 1}}}},
                    {"2024-03-10|10|1|2199023255552|3000000001"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UsageQueueTest, RowIdZeroNeverReachesTheDatabase) {
  // A write of row 0 would fail the flush, so success proves it was never attempted.
  AddPrograms({0});
  Exec("CREATE TRIGGER no_row_zero BEFORE INSERT ON USAGE WHEN NEW.PROCESS_ID = 0 "
       "BEGIN SELECT RAISE(ABORT, 'row 0 written'); END");
  FQueue->Submit(0, 10, 20);
  FQueue->Submit(0, 1, 1);
  ASSERT_NO_THROW(FQueue->DequeueDatabase());
  EXPECT_EQ(FQueue->Count(), 0);
  EXPECT_TRUE(Query(kUsageRows).empty());
}

TEST_F(UsageQueueTest, EmptyQueueTakesNoDatabaseLock) {
  std::promise<void> locked, release;
  std::thread holder([&] {
    TSQLiteLock lock(*FDatabase);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  auto flush = std::async(std::launch::async, [this] { FQueue->DequeueDatabase(); });
  const bool finished = flush.wait_for(2s) == std::future_status::ready;
  release.set_value();
  holder.join();
  flush.get();
  EXPECT_TRUE(finished) << "an empty flush waited for the Database lock";
}

TEST_F(UsageQueueTest, DestructionWritesWhatIsQueued) {
  AddPrograms({1});
  FQueue->Submit(1, 5, 6);
  FQueue.reset();
  EXPECT_EQ(Query(kUsageRows), std::vector<std::string>{"2024-03-10|10|1|5|6"});
}

// ---- A failed flush rolls back.

class UsageFailureTest;

struct TFailureCase {
  const char* Name;
  // Makes the database refuse the flush; returns what undoes it.
  std::function<std::function<void()>(UsageFailureTest&)> Break;
  const char* Message; // part of the raised text
  int LeftQueued;      // records behind the failing one
  std::vector<std::string> RowsAfterRepair;
};

void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.Name; }

class UsageFailureTest : public UsageQueueTest, public ::testing::WithParamInterface<TFailureCase> {
public:
  using UsageQueueTest::AddPrograms;
  using UsageQueueTest::Exec;
  TDatabase& Database() { return *FDatabase; }
};

TEST_P(UsageFailureTest, FailedFlushRollsBack) {
  AddPrograms({1, 3});
  FQueue->Submit(1, 10, 1);
  FQueue->DequeueDatabase();
  const std::vector<std::string> committed = Query(kUsageRows);

  const auto repair = GetParam().Break(*this);
  FQueue->Submit(1, 5, 5); // executed, then rolled back
  FQueue->Submit(2, 7, 7); // the record the faults refuse
  FQueue->Submit(3, 9, 9);
  try {
    FQueue->DequeueDatabase();
    FAIL() << "the flush did not fail";
  } catch (const ESQLiteException& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().Message), std::string::npos) << e.what();
  }
  EXPECT_FALSE(FDatabase->InTransaction());
  EXPECT_TRUE(DatabaseLockIsFree(*FDatabase));
  repair();
  EXPECT_EQ(Query(kUsageRows), committed);
  EXPECT_EQ(FQueue->Count(), GetParam().LeftQueued);

  // The queue and the connection work on: the records behind the failure go in now.
  FQueue->DequeueDatabase();
  EXPECT_EQ(Query(kUsageRows), GetParam().RowsAfterRepair);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsageFailureTest,
    ::testing::Values(
        // Row 2 has no PROCESS row: the foreign key refuses it.
        TFailureCase{"ForeignKey",
                     [](UsageFailureTest&) { return std::function<void()>([] {}); },
                     "FOREIGN KEY constraint failed",
                     1,
                     {"2024-03-10|10|1|10|1", "2024-03-10|10|3|9|9"}},
        TFailureCase{"Trigger",
                     [](UsageFailureTest& t) {
                       t.AddPrograms({2});
                       t.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USAGE WHEN NEW.PROCESS_ID = 2 "
                              "BEGIN SELECT RAISE(ABORT, 'usage refused'); END");
                       return std::function<void()>([&t] { t.Exec("DROP TRIGGER refuse"); });
                     },
                     "usage refused",
                     1,
                     {"2024-03-10|10|1|10|1", "2024-03-10|10|3|9|9"}},
        // A trigger refusing the whole batch: the first record already fails.
        TFailureCase{"RefusedFromTheFirstRecord",
                     [](UsageFailureTest& t) {
                       t.AddPrograms({2});
                       t.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USAGE WHEN NEW.PROCESS_ID = 1 "
                              "AND NEW.RECV_BYTES = 5 BEGIN SELECT RAISE(ABORT, 'all refused'); END");
                       return std::function<void()>([&t] { t.Exec("DROP TRIGGER refuse"); });
                     },
                     "all refused",
                     2,
                     {"2024-03-10|10|1|10|1", "2024-03-10|10|2|7|7", "2024-03-10|10|3|9|9"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- A database that cannot be written keeps every record.

// Another connection holds the write lock past the busy time-out (a full disk fails the
// same way, see FullDiskTests): nothing raised, nothing lost, each record filed under the
// hour of the flush that could not write it.
TEST_F(UsageQueueTest, StorageFailureKeepsRecordsUnderTheirHour) {
  AddPrograms({1, 2});
  {
    TSQLiteLock lock(*FDatabase);
    FDatabase->SetBusyTimeout(50);
  }
  auto blocker = std::make_unique<TSQLiteDB>(FDatabase->FileName());
  blocker->ExecSQL("BEGIN IMMEDIATE");

  FQueue->Submit(1, 5, 5);
  FQueue->Submit(2, 7, 7);
  SetNow(2024, 3, 10, 10, 5);
  ASSERT_NO_THROW(FQueue->DequeueDatabase());
  EXPECT_EQ(FQueue->Count(), 2);
  EXPECT_FALSE(FDatabase->InTransaction());
  EXPECT_TRUE(DatabaseLockIsFree(*FDatabase));
  // Same program and hour: merged while waiting.
  FQueue->Submit(1, 1, 1);
  FQueue->Submit(0, 9, 9); // no row: dropped as ever
  SetNow(2024, 3, 10, 10, 59);
  ASSERT_NO_THROW(FQueue->DequeueDatabase());
  EXPECT_EQ(FQueue->Count(), 2);
  // Next hour: a record of its own.
  FQueue->Submit(1, 2, 2);
  SetNow(2024, 3, 10, 11, 10);
  ASSERT_NO_THROW(FQueue->DequeueDatabase());
  EXPECT_EQ(FQueue->Count(), 3);

  blocker->ExecSQL("ROLLBACK");
  blocker.reset();
  FQueue->Submit(2, 1, 0); // queued after the outage: filed under the flush's own hour
  SetNow(2024, 3, 10, 12, 0);
  FQueue->DequeueDatabase();
  EXPECT_EQ(FQueue->Count(), 0);
  EXPECT_EQ(Query(kUsageRows), (std::vector<std::string>{"2024-03-10|10|1|6|6", "2024-03-10|10|2|7|7",
                                                         "2024-03-10|11|1|2|2", "2024-03-10|12|2|1|0"}));
}

// ---- Threads.

TEST_F(UsageQueueTest, SubmissionsFromManyThreadsWhileFlushing) {
  constexpr int kThreads = 4, kPerThread = 1500, kPrograms = 8;
  AddPrograms({1, 2, 3, 4, 5, 6, 7, 8});
  std::atomic<int> running{kThreads};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) FQueue->Submit((t * kPerThread + i) % kPrograms + 1, 1, 3);
      --running;
    });
  std::thread flusher([&] {
    while (running > 0) FQueue->DequeueDatabase();
  });
  for (auto& p : producers) p.join();
  flusher.join();
  FQueue->DequeueDatabase();

  constexpr int kPerProgram = kThreads * kPerThread / kPrograms;
  std::vector<std::string> expected;
  for (int id = 1; id <= kPrograms; ++id)
    expected.push_back(std::to_string(id) + "|" + std::to_string(kPerProgram) + "|" +
                       std::to_string(3 * kPerProgram));
  EXPECT_EQ(Query("SELECT PROCESS_ID, RECV_BYTES, SEND_BYTES FROM USAGE ORDER BY PROCESS_ID"), expected);
}

// ---- A killed writer leaves a sound file.

// Kills a process that does nothing but flush usage and events, at random moments, and
// checks after every kill that the file opens, passes SQLite's integrity check, and holds
// exactly the flushes that were committed: whole usage batches (every program has the
// same count) and whole event batches.
TEST(StorageCrashTest, SigkillWhileFlushingLeavesASoundDatabase) {
  constexpr int kPrograms = 40, kMessages = 20, kRuns = 8;
  TTempDir dir;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMs(0, 120);

  std::int64_t rounds = 0, eventRounds = 0; // committed so far
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::int64_t reported = 0;
    {
      TChildProcess child(STORAGE_CRASH_CHILD, {"loop", dir.Path().string(), std::to_string(kPrograms),
                                                std::to_string(kMessages)});
      ASSERT_TRUE(child.WaitForStderr("ready", 30s)) << child.Stderr();
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      child.Signal(SIGKILL);
      ASSERT_EQ(child.WaitFor(10s), 128 + SIGKILL) << child.Stderr();
      std::istringstream lines(child.Stdout());
      for (std::string line; std::getline(lines, line);) ++reported;
    }

    TDatabase db(dir.Path());
    TSQLiteLock lock(db);
    db.FetchTable("PRAGMA integrity_check");
    EXPECT_EQ(db.GetResultSet(1), "ok");
    db.CloseTable();

    const auto perProgram =
        Rows(db, "SELECT PROCESS_ID, SUM(RECV_BYTES), SUM(SEND_BYTES) FROM USAGE GROUP BY PROCESS_ID");
    // Whole batches only: every program has the same count, sent twice the received.
    std::int64_t now = 0;
    if (!perProgram.empty()) {
      now = std::stoll(perProgram[0].substr(perProgram[0].find('|') + 1));
      std::vector<std::string> whole;
      for (int id = 1; id <= kPrograms; ++id)
        whole.push_back(std::to_string(id) + "|" + std::to_string(now) + "|" + std::to_string(2 * now));
      ASSERT_EQ(perProgram, whole);
    }
    // Every reported round was committed; the kill may have come after one more commit.
    EXPECT_GE(now, rounds + reported);
    EXPECT_LE(now, rounds + reported + 1);
    rounds = now;

    const std::int64_t events = std::stoll(Rows(db, "SELECT COUNT(*) FROM EVENT")[0]);
    EXPECT_EQ(events % kMessages, 0);
    EXPECT_GE(events / kMessages, eventRounds + reported);
    EXPECT_LE(events / kMessages, eventRounds + reported + 1);
    eventRounds = events / kMessages;
  }
  EXPECT_GT(rounds, 0) << "no flush was ever committed, so no kill hit a running writer";
}

} // namespace
