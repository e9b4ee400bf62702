/*
 * Tests the logger's text formatting and its queue of event messages, written to the EVENT table
 * of a real database. The Log calls queue messages; only Flush or destruction writes them. A fatal
 * message adds a note row, and the exit action handed to TLogger runs after the rows are
 * committed. Rows come back as text and type joined by '|': 0 for errors, 1 for warnings and 2 for
 * information. The outage tests hold the write lock from a second connection, to show that a busy
 * database keeps messages queued up to a bound.
 */
#include "DBRows.h"
#include "Core/Logger.h"

#include "Core/DB.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Core;
using namespace std::chrono_literals;
using Cross::ESQLiteException;
using Cross::TSQLiteDB;
using Cross::TSQLiteLock;
using Cross::TSQLiteQuery;
using TestSupport::TChildProcess;
using TestSupport::TTempDir;

namespace {

using CoreTest::Rows;

constexpr const char* kEvents = "SELECT MESSAGE_TEXT, MESSAGE_TYPE FROM EVENT ORDER BY ID";

// ---- Formatting.

struct TFormatCase {
  const char* Format;
  std::vector<TFormatArg> Args;
  const char* Expected; // nullptr: EConvertError
};

// Lets gtest print each case by its format string.
void PrintTo(const TFormatCase& c, std::ostream* os) { *os << '"' << c.Format << '"'; }

class FormatTextTest : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(FormatTextTest, Formats) {
  const TFormatCase& c = GetParam();
  if (c.Expected)
    EXPECT_EQ(FormatText(c.Format, c.Args), c.Expected);
  else
    EXPECT_THROW(FormatText(c.Format, c.Args), Common::EConvertError) << c.Format;
}

// The last five cases throw: a number for %s, text for %d, too few arguments, %x, and a lone % at
// the end. %u of -1 wraps to the 32-bit unsigned 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTextTest,
    ::testing::Values(
        TFormatCase{"%s engine has started", {"Quillon"}, "Quillon engine has started"},
        TFormatCase{"Recv() failed with error %u", {997u}, "Recv() failed with error 997"},
        TFormatCase{"SendEx() failed (%d)", {-87}, "SendEx() failed (-87)"},
        TFormatCase{"Failed to respawn on mode change: %s", {std::string("no handle")},
                    "Failed to respawn on mode change: no handle"},
        TFormatCase{"%d%% of %s, %u", {50, "x", std::uint64_t(18446744073709551615ull)},
                    "50% of x, 18446744073709551615"},
        TFormatCase{"%u", {-1}, "4294967295"},
        TFormatCase{"%d", {std::int64_t(std::numeric_limits<std::int64_t>::min())}, "-9223372036854775808"},
        TFormatCase{"no arguments", {}, "no arguments"},
        TFormatCase{"%d", {"text"}, nullptr},
        TFormatCase{"%s", {5}, nullptr},
        TFormatCase{"%s and %s", {"one"}, nullptr},
        TFormatCase{"%x", {5}, nullptr},
        TFormatCase{"ends with %", {}, nullptr}));

// ---- The logger on a real database.

class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDatabase = std::make_unique<TDatabase>(FDir.Path());
    // The exit action only records the code, so after a fatal message the test process keeps
    // running and so does the logger.
    FLogger = std::make_unique<TLogger>(*FDatabase, [this](int code) { OnExit(code); });
  }

  void Exec(const std::string& sql) {
    TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL(sql);
  }
  std::vector<std::string> Query(const std::string& sql) {
    TSQLiteLock lock(*FDatabase);
    return Rows(*FDatabase, sql);
  }

  // What a separate connection sees: only committed rows.
  std::vector<std::string> CommittedEvents() {
    TSQLiteDB other(FDatabase->FileName());
    return Rows(other, kEvents);
  }

  virtual void OnExit(int code) {
    std::lock_guard lock(FExitLock);
    FExitCodes.push_back(code);
    // Snapshots the committed rows at the moment of exit, for the fatal test to compare.
    FCommittedAtExit = CommittedEvents();
  }

  TTempDir FDir;
  std::unique_ptr<TDatabase> FDatabase;
  std::mutex FExitLock;
  std::vector<int> FExitCodes;                // guarded by FExitLock
  std::vector<std::string> FCommittedAtExit; // guarded by FExitLock
  // Destroyed (and flushed, which may still call OnExit) first.
  std::unique_ptr<TLogger> FLogger;
};

