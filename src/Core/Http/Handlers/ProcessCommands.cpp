// The process table commands: listing processes and connections, flow histories, ending
// a process, and the per-process and device-wide settings. Every handler here holds the
// process table lock for its whole work (saving takes Database inside it).

#include "Core/Http/CommandHandlers.h"

#include "Common/Exceptions.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"

#include <mutex>
#include <string>

namespace Core {

namespace {

using TProcessTableLock = std::lock_guard<TProcessDictionary>;

Platform::TProcessId ReadProcessId(const Common::TCommandReader& request) {
  // The console writes it as Card; read wide so any 32-bit id survives.
  return static_cast<Platform::TProcessId>(request.ReadInt64("pid"));
}

// The wire carries Int; the enumerations only take their own numbers, so the packet path
// never sees an unknown control type or priority.
Common::TCtrlType ToCtrlType(std::int32_t value) {
  if (value < Common::ctRegular || value > Common::ctBlocked)
    throw Common::Exception("Invalid control type " + std::to_string(value));
  return static_cast<Common::TCtrlType>(value);
}

Common::TPriority ToPriority(std::int32_t value) {
  if (value < Common::prNormal || value > Common::prLow)
    throw Common::Exception("Invalid priority " + std::to_string(value));
  return static_cast<Common::TPriority>(value);
}

// The five shaping values of a limit request; the token counters are left alone.
void ReadShapingParams(const Common::TCommandReader& request, TShapingParams& params) {
  const Common::TCtrlType ctrlType = ToCtrlType(request.ReadInteger("ctrl-type"));
  const std::int32_t recvLimit = request.ReadInteger("recv-limit");
  const std::int32_t sendLimit = request.ReadInteger("send-limit");
  const std::int32_t recvDelay = request.ReadInteger("recv-delay");
  const std::int32_t sendDelay = request.ReadInteger("send-delay");
  // Everything read before anything changes: a bad value leaves the parameters whole.
  params.SetCtrlType(ctrlType);
  params.SetRecvLimit(recvLimit);
  params.SetSendLimit(sendLimit);
  params.SetRecvDelay(recvDelay);
  params.SetSendDelay(sendDelay);
}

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
      source = ProcessDictionary->GetItem(ReadProcessId(request));
    } else if (type == "c") {
      const std::uint64_t hash = request.ReadUInt64("hash");
      Platform::TProcessId owner = 0;
      if (ProcessDictionary->FlowHash().TryGetValue(hash, owner)) {
        if (TProcessItem* item = ProcessDictionary->GetItem(owner)) source = item->Connections().GetItem(hash);
      }
    } else {
      QL_ASSERT("Core.Main", type == "h" || type == "p" || type == "c");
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
  const Platform::TProcessId processId = ReadProcessId(request);
  TProcessTableLock guard(*ProcessDictionary);
  if (!ProcessDictionary->ContainsKey(processId)) return;
  // A refusal is not reported: the console sees the process stay in the table.
  std::string errorText;
  FProcessInfo->TerminateProcess(processId, errorText);
}

void TCommandHandlers::SyncProcessParams(TProcessItem& Item) {
  if (Item.RowId() == 0) return; // no file name, no row: nothing shared
  for (TProcessItem* other : ProcessDictionary->Values())
    if (other != &Item && other->RowId() == Item.RowId()) other->LoadProcessParams();
}

void TCommandHandlers::SaveProcessParams(TProcessItem& Item) {
  Item.UpdateProcessParams();
  SyncProcessParams(Item);
}

void TCommandHandlers::XmlSetProcessLimit(TReader& request, TWriter&) {
  const Platform::TProcessId processId = ReadProcessId(request);
  TProcessTableLock guard(*ProcessDictionary);
  TProcessItem* item = ProcessDictionary->GetItem(processId);
  if (item == nullptr) return;
  ReadShapingParams(request, item->ShapingParams());
  SaveProcessParams(*item);
}

void TCommandHandlers::XmlSetProcessPriority(TReader& request, TWriter&) {
  const Platform::TProcessId processId = ReadProcessId(request);
  TProcessTableLock guard(*ProcessDictionary);
  TProcessItem* item = ProcessDictionary->GetItem(processId);
  if (item == nullptr) return;
  item->SetPriority(ToPriority(request.ReadInteger("priority")));
  SaveProcessParams(*item);
}

void TCommandHandlers::XmlSetProcessPinned(TReader& request, TWriter&) {
  const Platform::TProcessId processId = ReadProcessId(request);
  TProcessTableLock guard(*ProcessDictionary);
  TProcessItem* item = ProcessDictionary->GetItem(processId);
  if (item == nullptr) return;
  item->SetPinned(request.ReadBool("pinned"));
  SaveProcessParams(*item);
}

void TCommandHandlers::XmlSetProcessSkipped(TReader& request, TWriter&) {
  const Platform::TProcessId processId = ReadProcessId(request);
  TProcessTableLock guard(*ProcessDictionary);
  TProcessItem* item = ProcessDictionary->GetItem(processId);
  if (item == nullptr) return;
  item->SetSkipped(request.ReadBool("skipped"));
  SaveProcessParams(*item);
}

void TCommandHandlers::XmlSetDeviceLimit(TReader& request, TWriter&) {
  TProcessTableLock guard(*ProcessDictionary);
  ReadShapingParams(request, ProcessDictionary->ShapingParams());
  ProcessDictionary->UpdateShapingParams();
}

} // namespace Core
