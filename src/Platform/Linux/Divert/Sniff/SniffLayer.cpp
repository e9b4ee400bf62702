// Placeholder until the AF_PACKET capture lands.
#include "Platform/Linux/Divert/LinuxLayers.h"

namespace Platform::Divert::Linux {

IDivertHandlePtr OpenSniffHandle(TDivertFilterPtr, INT16, UINT64) {
  SetLastError(ERROR_NOT_SUPPORTED, "The linux capture layer is not available yet; start QLCore with the sim backend.");
  return nullptr;
}

} // namespace Platform::Divert::Linux
