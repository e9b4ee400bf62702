// The NETWORK layer in sniff mode: opens a TSniffHandle (see SniffHandle.h).
#include "Platform/Linux/Divert/LinuxLayers.h"
#include "Platform/Linux/Divert/Sniff/SniffHandle.h"

namespace Platform::Divert::Linux {

// Every sniff handle copies the same packets, so the priority does not matter here.
IDivertHandlePtr OpenSniffHandle(TDivertFilterPtr filter, INT16, UINT64 flags) {
  if ((flags & WINDIVERT_FLAG_DROP) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED, "A packet capture cannot drop packets (SNIFF with DROP).");
    return nullptr;
  }
  return TSniffHandle::Open(std::move(filter), flags);
}

} // namespace Platform::Divert::Linux
