#include "Core/Timer.h"

#include "Common/Exceptions.h"
#include "Platform/ThreadPriority.h"

#include <cxxabi.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace Core {

std::string ReadableClassName(const std::type_info& Type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : Type.name();
  // Drop the namespaces of the class itself, not those inside template arguments.
  const size_t templateStart = name.find('<');
  const size_t lastScope = name.rfind("::", templateStart);
  if (lastScope != std::string::npos)
    name.erase(0, lastScope + 2);
  return name;
}

std::string TTimer::TTimerItem::ClassName() const {
  return FObjectType ? ReadableClassName(*FObjectType) : "(procedure)";
}

TTimer::TTimer(std::chrono::milliseconds Period, TFatalHandler OnFatal)
    : FPeriodMs(static_cast<uint32_t>(Period.count())), FOnFatal(std::move(OnFatal)) {
  Start();
}

TTimer::~TTimer() noexcept(false) {
  TerminateAndWait();
  QL_ASSERT("Core.Timer", FItems.Count() == 0);
}

void TTimer::AddItem(std::unique_ptr<TTimerItem> Item) {
  QL_ASSERT("Core.Timer", Item->Interval() > 0);
  std::lock_guard lock(FItems);
  FItems.Add(std::move(Item));
}

void TTimer::RemoveItems(TTimerItem::TCode Code) {
  std::lock_guard lock(FItems);
  for (int i = FItems.Count() - 1; i >= 0; --i)
    if (FItems[i]->Code() == Code)
      FItems.Delete(i);
}

int TTimer::ItemCount() {
  std::lock_guard lock(FItems);
  return FItems.Count();
}

void TTimer::SetOnFatal(TFatalHandler OnFatal) {
  std::lock_guard lock(FOnFatalLock);
  FOnFatal = std::move(OnFatal);
}

void TTimer::ReportFatal(const std::string& Text) {
  TFatalHandler handler;
  {
    std::lock_guard lock(FOnFatalLock);
    handler = FOnFatal;
  }
  try {
    if (handler) {
      handler(Text);
      return;
    }
  } catch (...) {
    // The handler is the last resort; fall through to standard error.
  }
  std::fprintf(stderr, "%s\n", Text.c_str());
}

void TTimer::Execute() {
  pthread_setname_np(pthread_self(), "QLTimer");
  while (!Terminated()) {
    ++FTickCount;
    // The wait does not make up for the time the jobs took: ticks drift by design.
    if (FShutdown.WaitFor(FPeriodMs) != Common::TWaitResult::Timeout)
      break;
    std::string failure;
    {
      std::lock_guard lock(FItems);
      for (const auto& item : FItems) {
        if (FTickCount % item->Interval() != 0)
          continue;
        try {
          item->Call();
        } catch (const std::exception& e) {
          failure = "Unexpected exception in " + item->ClassName() + ": " + e.what();
        } catch (...) {
          failure = "Unexpected exception in " + item->ClassName() + ": unknown exception";
        }
        if (!failure.empty())
          break;
      }
    }
    // Reported after unlocking, so a handler that ends the service can unregister jobs.
    if (!failure.empty())
      ReportFatal(failure);
  }
}

THighPerfTimer::THighPerfTimer(TOnTimer OnTimer) : FOnTimer(std::move(OnTimer)) {
  try {
    FTimerThread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    throw Common::EOSError("Cannot start the high-resolution timer", e.code().value());
  }
}

THighPerfTimer::~THighPerfTimer() {
  {
    std::lock_guard lock(FWaitLock);
    FStopping.store(true, std::memory_order_release);
  }
  FWaitChanged.notify_all();
  if (FTimerThread.joinable())
    FTimerThread.join();
}

void THighPerfTimer::SetStride(int Periods) {
  {
    std::lock_guard lock(FWaitLock);
    FStride.store(std::clamp(Periods, 1, MaxElapsedPeriods), std::memory_order_relaxed);
  }
  FWaitChanged.notify_all();
}

namespace {

constexpr int64_t NanosecondsPerSecond = 1'000'000'000;

int64_t MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * NanosecondsPerSecond + now.tv_nsec;
}

} // namespace

void THighPerfTimer::Run() {
  pthread_setname_np(pthread_self(), "QLHighPerfTimer");
  // Shaping is paced by this thread: when long database work (usage reports, a reset)
  // keeps both cores busy, a tick that waits for the CPU holds every queued packet.
  // Without the right to raise it the thread runs at normal priority.
  Platform::RaiseThreadPriority();
  const int64_t period = static_cast<int64_t>(FTimerPeriod) * 1'000'000;
  int64_t next = MonotonicNow();
  while (!FStopping.load(std::memory_order_acquire)) {
    const int stride = FStride.load(std::memory_order_relaxed);
    const int64_t last = next;
    next += period * stride;
    int64_t periods = stride;
    if (stride == 1) {
      const timespec due{static_cast<time_t>(next / NanosecondsPerSecond),
                         static_cast<long>(next % NanosecondsPerSecond)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
      }
    } else {
      // steady_clock reads CLOCK_MONOTONIC, as MonotonicNow does.
      std::unique_lock lock(FWaitLock);
      const std::chrono::steady_clock::time_point due{std::chrono::nanoseconds(next)};
      if (FWaitChanged.wait_until(lock, due, [&] {
            return FStopping.load(std::memory_order_relaxed) || FStride.load(std::memory_order_relaxed) != stride;
          })) {
        // Cut short: this call stands for the whole periods gone so far, and the schedule
        // goes on from the end of the last of them. The part of a period begun is not handed
        // out now but with the next call: a stride that changes every millisecond (a queue
        // that empties and fills at a limit) would otherwise hand out a period for each
        // change, and the buckets would run ahead of real time.
        periods = std::max<int64_t>(MonotonicNow() - last, 0) / period;
        next = last + periods * period;
        if (periods == 0 && !FStopping.load(std::memory_order_acquire))
          continue;
      }
    }
    if (FStopping.load(std::memory_order_acquire))
      break;
    // Due times missed while the thread was late are not run as a burst of calls; this
    // call stands for them instead, so work paced by the timer (token buckets) keeps to
    // real time on a loaded machine.
    const int64_t late = MonotonicNow() - next;
    const int64_t missed = late >= period ? late / period : 0;
    next += missed * period;
    FElapsedPeriods = static_cast<int>(std::min<int64_t>(periods + missed, MaxElapsedPeriods));
    if (FOnTimer)
      FOnTimer(*this);
  }
}

} // namespace Core
