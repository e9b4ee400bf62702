#include "Core/Timer.h"

#include "Common/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Core;
using namespace std::chrono_literals;

namespace TimerJobs {

// What the timer thread did, in order; read by the test thread.
class TJournal {
public:
  void Write(const std::string& Entry) {
    std::lock_guard lock(FLock);
    FEntries.push_back(Entry);
    FChanged.notify_all();
  }
  // Waits until Count entries equal to Entry were written (max 10 s).
  bool WaitForCount(const std::string& Entry, int Count) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, 10s, [&] { return CountLocked(Entry) >= Count; });
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(FLock);
    return FEntries;
  }

private:
  int CountLocked(const std::string& Entry) const {
    int n = 0;
    for (const auto& e : FEntries)
      n += e == Entry;
    return n;
  }
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FEntries;
};

class TJob {
public:
  TJob(TJournal& Journal, std::string Name) : FJournal(Journal), FName(std::move(Name)) {}
  virtual ~TJob() = default;
  void Run() { FJournal.Write(FName); }
  void Other() { FJournal.Write(FName + "'"); }

protected:
  TJournal& FJournal;
  std::string FName;
};

// Once armed, throws on its next call only, writing "F!" instead of "F" for it.
class TFailingJob : public TJob {
public:
  using TJob::TJob;
  void Arm() { FArmed = true; }
  void Run() {
    if (FArmed.exchange(false)) {
      FJournal.Write(FName + "!");
      throw Common::Exception("disk full");
    }
    FJournal.Write(FName);
  }

private:
  std::atomic<bool> FArmed{false};
};

inline std::atomic<int> ProcedureCalls{0};
void Procedure() {
  if (ProcedureCalls++ == 0)
    throw std::runtime_error("no database");
}

template <class T>
struct TBox {};

} // namespace TimerJobs

using namespace TimerJobs;

