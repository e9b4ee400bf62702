#include "Core/Main.h"

#include "Core/DB.h"
#include "Core/Dns/AresResolver.h"
#include "Core/GeoLocator.h"
#include "Core/Http/CommandHandlers.h"
#include "Core/Http/HttpCommandServer.h"
#include "Core/Http/SettingsBinding.h"
#include "Core/Logger.h"
#include "Core/ProcessIcon.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Settings.h"
#include "Core/Threads/DequeueThread.h"
#include "Core/Threads/EnqueueThread.h"
#include "Core/Threads/FlowThread.h"
#include "Core/Timer.h"
#include "Core/UsageQueue.h"
#include "Platform/Divert/DivertBackend.h"
#include "Platform/EventLog.h"
#include "Platform/ProgramIcon.h"

#include <cstdlib>

namespace Core {

TDatabase* Database = nullptr;
TTimer* Timer = nullptr;
TLogger* Logger = nullptr;
TSettings* Settings = nullptr;
TGeoLocator* GeoLocator = nullptr;
TUsageQueue* UsageQueue = nullptr;
TProcessIcon* ProcessIcon = nullptr;
TProcessDictionary* ProcessDictionary = nullptr;

namespace {

// Takes a packet thread out of its field, then frees it (which stops and joins it), so
// that a reader of the field never sees a thread being freed.
template <class TThread>
void FreeThread(std::unique_ptr<TThread>& field) {
  std::unique_ptr<TThread> thread = std::move(field);
  thread.reset();
}

} // namespace

// The start sequence. Each object of the engine has its place here and nowhere else.
TMainClass::TMainClass(const TServiceOptions& options) : FOptions(options) {
  try {
    // Every packet handle opened from here on goes to the chosen diversion backend.
    Platform::Divert::SelectBackend(FOptions.Backend == TBackendKind::Linux ? Platform::Divert::TDivertBackendKind::Linux
                                                                            : Platform::Divert::TDivertBackendKind::Sim);
    // Opens or creates the database file and upgrades it.
    FDatabase = std::make_unique<TDatabase>(FOptions.DataDir);
    Database = FDatabase.get();
    CreateServices();
    StartThreads();
    StartTimers();
  } catch (...) {
    // The members free what was created; the names must not outlive them.
    StopTimers();
    StopPacketThreadsOnFailure();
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
  // Country database: the first *.mmdb beside the executable, else in the build's data
  // folder; none means no countries. Which file is used goes to the system log only: the
  // event log is the users' record of what the engine did.
  FGeoLocator = std::make_unique<TGeoLocator>();
  GeoLocator = FGeoLocator.get();
  if (FGeoLocator->HasDatabase())
    Platform::WriteEventLog(Platform::TEventLogType::Information, 0, "Country database: " + FGeoLocator->FileName());
  // Reverse DNS for remote host names. Without it host texts stay addresses, which is
  // no reason to refuse to monitor traffic.
  try {
    FDnsResolver = std::make_unique<TAresResolver>();
    DnsResolver = FDnsResolver.get();
  } catch (const std::exception& e) {
    Logger->LogWarning(std::string("Reverse DNS is not available: ") + e.what());
  }
  FUsageQueue = std::make_unique<TUsageQueue>(*Database);
  UsageQueue = FUsageQueue.get();
  // Program icons and process descriptions both come from the desktop entries: one index
  // of them serves both, so the entries are read once.
  const auto desktopEntries = Platform::CreateSystemDesktopEntries();
  Platform::TProgramIconOptions iconOptions;
  iconOptions.DesktopEntries = desktopEntries;
  FProcessIcon = std::make_unique<TProcessIcon>(Platform::CreateSystemProgramIcons(iconOptions));
  ProcessIcon = FProcessIcon.get();
  // Only the icons of programs in the table are kept (any client may ask for any name).
  FProcessIcon->SetKnownProgram([](const std::string& fileName) {
    if (ProcessDictionary == nullptr) return false;
    std::lock_guard<TProcessDictionary> lock(*ProcessDictionary);
    for (const TProcessItem* item : ProcessDictionary->Values())
      if (item->FileName() == fileName) return true;
    return false;
  });
  // The process table: loads the device-wide parameters and auto-block rules and starts
  // the 1-ms shaping tick. Before the packet threads, which open its events by name.
  Platform::TProcessInfoOptions processOptions;
  processOptions.DesktopEntries = desktopEntries;
  FProcessInfo = Platform::CreateSystemProcessInfo(processOptions);
  FProcessDictionary = std::make_unique<TProcessDictionary>(*Database, *Logger, *UsageQueue, *FProcessInfo);
  ProcessDictionary = FProcessDictionary.get();
}

void TMainClass::CreatePacketThreads() {
  // Each opens its own diversion handle in its constructor and runs from then on.
  FFlowThread = std::make_unique<TFlowThread>(*ProcessDictionary, *Settings, *Logger);
  FEnqueueThread = std::make_unique<TEnqueueThread>(*ProcessDictionary, *Settings, *Database, *Logger);
  FDequeueThread = std::make_unique<TDequeueThread>(*ProcessDictionary, *Settings, *Database, *Logger);
  ProcessDictionary->SetTickIdle(FDequeueThread->SniffMode());
}

void TMainClass::StartThreads() {
  // Flow thread, receive thread, re-inject thread, then the command server (HTTP
  // commands and UDP discovery; a port in use fails the start).
  {
    std::lock_guard<std::mutex> guard(FRespawnLock);
    CreatePacketThreads();
  }
  FCommandHandlers = std::make_unique<TCommandHandlers>();
  FCommandServer = std::make_unique<THttpCommandServer>(FOptions.Port, FOptions.LocalOnlyMode,
                                                        SettingsPasswordCheck(*Settings), FCommandHandlers.get());
  FCommandServer->SetOnWarning([](const std::string& text) { Logger->LogWarning(text); });
  FCommandServer->Start();
}

void TMainClass::StartTimers() {
  // Within one tick the jobs run in this order, so at every 60th second the usage handed
  // over by the process table is written in the same tick.
  Timer->Register<&TMainClass::CheckSniffMode>(1, this);
  Timer->Register<&TLogger::Flush>(1, Logger);
  Timer->Register<&TProcessDictionary::QueueUsage>(60, ProcessDictionary);
  Timer->Register<&TProcessDictionary::DeleteZombies>(1, ProcessDictionary);
  Timer->Register<&TProcessDictionary::GetRunningProcesses>(1, ProcessDictionary);
  Timer->Register<&TUsageQueue::DequeueDatabase>(60, UsageQueue);
}

void TMainClass::StopTimers() {
  if (!Timer) return;
  Timer->Unregister<&TMainClass::CheckSniffMode>();
  Timer->Unregister<&TLogger::Flush>();
  Timer->Unregister<&TProcessDictionary::QueueUsage>();
  Timer->Unregister<&TProcessDictionary::DeleteZombies>();
  Timer->Unregister<&TProcessDictionary::GetRunningProcesses>();
  Timer->Unregister<&TUsageQueue::DequeueDatabase>();
}

void TMainClass::StopThreads() {
  // Flow thread, receive thread, re-inject thread (which sends its last batch), command server.
  {
    std::lock_guard<std::mutex> guard(FRespawnLock);
    FThreadsStopped = true;
    FreeThread(FFlowThread);
    FreeThread(FEnqueueThread);
    FreeThread(FDequeueThread);
  }
  FCommandServer.reset(); // stops accepting, ends idle connections, joins its threads
  FCommandHandlers.reset();
}

void TMainClass::FreeServices() {
  // The Logger flushes what it holds as it goes; fatal errors after it go to the system log.
  Timer->SetOnFatal(&TMainClass::LogFatal);
  Logger = nullptr;
  FLogger.reset();
  Settings = nullptr;
  FSettings.reset();
  // ProcessIcon, then the process table (its items hand their last usage to the UsageQueue).
  ProcessIcon = nullptr;
  FProcessIcon.reset();
  ProcessDictionary = nullptr;
  FProcessDictionary.reset();
  FProcessInfo.reset();
  UsageQueue = nullptr;
  FUsageQueue.reset(); // writes what is still queued
  DnsResolver = nullptr;
  FDnsResolver.reset();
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
  DnsResolver = nullptr;
  UsageQueue = nullptr;
  ProcessIcon = nullptr;
  ProcessDictionary = nullptr;
}

void TMainClass::StopPacketThreadsOnFailure() {
  // The command server may have started a filter change; it ends with the members.
  std::lock_guard<std::mutex> guard(FRespawnLock);
  FThreadsStopped = true;
}

void TMainClass::CheckSniffMode() {
  std::lock_guard<std::mutex> guard(FRespawnLock);
  if (FThreadsStopped) return;
  try {
    if (FEnqueueThread && FEnqueueThread->SniffModeChanged()) {
      FreeThread(FEnqueueThread);
      FEnqueueThread = std::make_unique<TEnqueueThread>(*ProcessDictionary, *Settings, *Database, *Logger);
    }
    if (FDequeueThread && FDequeueThread->SniffModeChanged()) {
      FreeThread(FDequeueThread);
      FDequeueThread = std::make_unique<TDequeueThread>(*ProcessDictionary, *Settings, *Database, *Logger);
      ProcessDictionary->SetTickIdle(FDequeueThread->SniffMode());
    }
  } catch (const std::exception& e) {
    Logger->LogFatalFmt("Failed to respawn on mode change: %s", std::string(e.what()));
  }
}

void TMainClass::RespawnOnFilterChange() {
  std::lock_guard<std::mutex> guard(FRespawnLock);
  if (FThreadsStopped) return;
  try {
    FreeThread(FFlowThread);
    FreeThread(FEnqueueThread);
    FreeThread(FDequeueThread);
    CreatePacketThreads();
  } catch (const std::exception& e) {
    Logger->LogFatalFmt("Failed to respawn on filter change: %s", std::string(e.what()));
  }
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
