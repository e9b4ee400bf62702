// Usage queries and usage reset. The date range is worked out first (Settings lock), then
// the query runs on a read-only connection of its own (TUsageConnections), never under
// the Database lock, and below normal priority: a report over years of rows may take
// seconds of CPU, and the threads that hold the process table (commands, packets) must
// not wait for the CPU behind it.

#include "Core/Http/CommandHandlers.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/Http/Handlers/UsageConnections.h"
#include "Core/Http/Handlers/UsagePeriod.h"
#include "Core/Main.h"
#include "Core/Settings.h"
#include "Platform/ThreadPriority.h"

#include <chrono>
#include <thread>

namespace Core {

namespace {

std::uint64_t FieldAsUInt64(Cross::TSQLiteDB& db, const char* name) {
  return static_cast<std::uint64_t>(db.GetFieldByNameAsInt64(name));
}

} // namespace

TUsageConnections& TCommandHandlers::UsageConnections() {
  std::lock_guard guard(FUsageConnectionsLock);
  if (!FUsageConnections) FUsageConnections = std::make_unique<TUsageConnections>(Database->FileName());
  return *FUsageConnections;
}

TDateRange TCommandHandlers::GetBillingPeriod() {
  int monthStarts = 1;
  {
    TSettingsLock lock(*Settings);
    monthStarts = Settings->MonthStarts();
  }
  return Core::GetBillingPeriod(FToday(), monthStarts);
}

TDateRange TCommandHandlers::GetDateRange(TReader& request) {
  const std::int32_t type = request.ReadInteger("type");
  if (type == 0) return GetBillingPeriod();
  int monthStarts = 1;
  if (type == 1) {
    TSettingsLock lock(*Settings);
    monthStarts = Settings->MonthStarts();
  }
  return Core::GetDateRange(type, request.ReadDate("df"), request.ReadDate("dt"), FToday(), monthStarts);
}

void TCommandHandlers::XmlGetProcessUsage(TReader& request, TWriter& reply) {
  const TDateRange range = GetDateRange(request);
  reply.OpenNode("usage");
  const Platform::TBackgroundPriorityScope background;
  auto db = UsageConnections().Acquire();
  Cross::TSQLiteQuery query(*db, SQL::UsageByProcess);
  // A zero date (missing in the request) binds NULL, which matches no row.
  db->SetParamByNameAsDate("DF", range.First);
  db->SetParamByNameAsDate("DT", range.Last);
  while (db->Next()) {
    reply.PushNode();
    reply.OpenNode("item");
    reply.WriteUInt64("row", FieldAsUInt64(*db, "PROCESS_ID"));
    reply.WriteInteger("flags", db->GetFieldByNameAsInt("FLAGS"));
    reply.WriteString("filedesc", db->GetFieldByNameAsString("FILE_DESC"));
    reply.WriteString("filename", db->GetFieldByNameAsString("FILE_NAME"));
    reply.WriteUInt64("recv-total", FieldAsUInt64(*db, "RECV_TOTAL"));
    reply.WriteUInt64("send-total", FieldAsUInt64(*db, "SEND_TOTAL"));
    reply.PopNode();
  }
  query.Free();
}

void TCommandHandlers::XmlGetUsageByDate(TReader& request, TWriter& reply) {
  const std::uint64_t row = request.ReadUInt64("row");
  const TDateRange range = GetDateRange(request);
  reply.OpenNode("usage");
  const Platform::TBackgroundPriorityScope background;
  auto db = UsageConnections().Acquire();
  Cross::TSQLiteQuery query(*db, SQL::UsageByDateSQL(row));
  db->SetParamByNameAsDate("DF", range.First);
  db->SetParamByNameAsDate("DT", range.Last);
  while (db->Next()) {
    reply.PushNode();
    reply.OpenNode("item");
    reply.WriteDate("date", db->GetFieldByNameAsDate("DATE"));
    reply.WriteUInt64("recv-total", FieldAsUInt64(*db, "RECV_TOTAL"));
    reply.WriteUInt64("send-total", FieldAsUInt64(*db, "SEND_TOTAL"));
    reply.PopNode();
  }
  query.Free();
}

void TCommandHandlers::XmlGetUsageByHour(TReader& request, TWriter& reply) {
  const Cross::TDateTime date = request.ReadDate("date");
  const std::uint64_t row = request.ReadUInt64("row");
  reply.OpenNode("usage");
  const Platform::TBackgroundPriorityScope background;
  auto db = UsageConnections().Acquire();
  Cross::TSQLiteQuery query(*db, SQL::UsageByHourSQL(row));
  db->SetParamByNameAsDate("DATE", date);
  while (db->Next()) {
    reply.PushNode();
    reply.OpenNode("item");
    reply.WriteInteger("hour", db->GetFieldByNameAsInt("HOUR"));
    reply.WriteUInt64("recv-total", FieldAsUInt64(*db, "RECV_TOTAL"));
    reply.WriteUInt64("send-total", FieldAsUInt64(*db, "SEND_TOTAL"));
    reply.PopNode();
  }
  query.Free();
}

void TCommandHandlers::XmlResetUsage(TReader&, TWriter&) {
  // In slices, each under the Database lock alone: the usage queue, the logger and the
  // setters get their turn between them instead of waiting for the whole delete. The lock
  // is not fair, so a slice loop that takes it again at once would starve them (a setter
  // waited two seconds): the pause after each slice lets the waiting threads in.
  for (;;) {
    {
      Cross::TSQLiteLock lock(*Database);
      Database->ExecSQL(SQL::DeleteUsageSlice);
      if (Database->GetRowsAffected() == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Cross::TSQLiteLock lock(*Database);
  // Gives the freed pages back to the file system; with the rows gone it copies little.
  Database->Vacuum();
  Database->ExecSQL(SQL::CheckpointTruncate);
}

} // namespace Core