namespace {

// Collects fatal texts from the timer thread.
class TFatalLog {
public:
  Core::TTimer::TFatalHandler Handler() {
    return [this](const std::string& Text) {
      std::lock_guard lock(FLock);
      FTexts.push_back(Text);
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(FLock);
    return FTexts;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FTexts;
};

// Splits the journal into ticks: every tick starts with Leader (interval 1, first in list).
std::vector<std::string> Ticks(const std::vector<std::string>& Entries, const std::string& Leader) {
  std::vector<std::string> ticks;
  for (const auto& entry : Entries) {
    if (entry == Leader)
      ticks.emplace_back();
    if (!ticks.empty())
      ticks.back() += entry;
  }
  return ticks;
}

} // namespace

TEST(Timer, ReadableClassName) {
  EXPECT_EQ(ReadableClassName(typeid(TTimer)), "TTimer");
  EXPECT_EQ(ReadableClassName(typeid(int)), "int");
  EXPECT_EQ(ReadableClassName(typeid(TBox<TJob>)), "TBox<TimerJobs::TJob>");
}

TEST(Timer, RunsItemsInListOrderAtTheirIntervals) {
  TJournal journal;
  TJob x(journal, "X"), y(journal, "Y"), z(journal, "Z");
  TTimer timer(10ms);
  timer.Register<&TJob::Run>(1, &x);
  timer.Register<&TJob::Run>(2, &y);
  timer.Register<&TJob::Run>(1, &z);
  ASSERT_TRUE(journal.WaitForCount("Y", 6));
  timer.Unregister<&TJob::Run>();
  EXPECT_EQ(timer.ItemCount(), 0);

  // Registration raced with the first ticks; judge from the first tick that ran Y.
  std::vector<std::string> ticks = Ticks(journal.Entries(), "X");
  while (!ticks.empty() && ticks.front() != "XYZ")
    ticks.erase(ticks.begin());
  ASSERT_GE(ticks.size(), 7u);
  for (size_t i = 0; i < ticks.size(); ++i)
    EXPECT_EQ(ticks[i], i % 2 == 0 ? "XYZ" : "XZ") << "tick " << i;
}

TEST(Timer, UnregisterRemovesEveryItemOfTheMethodWhateverTheObject) {
  TJournal journal;
  TJob a(journal, "A"), b(journal, "B");
  TTimer timer(1h);
  timer.Register<&TJob::Run>(1, &a);
  timer.Register<&TJob::Other>(5, &a);
  timer.Register<&TJob::Run>(60, &b);
  EXPECT_EQ(timer.ItemCount(), 3);
  timer.Unregister<&TJob::Run>();
  EXPECT_EQ(timer.ItemCount(), 1);
  timer.Unregister<&TJob::Run>();
  EXPECT_EQ(timer.ItemCount(), 1);
  timer.Unregister<&TJob::Other>();
  EXPECT_EQ(timer.ItemCount(), 0);
}

TEST(Timer, IntervalMustBePositive) {
  TJournal journal;
  TJob a(journal, "A");
  TTimer timer(1h);
  EXPECT_THROW(timer.Register<&TJob::Run>(0, &a), Common::EAssertionFailed);
  EXPECT_EQ(timer.ItemCount(), 0);
}

TEST(Timer, ExceptionIsReportedSkipsTheTickAndTimerGoesOn) {
  TJournal journal;
  TFailingJob failing(journal, "F");
  TJob after(journal, "A");
  TFatalLog fatal;
  TTimer timer(10ms);
  timer.SetOnFatal(fatal.Handler()); // as the service does once its logger exists
  timer.Register<&TFailingJob::Run>(1, &failing);
  timer.Register<&TJob::Run>(1, &after);
  failing.Arm();
  ASSERT_TRUE(journal.WaitForCount("F!", 1));
  ASSERT_TRUE(journal.WaitForCount("A", 5)); // a few more ticks after the failure
  timer.Unregister<&TFailingJob::Run>();
  timer.Unregister<&TJob::Run>();

  EXPECT_EQ(fatal.Texts(), std::vector<std::string>{"Unexpected exception in TFailingJob: disk full"});
  // Ticks begin with F or F!; the failing tick holds no A, every later one runs both.
  std::vector<std::string> ticks;
  for (const auto& entry : journal.Entries()) {
    if (entry[0] == 'F')
      ticks.emplace_back();
    if (!ticks.empty())
      ticks.back() += entry;
  }
  size_t failed = 0;
  while (failed < ticks.size() && ticks[failed] != "F!")
    ++failed;
  ASSERT_LT(failed + 1, ticks.size());
  for (size_t i = failed + 1; i < ticks.size(); ++i)
    EXPECT_EQ(ticks[i], "FA") << "tick " << i;
}

TEST(Timer, FreeFunctionAndDefaultFatalOutput) {
  TimerJobs::ProcedureCalls = 0;
  testing::internal::CaptureStderr();
  {
    TTimer timer(5ms);
    timer.Register<&TimerJobs::Procedure>(1);
    while (TimerJobs::ProcedureCalls.load() < 2)
      std::this_thread::sleep_for(1ms);
    timer.Unregister<&TimerJobs::Procedure>();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unexpected exception in (procedure): no database\n");
}

TEST(Timer, DestroyWithItemsIsAnAssertionAfterTheThreadStopped) {
  TJournal journal;
  TJob a(journal, "A");
  auto* timer = new TTimer(5ms);
  timer->Register<&TJob::Run>(1, &a);
  ASSERT_TRUE(journal.WaitForCount("A", 1));
  try {
    delete timer;
    FAIL() << "no assertion";
  } catch (const Common::EAssertionFailed& e) {
    EXPECT_EQ(e.UnitName(), "Core.Timer");
  }
  const size_t calls = journal.Entries().size();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(journal.Entries().size(), calls);
}

TEST(Timer, RegisterAndUnregisterFromOtherThreads) {
  TJournal journal;
  TJob a(journal, "A");
  TTimer timer(1ms);
  auto churn = [&](bool useOther) {
    for (int i = 0; i < 300; ++i) {
      if (useOther) {
        timer.Register<&TJob::Other>(1, &a);
        timer.Unregister<&TJob::Other>();
      } else {
        timer.Register<&TJob::Run>(1 + i % 3, &a);
        timer.Unregister<&TJob::Run>();
      }
    }
  };
  std::thread first(churn, false);
  std::thread second(churn, true);
  first.join();
  second.join();
  EXPECT_EQ(timer.ItemCount(), 0);
}

TEST(HighPerfTimer, TicksWithItselfAsSender) {
  std::atomic<int> ticks{0};
  std::atomic<const THighPerfTimer*> sender{nullptr};
  {
    THighPerfTimer timer([&](THighPerfTimer& Sender) {
      sender = &Sender;
      ++ticks;
    });
    EXPECT_EQ(timer.TimerPeriod(), 1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ticks.load() < 20 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    EXPECT_GE(ticks.load(), 20);
    EXPECT_EQ(sender.load(), &timer);
  }
  const int final = ticks.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), final); // no tick after destruction
}

TEST(HighPerfTimer, DestroyWaitsForARunningCallback) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  auto timer = std::make_unique<THighPerfTimer>([&](THighPerfTimer&) {
    if (entered.exchange(true))
      return;
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  while (!entered.load())
    std::this_thread::sleep_for(1ms);
  timer.reset();
  EXPECT_TRUE(finished.load());
}

TEST(HighPerfTimer, SkipsMissedPeriodsInsteadOfBursting) {
  using TClock = std::chrono::steady_clock;
  std::mutex lock;
  std::vector<TClock::time_point> calls; // guarded by lock
  TClock::time_point stallEnd;           // guarded by lock
  int n = 0;
  {
    THighPerfTimer timer([&](THighPerfTimer&) {
      if (++n == 5) {
        std::this_thread::sleep_for(30ms); // misses about 30 periods
        std::lock_guard guard(lock);
        stallEnd = TClock::now();
        return;
      }
      std::lock_guard guard(lock);
      calls.push_back(TClock::now());
    });
    std::this_thread::sleep_for(100ms);
  }
  std::lock_guard guard(lock);
  ASSERT_GE(n, 5);
  // Each due time after the stall is a fresh grid point after its end, so the 10 ms after
  // it hold at most 10 of them (plus one for rounding); a burst would run ~30 at once.
  int inWindow = 0;
  for (const auto& call : calls)
    inWindow += call >= stallEnd && call <= stallEnd + 10ms;
  EXPECT_LE(inWindow, 11);
}

TEST(HighPerfTimer, LateCallsStandForTheMissedPeriods) {
  // Work paced by the timer (token buckets) must keep to real time when the thread is
  // late: the periods handed to the calls add up to the time the timer ran, stalls
  // included, without a burst of calls.
  using TClock = std::chrono::steady_clock;
  const TClock::time_point before = TClock::now();
  std::atomic<int> calls{0};
  std::atomic<int> periods{0};
  std::atomic<int> afterStall{0};
  std::atomic<std::int64_t> lastCallNs{0};
  {
    THighPerfTimer timer([&](THighPerfTimer& Sender) {
      const int n = ++calls;
      if (n == 6) afterStall = Sender.ElapsedPeriods();
      periods += Sender.ElapsedPeriods();
      lastCallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now() - before).count();
      if (n == 5) std::this_thread::sleep_for(40ms); // misses about 40 due times
    });
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_GE(calls.load(), 6);
  EXPECT_GE(afterStall.load(), 35);
  const double ranMs = static_cast<double>(lastCallNs.load()) / 1e6;
  EXPECT_LE(periods.load(), ranMs + 1);
  EXPECT_GE(periods.load(), ranMs - 60) << "periods lost";
  EXPECT_LT(calls.load(), periods.load()) << "the stall was made up by a burst";
}

// With nothing to pace the timer calls once per stride, each call standing for the whole
// stride; going back to every period cuts the long wait short, and the periods handed out
// still add up to the time the timer ran.
TEST(HighPerfTimer, StrideCallsRarelyAndStandsForTheWholeTime) {
  using TClock = std::chrono::steady_clock;
  std::mutex lock;
  std::vector<int> elapsed; // guarded by lock
  const auto start = TClock::now();
  TClock::duration ran{};
  {
    THighPerfTimer timer([&](THighPerfTimer& Sender) {
      std::lock_guard guard(lock);
      elapsed.push_back(Sender.ElapsedPeriods());
    });
    timer.SetStride(200);
    EXPECT_EQ(timer.Stride(), 200);
    std::this_thread::sleep_for(700ms);
    std::size_t slowCalls = 0;
    {
      std::lock_guard guard(lock);
      slowCalls = elapsed.size();
    }
    // About three calls of 200 periods (a few more from before the stride, and slack).
    EXPECT_LE(slowCalls, 12u);
    EXPECT_GE(slowCalls, 3u);
    timer.SetStride(1); // in the middle of a 200-ms wait
    const auto switched = TClock::now();
    for (;;) {
      {
        std::lock_guard guard(lock);
        if (elapsed.size() >= slowCalls + 20) break;
      }
      ASSERT_LT(TClock::now() - switched, 5s);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(TClock::now() - switched, 150ms) << "the long wait was not cut short";
    ran = TClock::now() - start;
  }
  std::lock_guard guard(lock);
  int total = 0;
  for (const int periods : elapsed) total += periods;
  const auto ranMs = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count();
  EXPECT_LE(total, ranMs + 2);
  EXPECT_GE(total, ranMs - 30);
}

// A stride that changes faster than a period (a queue at a limit empties and fills again
// within a millisecond) cuts many waits short: the periods handed out still add up to the
// time gone, never one per cut.
TEST(HighPerfTimer, StrideChangesFasterThanAPeriodDoNotRunAhead) {
  using TClock = std::chrono::steady_clock;
  std::atomic<long> total{0};
  const auto start = TClock::now();
  TClock::duration ran{};
  {
    THighPerfTimer timer([&](THighPerfTimer& Sender) { total.fetch_add(Sender.ElapsedPeriods()); });
    while (TClock::now() - start < 600ms) {
      timer.SetStride(100);
      std::this_thread::sleep_for(200us);
      timer.SetStride(1);
      std::this_thread::sleep_for(200us);
    }
    ran = TClock::now() - start;
  }
  const auto ranMs = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count();
  EXPECT_LE(total.load(), ranMs + 2);
  EXPECT_GE(total.load(), ranMs - 60);
}