TEST_F(LoggerTest, StoresMessagesInOrderWithTypeAndLocalTime) {
  const std::string before = Cross::DateTimeToSQLText(Cross::Now());
  FLogger->LogError("plain error");
  FLogger->LogWarning("plain warning");
  FLogger->LogInfo("plain information");
  FLogger->LogInfoFmt("%s engine has started", "Quillon");
  FLogger->LogWarningFmt("EnumProcesses() failed with error %u", 5u);
  FLogger->LogErrorFmt("SendEx() failed (%d)", -22);
  FLogger->LogMessage("ünïcode ✓", TMessageType::mtInformation);
  // All seven are still queued; nothing reaches the database before Flush.
  EXPECT_EQ(FLogger->Count(), 7);
  FLogger->Flush();
  const std::string after = Cross::DateTimeToSQLText(Cross::Now());

  EXPECT_EQ(FLogger->Count(), 0);
  EXPECT_EQ(Query(kEvents), (std::vector<std::string>{"plain error|0", "plain warning|1",
                                                      "plain information|2", "Quillon engine has started|2",
                                                      "EnumProcesses() failed with error 5|1",
                                                      "SendEx() failed (-22)|0", "ünïcode ✓|2"}));
  // Each time is 19 characters long and lies, compared as text, between the times taken before and
  // after logging.
  for (const std::string& time : Query("SELECT MESSAGE_TIME FROM EVENT")) {
    EXPECT_EQ(time.size(), 19u) << time;
    EXPECT_LE(before, time);
    EXPECT_GE(after, time);
  }
  EXPECT_TRUE(FExitCodes.empty());
}

TEST_F(LoggerTest, KeepsTheTimeOfLoggingNotOfFlushing) {
  FLogger->LogInfo("early");
  // Waits over a second so the two times must differ, showing that each row keeps its own logging
  // time.
  std::this_thread::sleep_for(1100ms);
  FLogger->LogInfo("late");
  FLogger->Flush();
  const auto times = Query("SELECT MESSAGE_TIME FROM EVENT ORDER BY ID");
  ASSERT_EQ(times.size(), 2u);
  EXPECT_LT(times[0], times[1]);
}

TEST_F(LoggerTest, FatalStoresItAsErrorWithTheNoteThenEndsAfterTheCommit) {
  FLogger->LogInfo("before");
  // The fatal row is stored with type 0 and followed by the restart note; the message logged after
  // it is still written in the same flush.
  FLogger->LogFatalFmt("Failed to respawn on filter change: %s", "no handle");
  FLogger->LogInfo("behind");
  FLogger->Flush();

  const std::vector<std::string> expected{"before|2", "Failed to respawn on filter change: no handle|0",
                                          "Internal error: service will be restarted|0", "behind|2"};
  EXPECT_EQ(Query(kEvents), expected);
  std::lock_guard lock(FExitLock);
  EXPECT_EQ(FExitCodes, std::vector<int>{TLogger::FatalExitCode});
  EXPECT_EQ(FCommittedAtExit, expected) << "the process must end only after the rows are committed";
}

TEST_F(LoggerTest, TimerFatalHandlerLogsFatal) {
  FLogger->Fatal("Unexpected exception in TProcessDictionary: boom");
  FLogger->Flush();
  EXPECT_EQ(Query(kEvents), (std::vector<std::string>{"Unexpected exception in TProcessDictionary: boom|0",
                                                      "Internal error: service will be restarted|0"}));
  EXPECT_EQ(FExitCodes, std::vector<int>{3});
  // The fatal is gone with its flush: the next flush has nothing to end.
  FLogger->LogInfo("after");
  FLogger->Flush();
  EXPECT_EQ(FExitCodes.size(), 1u);
}

