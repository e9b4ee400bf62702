// Placeholder until the NFQUEUE shaping path lands.
#include "Platform/Linux/Divert/LinuxLayers.h"

namespace Platform::Divert::Linux {

IDivertHandlePtr OpenQueueHandle(TDivertFilterPtr, INT16, UINT64) {
  SetLastError(ERROR_NOT_SUPPORTED, "The linux shaping layer is not available yet; start QLCore with the sim backend.");
  return nullptr;
}

void ReleaseQueuedPacket(const WINDIVERT_ADDRESS&) {}

} // namespace Platform::Divert::Linux
