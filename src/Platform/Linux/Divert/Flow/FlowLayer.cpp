// Placeholder until the flow-event source lands.
#include "Platform/Linux/Divert/LinuxLayers.h"

namespace Platform::Divert::Linux {

IDivertHandlePtr OpenFlowHandle(TDivertFilterPtr, INT16, UINT64) {
  SetLastError(ERROR_NOT_SUPPORTED, "The linux flow layer is not available yet; start QLCore with the sim backend.");
  return nullptr;
}

} // namespace Platform::Divert::Linux