TEST_F(LoggerTest, FailedFlushRollsBackAndRaises) {
  FLogger->LogInfo("committed");
  FLogger->Flush();
  // The trigger aborts only the insert of 'poison', so the flush fails partway through its batch.
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON EVENT WHEN NEW.MESSAGE_TEXT = 'poison' "
       "BEGIN SELECT RAISE(ABORT, 'event refused'); END");
  FLogger->LogInfo("taken out, then rolled back");
  FLogger->LogError("poison");
  FLogger->LogInfo("behind the failure");
  // The whole transaction is rolled back, the row written before the poison included.
  EXPECT_THROW(FLogger->Flush(), ESQLiteException);

  EXPECT_FALSE(FDatabase->InTransaction());
  EXPECT_EQ(Query(kEvents), std::vector<std::string>{"committed|2"});
  // The messages up to and including the refused one are gone from the queue; only the one behind
  // it stays for the next flush.
  EXPECT_EQ(FLogger->Count(), 1);
  EXPECT_TRUE(FExitCodes.empty());
  FLogger->Flush();
  EXPECT_EQ(Query(kEvents), (std::vector<std::string>{"committed|2", "behind the failure|2"}));
}

TEST_F(LoggerTest, FatalEndsTheProcessEvenWhenTheDatabaseRefusesIt) {
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON EVENT BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
  FLogger->LogError("first");
  FLogger->LogFatal("Unexpected exception in TTimer: disk gone");
  // The exit action of a test returns, so the failure comes out after it.
  EXPECT_THROW(FLogger->Flush(), ESQLiteException);
  // The exit action runs with the fatal code although no row could be stored.
  EXPECT_EQ(FExitCodes, std::vector<int>{3});
  EXPECT_TRUE(Query(kEvents).empty());
}

// Another connection holds the write lock past the busy time-out: the database cannot be
// written for now, which is no reason to end the service or lose its messages.
class LoggerOutageTest : public LoggerTest {
protected:
  void SetUp() override {
    LoggerTest::SetUp();
    // Replaces the fixture's logger with one whose queue holds at most 5 messages; the old logger
    // flushes its empty queue as it is destroyed.
    FLogger = std::make_unique<TLogger>(*FDatabase, [this](int code) { OnExit(code); }, 5);
    TSQLiteLock lock(*FDatabase);
    // A 50 ms busy time-out makes each blocked flush fail quickly instead of waiting.
    FDatabase->SetBusyTimeout(50);
  }
  void BlockWrites() {
    FBlocker = std::make_unique<TSQLiteDB>(FDatabase->FileName());
    // BEGIN IMMEDIATE takes the write lock on the other connection and keeps it until AllowWrites
    // rolls back.
    FBlocker->ExecSQL("BEGIN IMMEDIATE");
  }
  void AllowWrites() {
    FBlocker->ExecSQL("ROLLBACK");
    FBlocker.reset();
  }
  // What the exit action sees must not need the write lock.
  void OnExit(int code) override {
    std::lock_guard lock(FExitLock);
    FExitCodes.push_back(code);
  }

  std::unique_ptr<TSQLiteDB> FBlocker;
};

TEST_F(LoggerOutageTest, KeepsEverythingQueuedAndWritesItWhenTheDatabaseIsBack) {
  BlockWrites();
  FLogger->LogInfo("one");
  FLogger->LogWarning("two");
  // A busy database is no error to the caller: both flushes return normally and keep the two
  // messages queued.
  ASSERT_NO_THROW(FLogger->Flush());
  ASSERT_NO_THROW(FLogger->Flush());
  EXPECT_EQ(FLogger->Count(), 2);
  EXPECT_FALSE(FDatabase->InTransaction());
  // Outage reports the failing state until a write succeeds again.
  EXPECT_TRUE(FDatabase->Outage().Failing());
  FLogger->LogError("three");
  AllowWrites();
  FLogger->Flush();
  EXPECT_EQ(Query(kEvents), (std::vector<std::string>{"one|2", "two|1", "three|0"}));
  EXPECT_EQ(FLogger->Count(), 0);
  EXPECT_FALSE(FDatabase->Outage().Failing());
  EXPECT_TRUE(FExitCodes.empty());
}

