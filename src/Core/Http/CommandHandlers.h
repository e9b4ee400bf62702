#pragma once

// The service's answers to the console's commands, run on the command server's
// connection threads, several at once. Each handler reads its values from the request
// (cursor at root), works on the engine's singletons (ProcessDictionary, Settings,
// Database, ProcessIcon; Core/Main.h) and writes its payload into the reply (cursor at root).
//
// Locks, in the engine's order (Core/Main.h): FStoreLock, then the process table or
// Database, never both at once: a setter copies what it needs under the table lock, saves
// with Database alone and applies the saved values under the table lock again, so the
// shaping tick and the packet threads never wait for a statement. Settings, then
// Database inside it (saving settings). Usage reports read on their own read-only
// connections after working out their date range (Settings lock). The icon cache's lock
// is taken alone.
//
// Every request value is checked before anything changes; a refused value fails the
// command with a message naming the field and the value. A setter whose save fails
// changes nothing in memory. A process id that is not in the table makes a setter or a
// reader do nothing and succeed; XmlEndProcess fails instead. An exception leaves the
// reply failed with its message (open containers closed); what was already written
// stays.

#include "Core/Http/HttpCommandServer.h"
#include "Cross/SQLite/DateTime.h"
#include "Platform/Processes.h"

#include <functional>
#include <memory>
#include <mutex>

namespace Core {

class TProcessItem;
struct TProcessSettings;
struct TDateRange;
class TUsageConnections;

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

  // One selection on the command; false for a command this service does not know.
  bool Dispatch(Common::TXMLCommand command, TReader& request, TWriter& reply);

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
  // The process setters' common work: Change edits a copy of the process's stored
  // settings, which is saved to its PROCESS row (Database lock alone) and then applied
  // to every running instance of the program (table lock). Nothing happens for a process
  // id not in the table; a failed save changes nothing.
  void SetProcessSettings(Platform::TProcessId ProcessId, const std::function<void(TProcessSettings&)>& Change);
  // A process the table met before its program file could be read has no PROCESS row: a
  // rule set on it would live only as long as that item, and never reach the program's
  // later starts. If the file can be read now, the item is made again under its program
  // (with the program's stored settings) before the rule is set. FStoreLock held.
  void NameUnnamedProcess(Platform::TProcessId ProcessId);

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
  // The usage reports' read-only connections, opened on first use.
  TUsageConnections& UsageConnections();

  // Handlers/AutoBlockCommands.cpp
  void XmlGetAutoBlock(TReader& request, TWriter& reply);
  void XmlAddAutoBlock(TReader& request, TWriter& reply);
  void XmlDelAutoBlock(TReader& request, TWriter& reply);

  std::unique_ptr<Platform::IProcessInfo> FOwnedProcessInfo;
  Platform::IProcessInfo* FProcessInfo; // not owned unless it is FOwnedProcessInfo
  TTodayFunc FToday;
  // Held by every command that saves and then applies process, device or auto-block
  // settings, so that concurrent commands leave the database and memory in the same
  // state. Taken before the table lock and Database (Core/Main.h).
  std::mutex FStoreLock;
  std::mutex FUsageConnectionsLock; // guards the creation of FUsageConnections
  std::unique_ptr<TUsageConnections> FUsageConnections;
};

} // namespace Core
