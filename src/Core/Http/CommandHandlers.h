#pragma once

// The service's answers to the console's commands, run on the command server's
// connection threads, several at once. Each handler reads its values from the request
// (cursor at root), works on the engine's singletons (ProcessDictionary, Settings,
// Database, ProcessIcon; Core/Main.h) and writes its payload into the reply (cursor at root).
//
// Locks, in the engine's order: the process table, then Database inside it (saving
// process or device settings); Settings, then Database inside it (saving settings).
// Usage queries work out their date range (Settings lock) before they take Database;
// nothing here takes the table or Settings while holding Database. The icon cache's lock
// is taken alone.
//
// A process id that is not in the table makes a handler do nothing and succeed. An
// exception leaves the reply failed with its message; what was already written or
// changed stays.

#include "Core/Http/HttpCommandServer.h"
#include "Cross/SQLite/DateTime.h"
#include "Platform/Processes.h"

#include <functional>
#include <memory>

namespace Core {

class TProcessItem;
struct TDateRange;

class TCommandHandlers : public ICommandHandler {
public:
  using TTodayFunc = std::function<Cross::TDateTime()>;

  // processInfo ends processes for XmlEndProcess; null uses the system's. today gives the
  // current day for the usage ranges; empty uses the clock. A given processInfo is not
  // owned and must outlive this object.
  explicit TCommandHandlers(Platform::IProcessInfo* processInfo = nullptr, TTodayFunc today = {});
  ~TCommandHandlers() override;

  TSessionSettings SessionSettings() override;
  TSessionLimits DeviceLimits() override;
  bool ExecuteCommand(Common::TXMLCommand command, Common::TCommandReader& request,
                      Common::TCommandWriter& reply) override;

private:
  using TReader = Common::TCommandReader;
  using TWriter = Common::TCommandWriter;

  // Handlers/ProcessCommands.cpp
  void XmlGetProcessTable(TReader& request, TWriter& reply);
  void XmlGetConnections(TReader& request, TWriter& reply);
  void XmlGetLargeFlow(TReader& request, TWriter& reply);
  void XmlEndProcess(TReader& request, TWriter& reply);
  void XmlSetProcessLimit(TReader& request, TWriter& reply);
  void XmlSetProcessPriority(TReader& request, TWriter& reply);
  void XmlSetProcessPinned(TReader& request, TWriter& reply);
  void XmlSetProcessSkipped(TReader& request, TWriter& reply);
  void XmlSetDeviceLimit(TReader& request, TWriter& reply);
  // Table locked: after Item's settings were saved, every other running instance of the
  // same program (same RowId) reloads them from its PROCESS row.
  void SyncProcessParams(TProcessItem& Item);
  // Table locked, Item found: the setters' common tail (save, then sync).
  void SaveProcessParams(TProcessItem& Item);

  // Handlers/IconCommands.cpp
  void XmlGetProcessIcon(TReader& request, TWriter& reply);

  // Handlers/SettingsCommands.cpp
  void XmlSetSettings(TReader& request, TWriter& reply);

  // Handlers/UsageCommands.cpp
  // From the request's type, df and dt; takes the Settings lock for the accounting month.
  TDateRange GetDateRange(TReader& request);
  // The current accounting month, under the Settings lock.
  TDateRange GetBillingPeriod();
  void XmlGetProcessUsage(TReader& request, TWriter& reply);
  void XmlGetUsageByDate(TReader& request, TWriter& reply);
  void XmlGetUsageByHour(TReader& request, TWriter& reply);
  void XmlResetUsage(TReader& request, TWriter& reply);

  // Handlers/AutoBlockCommands.cpp
  void XmlGetAutoBlock(TReader& request, TWriter& reply);
  void XmlAddAutoBlock(TReader& request, TWriter& reply);
  void XmlDelAutoBlock(TReader& request, TWriter& reply);

  std::unique_ptr<Platform::IProcessInfo> FOwnedProcessInfo;
  Platform::IProcessInfo* FProcessInfo; // not owned unless it is FOwnedProcessInfo
  TTodayFunc FToday;
};

} // namespace Core