TEST_F(LoggerOutageTest, DropsTheOldestPastTheBoundAndSaysHowMany) {
  BlockWrites();
  for (int i = 0; i < 4; ++i) FLogger->LogInfoFmt("message %d", i);
  FLogger->Flush(); // fails, keeps all four
  for (int i = 4; i < 8; ++i) FLogger->LogInfoFmt("message %d", i);
  // 8 logged against a bound of 5: the three oldest, messages 0 to 2, are dropped and counted.
  EXPECT_EQ(FLogger->Count(), 5);
  EXPECT_EQ(FLogger->Dropped(), 3u);
  // Still blocked, so this flush fails too and keeps the five.
  FLogger->Flush();
  AllowWrites();
  FLogger->Flush();
  // The drop warning, a type 1 row, is written ahead of the five kept messages, and Dropped goes
  // back to 0.
  EXPECT_EQ(Query(kEvents),
            (std::vector<std::string>{"3 older events were dropped while the database could not be written|1",
                                      "message 3|2", "message 4|2", "message 5|2", "message 6|2",
                                      "message 7|2"}));
  EXPECT_EQ(FLogger->Dropped(), 0u);
  // The warning carries the time of the first message it stands for, so it sorts where they were.
  const auto times = Query("SELECT MESSAGE_TIME FROM EVENT ORDER BY ID");
  EXPECT_LE(times[0], times[1]);
}

TEST_F(LoggerOutageTest, AFatalMessageStillEndsTheProcess) {
  BlockWrites();
  FLogger->LogFatal("Unexpected exception in TTimer: boom");
  EXPECT_THROW(FLogger->Flush(), ESQLiteException);
  EXPECT_EQ(FExitCodes, std::vector<int>{TLogger::FatalExitCode});
  // Releases the other connection's lock so later writes are no longer blocked.
  AllowWrites();
}

TEST_F(LoggerTest, EmptyQueueTakesNoDatabaseLock) {
  std::promise<void> locked, release;
  // Holds the database lock until release is set, to show whether an empty flush waits for it.
  std::thread holder([&] {
    TSQLiteLock lock(*FDatabase);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  auto flush = std::async(std::launch::async, [this] { FLogger->Flush(); });
  const bool finished = flush.wait_for(2s) == std::future_status::ready;
  // Released before get, so a flush that did wait can still finish and the test does not hang.
  release.set_value();
  holder.join();
  flush.get();
  EXPECT_TRUE(finished) << "an empty flush waited for the Database lock";
}

TEST_F(LoggerTest, DestructionFlushes) {
  FLogger->LogInfo("Quillon engine has stopped");
  // Destroying the logger writes the queued message.
  FLogger.reset();
  EXPECT_EQ(Query(kEvents), std::vector<std::string>{"Quillon engine has stopped|2"});
}

TEST_F(LoggerTest, ManyThreadsLogWhileFlushesRun) {
  constexpr int kThreads = 4, kPerThread = 400;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) FLogger->LogInfoFmt("thread %d message %d", t, i);
      --running;
    });
  // Flushes while the producers log, until all of them are done; the final Flush below writes what
  // was queued after its last pass.
  std::thread flusher([&] {
    while (running > 0) FLogger->Flush();
  });
  for (auto& p : producers) p.join();
  flusher.join();
  FLogger->Flush();

  // Every message once, and each thread's messages in the order it logged them.
  const auto rows = Query("SELECT MESSAGE_TEXT FROM EVENT ORDER BY ID");
  // 4 threads times 400 messages: 1600 rows, none lost or doubled.
  ASSERT_EQ(rows.size(), size_t(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const std::string& text : rows) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d message %d", &t, &i), 2) << text;
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    // Each thread's numbers must appear as 0, 1, 2, ... in ID order, even though the threads
    // interleave.
    EXPECT_EQ(i, next[size_t(t)]++) << text;
  }
}

// The engine's wiring in a real process: a timer job throws, the timer hands the text to
// the logger's Fatal, the logger's flush job stores it and the process ends with code 3.
TEST(LoggerProcessTest, TimerFailureEndsTheProcessAfterStoringBothRows) {
  TTempDir dir;
  // Runs the STORAGE_CRASH_CHILD program in its fatal mode on a fresh database folder and waits up
  // to 30s for it to exit.
  TChildProcess child(STORAGE_CRASH_CHILD, {"fatal", dir.Path().string()});
  ASSERT_EQ(child.WaitFor(30s), TLogger::FatalExitCode) << child.Stderr();
  EXPECT_NE(child.Stderr().find("Unexpected exception in TFailingJob: disk on fire"), std::string::npos)
      << "the fatal text also goes to the system event log";

  // Opened after the child has exited, so the rows read are the ones it committed.
  TDatabase db(dir.Path());
  TSQLiteLock lock(db);
  EXPECT_EQ(Rows(db, kEvents), (std::vector<std::string>{"Unexpected exception in TFailingJob: disk on fire|0",
                                                         "Internal error: service will be restarted|0"}));
}

} // namespace
