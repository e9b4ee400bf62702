// The process table commands: listing processes and connections, flow histories, ending
// a process, and the per-process and device-wide settings. The readers hold the process
// table lock for their whole work. The setters never touch the database with the table
// locked (the shaping tick and the packet threads wait for that lock): they copy what
// they need under it, save the row with the Database lock alone, and apply the saved
// values under the table lock again, all inside FStoreLock so that concurrent setters
// save and apply in the same order. A failed save changes nothing in memory.

#include "Core/Http/CommandHandlers.h"

#include "Common/Exceptions.h"
#include "Core/Http/Handlers/RequestValues.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"

#include <climits>
#include <functional>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <string>

namespace Core {

namespace {

using TProcessTableLock = std::lock_guard<TProcessDictionary>;

// Both two-minute histories, only when either has traffic: an idle process or
// connection costs the console nothing to transfer.
void WriteSmallFlows(Common::TCommandWriter& reply, const TFlowableItem& item) {
  if (item.RecvFlow().IsEmpty() && item.SendFlow().IsEmpty()) return;
  reply.WriteString("recv-flow", item.RecvFlow().SmallFlow().AsString());
  reply.WriteString("send-flow", item.SendFlow().SmallFlow().AsString());
}

void WriteProcessItem(Common::TCommandWriter& reply, const TProcessItem& item) {
  reply.PushNode();
  reply.OpenNode("item");
  reply.WriteCardinal("pid", item.ProcessId());
  reply.WriteUInt64("row", static_cast<std::uint64_t>(item.RowId()));
  reply.WriteString("name", item.FileName());
  reply.WriteString("desc", item.Description());
  reply.WriteBool("service", item.IsService());
  reply.WriteBool("critical", item.IsCritical());
  reply.WriteBool("connected", item.Connections().Count() > 0);
  reply.WriteUInt64("recv-bytes", item.RecvFlow().ByteCount());
  reply.WriteUInt64("send-bytes", item.SendFlow().ByteCount());
  WriteSmallFlows(reply, item);
  const TShapingParams& params = item.ShapingParams();
  reply.WriteInteger("ctrl-type", params.CtrlType());
  reply.WriteInteger("priority", item.Priority());
  reply.WriteInteger("recv-limit", params.RecvLimit());
  reply.WriteInteger("send-limit", params.SendLimit());
  reply.WriteInteger("recv-delay", params.RecvDelay());
  reply.WriteInteger("send-delay", params.SendDelay());
  reply.WriteBool("pinned", item.Pinned());
  reply.WriteBool("skipped", item.Skipped());
  reply.PopNode();
}

void WriteConnectionItem(Common::TCommandWriter& reply, std::uint64_t hash, TConnectionItem& connection) {
  TConnectionEndpoint& remote = connection.Remote();
  reply.PushNode();
  reply.OpenNode("item");
  reply.WriteUInt64("hash", hash);
  reply.WriteString("remote", remote.ToString()); // "host: port", names once known
  reply.WriteString("location", remote.Location());
  reply.WriteString("address", remote.Addr().ToString());
  reply.WriteBool("outbound", connection.Outbound());
  WriteSmallFlows(reply, connection);
  reply.WriteUInt64("recv-bytes", connection.RecvFlow().ByteCount());
  reply.WriteUInt64("send-bytes", connection.SendFlow().ByteCount());
  reply.PopNode();
}

} // namespace

void TCommandHandlers::XmlGetProcessTable(TReader& request, TWriter& reply) {
  const bool online = request.ReadBool("online");
  TProcessTableLock guard(*ProcessDictionary);
  reply.OpenNode("process");
  // The table keeps ascending process id order.
  for (const TProcessItem* item : ProcessDictionary->Values()) {
    if (online && !item->Pinned() && item->Connections().Count() == 0) continue;
    WriteProcessItem(reply, *item);
  }
}

void TCommandHandlers::XmlGetConnections(TReader& request, TWriter& reply) {
  const Platform::TProcessId processId = ReadProcessId(request);
  TProcessTableLock guard(*ProcessDictionary);
  reply.OpenNode("connection");
  TProcessItem* item = ProcessDictionary->GetItem(processId);
  if (item == nullptr || item->Skipped()) return;
  const TConnectionDictionary& connections = item->Connections();
  for (int i = 0; i < connections.Count(); ++i)
    WriteConnectionItem(reply, connections.Keys()[i], *connections.Values()[i]);
}

void TCommandHandlers::XmlGetLargeFlow(TReader& request, TWriter& reply) {
  const std::string type = request.ReadString("type");
  const Platform::TProcessId processId = type == "p" ? ReadProcessId(request) : 0;
  Common::TFlowInfo recvFlow = Common::TFlowInfo::CreateLarge();
  Common::TFlowInfo sendFlow = Common::TFlowInfo::CreateLarge();
  {
    TProcessTableLock guard(*ProcessDictionary);
    const TFlowableItem* source = nullptr;
    if (type == "h") {
      // Only the processes now in the table: ended ones took their histories with them.
      for (const TProcessItem* item : ProcessDictionary->Values()) {
        recvFlow.SumUp(item->RecvFlow().LargeFlow());
        sendFlow.SumUp(item->SendFlow().LargeFlow());
      }
    } else if (type == "p") {
      source = ProcessDictionary->GetItem(processId);
    } else if (type == "c") {
      const std::uint64_t hash = request.ReadUInt64("hash");
      Platform::TProcessId owner = 0;
      if (ProcessDictionary->FlowHash().TryGetValue(hash, owner)) {
        if (TProcessItem* item = ProcessDictionary->GetItem(owner)) source = item->Connections().GetItem(hash);
      }
    } else {
      throw EInvalidValue("Invalid type \"" + type + "\": must be h, p or c");
    }
    if (source != nullptr) {
      recvFlow = source->RecvFlow().LargeFlow();
      sendFlow = source->SendFlow().LargeFlow();
    }
  }
  // Two 7,200-entry histories encode to about 150 KB: built outside the table lock.
  reply.WriteString("recv-flow", recvFlow.AsString());
  reply.WriteString("send-flow", sendFlow.AsString());
}

void TCommandHandlers::XmlEndProcess(TReader& request, TWriter&) {
  const std::int64_t requested = request.ReadInt64("pid");
  if (requested < 1 || requested > INT_MAX)
    throw EInvalidValue("Invalid pid " + std::to_string(requested) + ": must be 1 to " + std::to_string(INT_MAX));
  const auto processId = static_cast<Platform::TProcessId>(requested);
  // Neither the service itself (the console would lose it without a reply) nor init.
  if (processId == static_cast<Platform::TProcessId>(getpid()))
    throw EInvalidValue("Process " + std::to_string(processId) + " is this service and cannot be ended");
  if (processId == 1) throw EInvalidValue("Process 1 is the system's init process and cannot be ended");
  TProcessTableLock guard(*ProcessDictionary);
  if (!ProcessDictionary->ContainsKey(processId)) throw EInvalidValue("No process with id " + std::to_string(processId));
  // Critical processes may be ended: the console has asked the user twice.
  std::string errorText;
  if (!FProcessInfo->TerminateProcess(processId, errorText)) throw Common::Exception(errorText);
}

void TCommandHandlers::NameUnnamedProcess(Platform::TProcessId ProcessId) {
  if (ProcessId == TProcessItem::SystemProcessId) return;
  {
    TProcessTableLock guard(*ProcessDictionary);
    const TProcessItem* item = ProcessDictionary->GetItem(ProcessId);
    if (item == nullptr || item->RowId() != 0 || !item->FileName().empty()) return;
  }
  // Read with the table unlocked, as the flow thread does.
  const std::string image = ProcessDictionary->ProcessInfo().GetImagePath(ProcessId);
  if (image.empty()) return; // still unreadable: the rule holds for this run only
  std::unique_lock lock(*ProcessDictionary);
  if (ProcessDictionary->ForgetIfReplaced(ProcessId, image)) ProcessDictionary->AcquireProcess(ProcessId, lock);
}

void TCommandHandlers::SetProcessSettings(Platform::TProcessId ProcessId,
                                          const std::function<void(TProcessSettings&)>& Change) {
  std::lock_guard store(FStoreLock);
  NameUnnamedProcess(ProcessId);
  std::int64_t rowId = 0;
  TProcessSettings settings;
  {
    TProcessTableLock guard(*ProcessDictionary);
    const TProcessItem* item = ProcessDictionary->GetItem(ProcessId);
    if (item == nullptr) return; // ended: nothing to do
    rowId = item->RowId();
    settings = item->Settings();
  }
  Change(settings);
  // Saved first; a failure leaves every item as it was.
  if (rowId != 0) TProcessItem::SaveProcessSettings(*Database, rowId, settings);
  TProcessTableLock guard(*ProcessDictionary);
  // Every running instance of the program follows the row; an item without a row is
  // found by its id.
  for (TProcessItem* item : ProcessDictionary->Values())
    if (rowId != 0 ? item->RowId() == rowId : item->ProcessId() == ProcessId) item->ApplySettings(settings);
}

void TCommandHandlers::XmlSetProcessLimit(TReader& request, TWriter&) {
  const Platform::TProcessId processId = ReadProcessId(request);
  const TShapingValues values = ReadShapingValues(request);
  SetProcessSettings(processId, [&](TProcessSettings& settings) {
    settings.CtrlType = values.CtrlType;
    settings.RecvLimit = values.RecvLimit;
    settings.SendLimit = values.SendLimit;
    settings.RecvDelay = values.RecvDelay;
    settings.SendDelay = values.SendDelay;
  });
}

void TCommandHandlers::XmlSetProcessPriority(TReader& request, TWriter&) {
  const Platform::TProcessId processId = ReadProcessId(request);
  const Common::TPriority priority = ToPriority(request.ReadInteger("priority"));
  SetProcessSettings(processId, [&](TProcessSettings& settings) { settings.Priority = priority; });
}

void TCommandHandlers::XmlSetProcessPinned(TReader& request, TWriter&) {
  const Platform::TProcessId processId = ReadProcessId(request);
  const bool pinned = request.ReadBool("pinned");
  SetProcessSettings(processId, [&](TProcessSettings& settings) { settings.Pinned = pinned; });
}

void TCommandHandlers::XmlSetProcessSkipped(TReader& request, TWriter&) {
  const Platform::TProcessId processId = ReadProcessId(request);
  const bool skipped = request.ReadBool("skipped");
  SetProcessSettings(processId, [&](TProcessSettings& settings) { settings.Skipped = skipped; });
}

void TCommandHandlers::XmlSetDeviceLimit(TReader& request, TWriter&) {
  const TShapingValues values = ReadShapingValues(request);
  TShapingParams stored;
  stored.SetCtrlType(values.CtrlType);
  stored.SetRecvLimit(values.RecvLimit);
  stored.SetSendLimit(values.SendLimit);
  stored.SetRecvDelay(values.RecvDelay);
  stored.SetSendDelay(values.SendDelay);
  std::lock_guard store(FStoreLock);
  ProcessDictionary->SaveShapingParams(stored);
  TProcessTableLock guard(*ProcessDictionary);
  TShapingParams& params = ProcessDictionary->ShapingParams();
  // The token counters are left alone.
  params.SetCtrlType(values.CtrlType);
  params.SetRecvLimit(values.RecvLimit);
  params.SetSendLimit(values.SendLimit);
  params.SetRecvDelay(values.RecvDelay);
  params.SetSendDelay(values.SendDelay);
}

} // namespace Core
