#include "Core/Main.h"

#include "Core/DB.h"
#include "Core/GeoLocator.h"
#include "Core/Logger.h"
#include "Core/Settings.h"
#include "Core/Timer.h"
#include "Core/UsageQueue.h"
#include "Platform/EventLog.h"

#include <cstdlib>

namespace Core {

TDatabase* Database = nullptr;
TTimer* Timer = nullptr;
TLogger* Logger = nullptr;
TSettings* Settings = nullptr;
TGeoLocator* GeoLocator = nullptr;
TUsageQueue* UsageQueue = nullptr;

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
    if (Timer) Timer->SetOnFatal(&TMainClass::LogFatal);
    ClearSingletons();
    throw;
  }
  LogInformation("Quillon engine has started");
}

// The stop sequence.
TMainClass::~TMainClass() noexcept(false) {
  LogInformation("Quillon engine has stopped");
  StopTimers();
  StopThreads();
  FreeServices();
  Database = nullptr;
  FDatabase.reset();
}

void TMainClass::CreateServices() {
  // The one-second Timer; its thread ticks at once, with no jobs yet.
  FTimer = std::make_unique<TTimer>(std::chrono::seconds(1), &TMainClass::LogFatal);
  Timer = FTimer.get();
  // Logger: from here on a failing job is stored as a fatal event and ends the process.
  FLogger = std::make_unique<TLogger>(*Database);
  Logger = FLogger.get();
  Timer->SetOnFatal([](const std::string& text) { Logger->Fatal(text); });
  // Settings: a change of the LAN filter rebuilds the packet threads.
  FSettings = std::make_unique<TSettings>(*Database);
  Settings = FSettings.get();
  FSettings->SetFilterChanged([this] { RespawnOnFilterChange(); });
  FSettings->LoadCommonParams();
  // Country database: the first *.mmdb beside the executable; none means no countries.
  FGeoLocator = std::make_unique<TGeoLocator>();
  GeoLocator = FGeoLocator.get();
  FUsageQueue = std::make_unique<TUsageQueue>(*Database);
  UsageQueue = FUsageQueue.get();
  // ProcessIcon, then ProcessDictionary (which starts the shaping tick).
}

void TMainClass::StartThreads() {
  // Flow thread, receive thread, re-inject thread, then the command server.
}

void TMainClass::StartTimers() {
  // Within one tick the jobs run in this order, so at every 60th second the usage handed
  // over by the process table is written in the same tick.
  Timer->Register<&TMainClass::CheckSniffMode>(1, this);
  Timer->Register<&TLogger::Flush>(1, Logger);
  // ProcessDictionary.QueueUsage (60), DeleteZombies (1), GetRunningProcesses (1).
  Timer->Register<&TUsageQueue::DequeueDatabase>(60, UsageQueue);
}

void TMainClass::StopTimers() {
  if (!Timer) return;
  Timer->Unregister<&TMainClass::CheckSniffMode>();
  Timer->Unregister<&TLogger::Flush>();
  Timer->Unregister<&TUsageQueue::DequeueDatabase>();
}

void TMainClass::StopThreads() {
  // Flow thread, receive thread, re-inject thread (which sends its last batch), command server.
}

void TMainClass::FreeServices() {
  // The Logger flushes what it holds as it goes; fatal errors after it go to the system log.
  Timer->SetOnFatal(&TMainClass::LogFatal);
  Logger = nullptr;
  FLogger.reset();
  Settings = nullptr;
  FSettings.reset();
  // ProcessIcon, then ProcessDictionary (its items hand their last usage to the UsageQueue).
  UsageQueue = nullptr;
  FUsageQueue.reset(); // writes what is still queued
  GeoLocator = nullptr;
  FGeoLocator.reset();
  Timer = nullptr;
  FTimer.reset();
}

void TMainClass::ClearSingletons() {
  Database = nullptr;
  Timer = nullptr;
  Logger = nullptr;
  Settings = nullptr;
  GeoLocator = nullptr;
  UsageQueue = nullptr;
}

void TMainClass::CheckSniffMode() {
  std::lock_guard<std::mutex> guard(FRespawnLock);
  // The packet threads come with the engine; until then there is no mode to switch.
}

void TMainClass::RespawnOnFilterChange() {
  std::lock_guard<std::mutex> guard(FRespawnLock);
}

void TMainClass::LogInformation(const std::string& text) {
  if (Logger) Logger->LogInfo(text);
  Platform::WriteEventLog(Platform::TEventLogType::Information, 0, text);
}

void TMainClass::LogFatal(const std::string& text) {
  Platform::WriteEventLog(Platform::TEventLogType::Error, 0, text + "\r\n" + SInternalError);
  std::_Exit(TLogger::FatalExitCode);
}

} // namespace Core
