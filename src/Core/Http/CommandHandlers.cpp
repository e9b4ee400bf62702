/*
 * Builds the command handler set and sends each console command to its handler. The constructor
 * supplies an owned system process source and a clock-based day when none are given.
 * ExecuteCommand wraps Dispatch, so a handler that throws leaves both cursors at their starting
 * depth and at root before the exception passes on. The two limit queries read the settings and
 * the process table's shaping parameters.
 */
#include "Core/Http/CommandHandlers.h"

#include "Core/Http/Handlers/UsageConnections.h"
#include "Core/Http/SettingsBinding.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"

#include <mutex>

namespace Core {

TCommandHandlers::TCommandHandlers(Platform::IProcessInfo* processInfo, TTodayFunc today)
    : FProcessInfo(processInfo), FToday(std::move(today)) {
  // Without a given process source, one is created and owned here, so FProcessInfo is never null
  // after construction.
  if (FProcessInfo == nullptr) {
    FOwnedProcessInfo = Platform::CreateSystemProcessInfo();
    FProcessInfo = FOwnedProcessInfo.get();
  }
  if (!FToday) FToday = [] { return Cross::Today(); };
}

TCommandHandlers::~TCommandHandlers() = default;

TSessionSettings TCommandHandlers::SessionSettings() { return ReadSessionSettings(*Settings); }

TSessionLimits TCommandHandlers::DeviceLimits() {
  // The table lock keeps the five shaping values a consistent set while they are copied out.
  std::lock_guard<TProcessDictionary> guard(*ProcessDictionary);
  const TShapingParams& p = ProcessDictionary->ShapingParams();
  return {static_cast<std::int32_t>(p.CtrlType()), p.RecvLimit(), p.SendLimit(), p.RecvDelay(), p.SendDelay()};
}

bool TCommandHandlers::ExecuteCommand(Common::TXMLCommand command, TReader& request, TWriter& reply) {
  // A handler that fails inside a container or item leaves its cursor positions on the
  // stacks; they are closed here so that the reply is a failed one carrying the real
  // message, not a broken document.
  const std::size_t requestDepth = request.StackDepth();
  // Depths are recorded before dispatch, so the catch pops only what the handler pushed and keeps
  // the caller's own positions.
  const std::size_t replyDepth = reply.StackDepth();
  try {
    return Dispatch(command, request, reply);
  } catch (...) {
    while (request.StackDepth() > requestDepth) request.PopNode();
    while (reply.StackDepth() > replyDepth) reply.PopNode();
    reply.GoRoot();
    request.GoRoot();
    // Rethrown so the caller can report the failure; the reply keeps whatever was already written.
    throw;
  }
}

bool TCommandHandlers::Dispatch(Common::TXMLCommand command, TReader& request, TWriter& reply) {
  using C = Common::TXMLCommand;
  switch (command) {
  case C::XmlGetProcessTable: XmlGetProcessTable(request, reply); return true;
  case C::XmlGetProcessIcon: XmlGetProcessIcon(request, reply); return true;
  case C::XmlGetConnections: XmlGetConnections(request, reply); return true;
  case C::XmlSetProcessLimit: XmlSetProcessLimit(request, reply); return true;
  case C::XmlSetSettings: XmlSetSettings(request, reply); return true;
  case C::XmlSetProcessPriority: XmlSetProcessPriority(request, reply); return true;
  case C::XmlGetLargeFlow: XmlGetLargeFlow(request, reply); return true;
  case C::XmlEndProcess: XmlEndProcess(request, reply); return true;
  case C::XmlGetProcessUsage: XmlGetProcessUsage(request, reply); return true;
  case C::XmlGetUsageByDate: XmlGetUsageByDate(request, reply); return true;
  case C::XmlGetUsageByHour: XmlGetUsageByHour(request, reply); return true;
  case C::XmlGetAutoBlock: XmlGetAutoBlock(request, reply); return true;
  case C::XmlSetProcessPinned: XmlSetProcessPinned(request, reply); return true;
  case C::XmlAddAutoBlock: XmlAddAutoBlock(request, reply); return true;
  case C::XmlDelAutoBlock: XmlDelAutoBlock(request, reply); return true;
  case C::XmlSetProcessSkipped: XmlSetProcessSkipped(request, reply); return true;
  case C::XmlResetUsage: XmlResetUsage(request, reply); return true;
  case C::XmlSetDeviceLimit: XmlSetDeviceLimit(request, reply); return true;
  // A command not listed gives false; every handler that returns normally gives true.
  default:
    // A command this service does not know.
    return false;
  }
}

} // namespace Core
