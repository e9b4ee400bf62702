// Usage queries and usage reset. The date range is worked out first (Settings lock), then
// the query runs under the Database lock alone.

#include "Core/Http/CommandHandlers.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/Http/Handlers/UsagePeriod.h"
#include "Core/Main.h"
#include "Core/Settings.h"

namespace Core {

namespace {

std::uint64_t FieldAsUInt64(TDatabase& db, const char* name) {
  return static_cast<std::uint64_t>(db.GetFieldByNameAsInt64(name));
}

} // namespace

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
  Cross::TSQLiteLock lock(*Database);
  Cross::TSQLiteQuery query(*Database, SQL::UsageByProcess);
  // A zero date (missing in the request) binds NULL, which matches no row.
  Database->SetParamByNameAsDate("DF", range.First);
  Database->SetParamByNameAsDate("DT", range.Last);
  while (Database->Next()) {
    reply.PushNode();
    reply.OpenNode("item");
    reply.WriteUInt64("row", FieldAsUInt64(*Database, "PROCESS_ID"));
    reply.WriteInteger("flags", Database->GetFieldByNameAsInt("FLAGS"));
    reply.WriteString("filedesc", Database->GetFieldByNameAsString("FILE_DESC"));
    reply.WriteString("filename", Database->GetFieldByNameAsString("FILE_NAME"));
    reply.WriteUInt64("recv-total", FieldAsUInt64(*Database, "RECV_TOTAL"));
    reply.WriteUInt64("send-total", FieldAsUInt64(*Database, "SEND_TOTAL"));
    reply.PopNode();
  }
  query.Free();
}

void TCommandHandlers::XmlGetUsageByDate(TReader& request, TWriter& reply) {
  const std::uint64_t row = request.ReadUInt64("row");
  const TDateRange range = GetDateRange(request);
  reply.OpenNode("usage");
  Cross::TSQLiteLock lock(*Database);
  Cross::TSQLiteQuery query(*Database, SQL::UsageByDateSQL(row));
  Database->SetParamByNameAsDate("DF", range.First);
  Database->SetParamByNameAsDate("DT", range.Last);
  while (Database->Next()) {
    reply.PushNode();
    reply.OpenNode("item");
    reply.WriteDate("date", Database->GetFieldByNameAsDate("DATE"));
    reply.WriteUInt64("recv-total", FieldAsUInt64(*Database, "RECV_TOTAL"));
    reply.WriteUInt64("send-total", FieldAsUInt64(*Database, "SEND_TOTAL"));
    reply.PopNode();
  }
  query.Free();
}

void TCommandHandlers::XmlGetUsageByHour(TReader& request, TWriter& reply) {
  const Cross::TDateTime date = request.ReadDate("date");
  const std::uint64_t row = request.ReadUInt64("row");
  reply.OpenNode("usage");
  Cross::TSQLiteLock lock(*Database);
  Cross::TSQLiteQuery query(*Database, SQL::UsageByHourSQL(row));
  Database->SetParamByNameAsDate("DATE", date);
  while (Database->Next()) {
    reply.PushNode();
    reply.OpenNode("item");
    reply.WriteInteger("hour", Database->GetFieldByNameAsInt("HOUR"));
    reply.WriteUInt64("recv-total", FieldAsUInt64(*Database, "RECV_TOTAL"));
    reply.WriteUInt64("send-total", FieldAsUInt64(*Database, "SEND_TOTAL"));
    reply.PopNode();
  }
  query.Free();
}

void TCommandHandlers::XmlResetUsage(TReader&, TWriter&) {
  Cross::TSQLiteLock lock(*Database);
  Database->ExecSQL(SQL::DeleteUsage);
  // Gives the freed pages back to the file system.
  Database->Vacuum();
}

} // namespace Core
