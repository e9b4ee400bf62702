#include "Core/Threads/FlowThread.h"

#include "Core/Logger.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Settings.h"
#include "Core/Threads/PacketFlow.h"
#include "Platform/Clock.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <pthread.h>
#include <memory>
#include <mutex>

namespace Core {

using namespace Platform::Divert;

TFlowThread::TFlowThread(TProcessDictionary& ProcessDictionary, TSettings& Settings, TLogger& Logger)
    : TDivertThread(Settings), FProcessDictionary(ProcessDictionary), FLogger(Logger),
      FOwnProcessId(static_cast<std::uint32_t>(::getpid())) {
  OpenHandle();
  Start();
}

TFlowThread::~TFlowThread() noexcept(false) { TerminateAndWait(); }

void TFlowThread::GetParams(WINDIVERT_LAYER& Layer, INT16& Priority, UINT64& Flags) const {
  Layer = WINDIVERT_LAYER_FLOW;
  Priority = 1;
  Flags = WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY;
}

void TFlowThread::Execute() {
  pthread_setname_np(pthread_self(), "QLFlow");
  WINDIVERT_ADDRESS addr;
  while (!Terminated()) {
    try {
      std::memset(&addr, 0, sizeof(addr));
      if (!WinDivertRecv(FWinDivert, nullptr, 0, nullptr, &addr)) {
        // ERROR_NO_DATA: the handle was shut down, Terminated() ends the loop.
        const UINT32 error = GetLastError();
        if (error != ERROR_NO_DATA) FLogger.LogErrorFmt("Recv() failed with error %u", error);
        continue;
      }
      if (addr.Event != WINDIVERT_EVENT_FLOW_ESTABLISHED && addr.Event != WINDIVERT_EVENT_FLOW_DELETED) continue;
      const std::uint32_t processId = addr.Flow.ProcessId;
      // Process id 0: the owner could not be found. Like the system process, such flows
      // get no item (a nameless row would come and go); their packets count as traffic
      // of no known process.
      if (processId == 0 || processId == TProcessItem::SystemProcessId || processId == FOwnProcessId) continue;

      const std::uint64_t hash = FlowEventHash(addr);
      if (addr.Event == WINDIVERT_EVENT_FLOW_ESTABLISHED)
        FlowEstablished(addr, hash);
      else
        FlowDeleted(addr, hash);
    } catch (const std::exception& e) {
      FLogger.LogFatal(e.what());
      return;
    }
  }
}

void TFlowThread::FlowEstablished(const WINDIVERT_ADDRESS& Addr, std::uint64_t Hash) {
  bool filterUsed;
  {
    TSettingsLock settingsLock(FSettings);
    filterUsed = FSettings.FilterUsed();
  }

  // What the process runs now: a process the scan met between its fork and its exec
  // (a shell starting a program) has an item of the program it ran then.
  const std::string image = FProcessDictionary.ProcessInfo().GetImagePath(Addr.Flow.ProcessId);

  std::unique_lock lock(FProcessDictionary);
  FProcessDictionary.ForgetIfReplaced(Addr.Flow.ProcessId, image);
  // A process seen for the first time is read with the table unlocked.
  TProcessItem* item = FProcessDictionary.AcquireProcess(Addr.Flow.ProcessId, lock);
  if (item->Connections().ContainsKey(Hash)) return;
  if (item->Skipped()) {
    FProcessDictionary.FlowTally().FlowOpened(Hash);
    return;
  }

  const WINDIVERT_DATA_TUPLE& tuple = Addr.Flow.DataTuple;
  const bool ipv6 = Addr.IPv6 != 0;
  const Common::TIPAddr local = FlowWordsToAddr(tuple.LocalAddr, ipv6);
  const Common::TIPAddr remote = FlowWordsToAddr(tuple.RemoteAddr, ipv6);
  if (filterUsed) {
    // LAN traffic: neither end public, or both ends in one IPv6 /64 network.
    if (!local.IsPublic() && !remote.IsPublic()) return;
    if (ipv6 && std::memcmp(local.V6Addr.Byte, remote.V6Addr.Byte, 8) == 0) return;
  }

  TConnectionItem* connection = item->Connections().Add(
      Hash, std::make_unique<TConnectionItem>(local, tuple.LocalPort, remote, tuple.RemotePort, tuple.Protocol,
                                              Addr.Outbound != 0));
  FProcessDictionary.FlowHash().SetItem(Hash, Addr.Flow.ProcessId);
  // The packets that came before this event were tallied under the flow's hash.
  FProcessDictionary.CreditEarlyBytes(Hash, *item, *connection, Platform::GetTickCount64());
}

void TFlowThread::FlowDeleted(const WINDIVERT_ADDRESS& Addr, std::uint64_t Hash) {
  std::lock_guard lock(FProcessDictionary);
  if (TProcessItem* item = FProcessDictionary.GetItem(Addr.Flow.ProcessId)) item->Connections().Remove(Hash);
  // Packets still on their way count for the flow's owner for a while.
  FProcessDictionary.FlowEnded(Hash, Platform::GetTickCount64());
}

} // namespace Core
