#pragma once

// Unit Core.Threads: the flow thread. Receives the flow layer's established and deleted
// events and keeps the process table's picture of who owns which connection: the
// process's Connections map and the table's FlowHash, both under the flow hash, which is
// what the receive and re-inject threads look packets up by. Nothing else attributes
// traffic to processes.
//
// Its handle (FLOW layer, priority 1, SNIFF + RECV_ONLY) is the same in sniff and shaping
// mode, so a mode change leaves this thread alone; a LAN filter change replaces it.

#include "Core/Threads/DivertThread.h"

namespace Core {

class TLogger;
class TProcessDictionary;

class TFlowThread : public TDivertThread {
public:
  // Opens the handle, then starts the thread; raises when the handle cannot be opened.
  // The collaborators are not owned and must outlive the thread.
  TFlowThread(TProcessDictionary& ProcessDictionary, TSettings& Settings, TLogger& Logger);
  ~TFlowThread() noexcept(false) override;

  void GetParams(Platform::Divert::WINDIVERT_LAYER& Layer, Platform::Divert::INT16& Priority,
                 Platform::Divert::UINT64& Flags) const override;

protected:
  void Execute() override;

private:
  // One event each; take the Settings lock, then the table lock (and, creating a process
  // item, the Database lock inside it).
  void FlowEstablished(const Platform::Divert::WINDIVERT_ADDRESS& Addr, std::uint64_t Hash);
  void FlowDeleted(const Platform::Divert::WINDIVERT_ADDRESS& Addr, std::uint64_t Hash);

  TProcessDictionary& FProcessDictionary;
  TLogger& FLogger;
  const std::uint32_t FOwnProcessId; // flows of the engine itself are not attributed
};

} // namespace Core
