/*
 * Shared base of the receive and re-inject threads. At construction it counts the shaped process
 * rows and the shaped device row to fix the sniff mode. Later calls repeat those counts to detect
 * a change. It also caps how many errors are logged.
 */
#include "Core/Threads/QueueThread.h"

#include "Common/Types/NamedEvent.h"
#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/Logger.h"

#include <cstdlib>

namespace Core {

namespace {

// Reads column 1 of the first row as a decimal number; strtoll yields 0 on text that is not
// numeric. The table is closed on both the normal path and the exception path.
std::int64_t CountOf(TDatabase& Database, const char* Sql) {
  Database.FetchTable(Sql);
  std::int64_t count = 0;
  try {
    count = std::strtoll(Database.GetResultSet(1).c_str(), nullptr, 10);
  } catch (...) {
    Database.CloseTable();
    throw;
  }
  Database.CloseTable();
  return count;
}

} // namespace

TQueueThread::TQueueThread(TProcessDictionary& ProcessDictionary, TSettings& Settings, TDatabase& Database,
                           TLogger& Logger)
    : TDivertThread(Settings), FProcessDictionary(ProcessDictionary), FDatabase(Database), FLogger(Logger),
      FSniffMode(ReadSniffMode(Database)), FNewPacket(Common::OpenNamedEvent(NewPacketEventName)) {}

TQueueThread::~TQueueThread() noexcept(false) { TerminateAndWait(); }

bool TQueueThread::ReadSniffMode(TDatabase& Database) {
  // Both counts run under one hold of the Database lock.
  Cross::TSQLiteLock lock(Database);
  const std::int64_t processes = CountOf(Database, SQL::CountShapedProcesses);
  const std::int64_t device = CountOf(Database, SQL::CountShapedDevice);
  return processes == 0 && device == 0;
}

bool TQueueThread::SniffModeChanged() { return ReadSniffMode(FDatabase) != FSniffMode; }

void TQueueThread::LogLimitedError(const std::string& Text) {
  // The check and the increment are separate steps. This is enough only because the owning thread
  // alone calls this method, so the count stops exactly at MaxLoggedErrors.
  if (FErrorCount.load(std::memory_order_relaxed) >= MaxLoggedErrors) return;
  FLogger.LogError(Text);
  FErrorCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace Core
