#pragma once

// Unit Core.Timer: the service's one-second job timer (TTimer) and the 1-ms periodic
// timer that drives shaping (THighPerfTimer).

#include "Common/Types/LockableContainers.h"
#include "Common/Types/WaitableThread.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>

namespace Core {

// Class name of a type as a user reads it: demangled, namespaces dropped
// ("Core::TProcessDictionary" -> "TProcessDictionary").
std::string ReadableClassName(const std::type_info& Type);

// Runs registered jobs on its own thread: a job with interval N (seconds) runs at every
// N-th tick. All jobs run one after another with the item list locked, so Register and
// Unregister from other threads wait for the running tick's jobs; jobs themselves must
// not register or unregister. An exception from a job is reported through the fatal
// handler as "Unexpected exception in <class>: <message>", the rest of that tick's jobs
// are skipped, and the timer goes on ticking.
//
// The owner must unregister every job before destroying the timer; items left at
// destruction are an assertion failure naming Core.Timer, raised after the thread has
// stopped (so the destructor is noexcept(false), see LockableContainers.h).
class TTimer final : public Common::TWaitableThread {
public:
  // Receives the text of a failed job, on the timer thread, with no lock held.
  using TFatalHandler = std::function<void(const std::string& Text)>;

  class TTimerItem {
  public:
    using TCode = const void*;          // identity of the callback, compared by Unregister
    using TThunk = void (*)(void* Object);

    TTimerItem(int Interval, TCode Code, TThunk Thunk, void* Object, const std::type_info* ObjectType)
        : FInterval(Interval), FCode(Code), FThunk(Thunk), FObject(Object), FObjectType(ObjectType) {}

    int Interval() const { return FInterval; }
    TCode Code() const { return FCode; }
    void Call() const { FThunk(FObject); }
    // Class name used in the failure text.
    std::string ClassName() const;

  private:
    int FInterval;                    // seconds (ticks), > 0
    TCode FCode;
    TThunk FThunk;
    void* FObject;                    // not owned; nullptr for a free function
    const std::type_info* FObjectType; // dynamic type of FObject at registration
  };

  // Period: one tick (1 s in the service; tests use a few ms). OnFatal: see TFatalHandler;
  // empty writes the text to standard error. The thread starts at once.
  explicit TTimer(std::chrono::milliseconds Period = std::chrono::seconds(1), TFatalHandler OnFatal = {});
  ~TTimer() noexcept(false) override;

  // Any thread. Runs (Object->*Method)() every Interval ticks. Object is not owned and
  // must stay alive until the matching Unregister.
  template <auto Method, class TObject>
    requires std::is_invocable_v<decltype(Method), TObject*>
  void Register(int Interval, TObject* Object) {
    QL_ASSERT("Core.Timer", Object != nullptr);
    AddItem(std::make_unique<TTimerItem>(Interval, CodeOf<Method>(), &MethodThunk<Method, TObject>,
                                         const_cast<std::remove_const_t<TObject>*>(Object),
                                         &typeid(*Object)));
  }

  // Any thread. Runs the free function Proc() every Interval ticks.
  template <auto Proc>
    requires std::is_invocable_v<decltype(Proc)>
  void Register(int Interval) {
    AddItem(std::make_unique<TTimerItem>(Interval, CodeOf<Proc>(), &ProcThunk<Proc>, nullptr, nullptr));
  }

  // Any thread. Removes every item registered with this method or function, whatever
  // its object.
  template <auto Callback>
  void Unregister() {
    RemoveItems(CodeOf<Callback>());
  }

  // Any thread; replaces the fatal handler (the logger exists only after the timer).
  void SetOnFatal(TFatalHandler OnFatal);

  // Any thread.
  int ItemCount();

protected:
  void Execute() override;

private:
  // One distinct address per callback: the callback's identity. A variable rather than
  // the thunk's address, because identical thunks may be folded by the linker.
  template <auto Callback>
  static inline char FCodeTag = 0;

  template <auto Callback>
  static TTimerItem::TCode CodeOf() {
    return &FCodeTag<Callback>;
  }

  template <auto Method, class TObject>
  static void MethodThunk(void* Object) {
    std::invoke(Method, static_cast<TObject*>(Object));
  }

  template <auto Proc>
  static void ProcThunk(void*) {
    std::invoke(Proc);
  }

  void AddItem(std::unique_ptr<TTimerItem> Item);
  void RemoveItems(TTimerItem::TCode Code);
  void ReportFatal(const std::string& Text);

  const uint32_t FPeriodMs;
  int FTickCount = 0;                                  // timer thread only
  Common::TLockableObjectList<TTimerItem> FItems;      // guarded by its own lock
  std::mutex FOnFatalLock;
  TFatalHandler FOnFatal;                              // guarded by FOnFatalLock
};

// Calls OnTimer every TimerPeriod milliseconds on its own thread, at absolute times (so
// the callback's run time does not shift the schedule). A tick that falls a whole period
// or more behind skips the missed periods instead of running them in a burst.
// Destruction stops the thread and waits for a running callback to finish.
class THighPerfTimer {
public:
  // Runs on the timer thread; must not throw (an escaping exception ends the process).
  using TOnTimer = std::function<void(THighPerfTimer& Sender)>;

  // Raises EOSError when the thread cannot be started.
  explicit THighPerfTimer(TOnTimer OnTimer);
  THighPerfTimer(const THighPerfTimer&) = delete;
  THighPerfTimer& operator=(const THighPerfTimer&) = delete;
  ~THighPerfTimer();

  int TimerPeriod() const { return FTimerPeriod; } // ms
  // Periods the running call stands for: 1 when it came on time, more when the thread was
  // late (a loaded machine) and missed due times were folded into this call. Read it from
  // the callback; at most MaxElapsedPeriods.
  int ElapsedPeriods() const { return FElapsedPeriods; }
  const TOnTimer& OnTimer() const { return FOnTimer; }

  // A stall longer than this (a suspended machine, a debugger) is not made up for.
  static constexpr int MaxElapsedPeriods = 1000;

  // Calls OnTimer only every Periods periods (1 to MaxElapsedPeriods), each call standing
  // for them all (ElapsedPeriods): an engine with nothing to pace wakes once a second, not
  // a thousand times. A change takes effect at once: a long wait is cut short by a call
  // standing for the periods gone so far. Any thread.
  void SetStride(int Periods);
  int Stride() const { return FStride.load(std::memory_order_relaxed); }

private:
  void Run();

  const int FTimerPeriod = 1;
  int FElapsedPeriods = 1; // written and read on the timer thread only
  const TOnTimer FOnTimer;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FStride{1};
  std::mutex FWaitLock;                // with FWaitChanged: cuts a long wait short
  std::condition_variable FWaitChanged;
  std::thread FTimerThread; // stands in for the multimedia timer id
};

} // namespace Core
