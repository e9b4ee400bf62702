#include "Core/Main.h"

#include "Core/DB.h"
#include "Core/Settings.h"
#include "Core/Timer.h"
#include "Platform/EventLog.h"

#include <cstdlib>

namespace Core {

TDatabase* Database = nullptr;
TTimer* Timer = nullptr;
TSettings* Settings = nullptr;

namespace {
// Exit code of a process ended by a fatal internal error; the service manager restarts it.
constexpr int EXIT_FATAL = 3;
} // namespace

// The start sequence. Each object of the engine has its place here and nowhere else.
TMainClass::TMainClass(const TServiceOptions& options) : FOptions(options) {
  try {
    // Opens or creates the database file and upgrades it.
    FDatabase = std::make_unique<TDatabase>(FOptions.DataDir);
    Database = FDatabase.get();
    CreateServices();
    StartThreads();
    StartTimers();
  } catch (...) {
    // The members free what was created; the names must not outlive them.
    StopTimers();
    ClearSingletons();
    throw;
  }
  LogInformation("Quillon engine has started");
}

// The stop sequence, in the reverse spirit of the start.
TMainClass::~TMainClass() noexcept(false) {
  LogInformation("Quillon engine has stopped");
  StopTimers();
  StopThreads();
  FreeServices();
  Database = nullptr;
  FDatabase.reset();
}

void TMainClass::ClearSingletons() {
  Database = nullptr;
  Timer = nullptr;
  Settings = nullptr;
}

void TMainClass::CreateServices() {
  // 1. the one-second Timer; its thread ticks at once, with no jobs yet.
  FTimer = std::make_unique<TTimer>(std::chrono::seconds(1), [this](const std::string& text) { LogFatal(text); });
  Timer = FTimer.get();
  // 2. Logger
  // 3. Settings: a change of the LAN filter rebuilds the packet threads.
  FSettings = std::make_unique<TSettings>(*Database);
  Settings = FSettings.get();
  FSettings->SetFilterChanged([this] { RespawnOnFilterChange(); });
  FSettings->LoadCommonParams();
  // 4. GeoLocator  5. UsageQueue  6. ProcessIcon  7. ProcessDictionary
}

void TMainClass::StartThreads() {
  // Flow thread, receive thread, re-inject thread, then the command server.
}

void TMainClass::StartTimers() {
  // Within one tick the jobs run in this order, so at every 60th second the usage handed
  // over by the process table is written in the same tick.
  Timer->Register<&TMainClass::CheckSniffMode>(1, this);
  // Logger flush (1), ProcessDictionary.QueueUsage (60), DeleteZombies (1),
  // GetRunningProcesses (1), UsageQueue.DequeueDatabase (60).
}

void TMainClass::StopTimers() {
  if (Timer) Timer->Unregister<&TMainClass::CheckSniffMode>();
}

void TMainClass::StopThreads() {
  // Flow thread, receive thread, re-inject thread (which sends its last batch), command server.
}

void TMainClass::FreeServices() {
  // Logger, Settings, ProcessIcon, ProcessDictionary (hands its last usage to the
  // UsageQueue), UsageQueue, GeoLocator, then the Timer.
  Timer = nullptr;
  FTimer.reset();
}

void TMainClass::CheckSniffMode() {
  std::lock_guard<std::mutex> guard(FRespawnLock);
  // The packet threads come with the engine; until then there is no mode to switch.
}

void TMainClass::RespawnOnFilterChange() {
  std::lock_guard<std::mutex> guard(FRespawnLock);
}

void TMainClass::LogInformation(const std::string& text) {
  Platform::WriteEventLog(Platform::TEventLogType::Information, 0, text);
}

void TMainClass::LogFatal(const std::string& text) {
  Platform::WriteEventLog(Platform::TEventLogType::Error, 0, text + "\r\nInternal error: service will be restarted");
  std::_Exit(EXIT_FATAL);
}

} // namespace Core
