#pragma once

// The service's main object: creates every long-lived object of the engine in a fixed
// order, registers the periodic jobs, and tears everything down in the reverse order.
//
// LOCK ORDER (everything in the service obeys it; a lock may only be taken while holding
// locks listed before it):
//   1. TMainClass::FRespawnLock   (serialises packet-thread replacement)
//   2. TCommandHandlers::FStoreLock (orders the commands that save and then apply
//      process, device and auto-block settings)
//   3. ProcessDictionary lock     (the process table)
//   4. the command server's password-cache lock, then the Settings lock
//   5. a queue's own lock         (Logger, UsageQueue, ProcessIcon, Timer item list), and
//      the shaping timer's pace lock (THighPerfTimer::SetStride, under the table lock)
//   6. Database lock
// No code that holds the Database lock takes another of these, and no lock is held
// across a network call. The Timer thread runs its callbacks with the item-list lock
// held, so callbacks never register or unregister timer items.
//
// The command handlers never hold the table lock while they wait for Database: the
// shaping tick and the packet threads wait for the table lock, and a long statement
// would stop the packets. They read what they need under the table lock, save with the
// Database lock alone, and apply the saved values under the table lock again. Usage
// reports read on connections of their own, below normal priority, and take no lock of
// this list. The shaping timer runs in the real-time class; the table lock passes its
// priority on to whoever holds the lock while the timer waits (priority inheritance), so
// a holder is not put aside for busy threads meanwhile. The flow thread
// and the running-process scan create process items (process information, PROCESS row)
// with the table unlocked and add them under it; only a first-sight block whose rule
// changed meanwhile is stored inside the table lock.

#include "Core/Options.h"
#include "Platform/Processes.h"

#include <memory>
#include <mutex>
#include <string>

namespace Core {

class TAresResolver;
class TCommandHandlers;
class TDatabase;
class TDequeueThread;
class TEnqueueThread;
class TFlowThread;
class THttpCommandServer;
class TGeoLocator;
class TLogger;
class TProcessDictionary;
class TProcessIcon;
class TSettings;
class TTimer;
class TUsageQueue;

// Process-wide singletons, created and freed only by TMainClass (which owns them) and
// used everywhere else under these names. Null while no TMainClass exists.
extern TDatabase* Database;
extern TTimer* Timer;
extern TLogger* Logger;
extern TSettings* Settings;
extern TGeoLocator* GeoLocator;
extern TUsageQueue* UsageQueue;
extern TProcessIcon* ProcessIcon;
extern TProcessDictionary* ProcessDictionary;

class TMainClass {
public:
  // The start sequence. Does not catch: a failure propagates to ServiceStart, which
  // reports it; objects created so far are freed by their owners on the way out.
  explicit TMainClass(const TServiceOptions& options);
  // The stop sequence. May throw (a failed assertion while freeing, say): the service
  // module reports that as a shutdown error.
  ~TMainClass() noexcept(false);

  TMainClass(const TMainClass&) = delete;
  TMainClass& operator=(const TMainClass&) = delete;

  const TServiceOptions& Options() const { return FOptions; }

  // Timer job, every second: replaces the receive and re-inject threads when the stored
  // settings now call for the other mode (sniff or shaping).
  void CheckSniffMode();
  // Called on a command-server thread after the LAN filter switch changed: the packet
  // threads' filters are fixed when opened, so all three are recreated.
  void RespawnOnFilterChange();

private:
  void CreateServices();
  void StartThreads();
  void CreatePacketThreads();
  void StopPacketThreadsOnFailure();
  void StartTimers();
  void StopTimers();
  void StopThreads();
  void FreeServices();
  void ClearSingletons();
  // To the Logger (the EVENT table) and the system log.
  void LogInformation(const std::string& text);
  // Fatal errors before the Logger exists or after it is gone: system log, then exit.
  static void LogFatal(const std::string& text);

  TServiceOptions FOptions;
  // Declared in the reverse of the free order, so that a start that fails half-way frees
  // what it created in the same order as the stop sequence does.
  std::unique_ptr<TDatabase> FDatabase;
  std::unique_ptr<TTimer> FTimer;
  std::unique_ptr<TGeoLocator> FGeoLocator;
  std::unique_ptr<TAresResolver> FDnsResolver; // published as DnsResolver (Core/Dns)
  std::unique_ptr<TUsageQueue> FUsageQueue;
  std::unique_ptr<Platform::IProcessInfo> FProcessInfo; // used by the process table only
  std::unique_ptr<TProcessDictionary> FProcessDictionary;
  std::unique_ptr<TProcessIcon> FProcessIcon;
  std::unique_ptr<TSettings> FSettings;
  std::unique_ptr<TLogger> FLogger;
  // The packet threads and the command server, started after the singletons. The thread
  // fields are replaced under FRespawnLock: cleared first, then the thread is freed.
  std::unique_ptr<TFlowThread> FFlowThread;
  std::unique_ptr<TEnqueueThread> FEnqueueThread;
  std::unique_ptr<TDequeueThread> FDequeueThread;
  std::unique_ptr<TCommandHandlers> FCommandHandlers;
  std::unique_ptr<THttpCommandServer> FCommandServer;
  // Set by StopThreads, so that a filter change still running on a command thread does
  // not bring the packet threads back. Guarded by FRespawnLock.
  bool FThreadsStopped = false;
  std::mutex FRespawnLock;
};

} // namespace Core
