/*
 * Opens and closes the diversion handle that each packet thread owns. OpenHandle combines
 * GetParams and GetFilter of the most derived class. The first TerminatedSet shuts down the
 * receive side so a blocked receive returns.
 */
#include "Core/Threads/DivertThread.h"

#include "Core/Settings.h"

namespace Core {

using namespace Platform::Divert;

TDivertThread::TDivertThread(TSettings& Settings) : FSettings(Settings) {}

TDivertThread::~TDivertThread() noexcept(false) {
  // The thread is joined before the handle is closed, so no running receive still holds it.
  TerminateAndWait();
  if (FWinDivert != INVALID_HANDLE_VALUE) {
    WinDivertClose(FWinDivert);
    FWinDivert = INVALID_HANDLE_VALUE;
  }
}

std::string TDivertThread::GetFilter() const {
  std::string filter = "!loopback && (tcp || udp)";
  TSettingsLock lock(FSettings);
  if (FSettings.FilterUsed()) {
    // Each range adds a clause that keeps only remote addresses below its low end or above its
    // high end, which excludes that range from diversion.
    for (const Common::TFilterItem& item : FSettings.FilterList())
      filter += " && (remoteAddr < " + item.AddrLo().ToString() + " || remoteAddr > " + item.AddrHi().ToString() + ")";
  }
  // The system's 8-bit code page is UTF-8 here, and the text is ASCII anyway.
  return filter;
}

void TDivertThread::OpenHandle() {
  WINDIVERT_LAYER layer = WINDIVERT_LAYER_NETWORK;
  INT16 priority = 0;
  UINT64 flags = 0;
  GetParams(layer, priority, flags);
  const std::string filter = GetFilter();
  // NO_INSTALL is added to the flags GetParams chose, so the open fails instead of installing the
  // driver.
  const HANDLE handle = WinDivertOpen(filter.c_str(), layer, priority, flags | WINDIVERT_FLAG_NO_INSTALL);
  if (handle == INVALID_HANDLE_VALUE) RaiseLastDivertError("WinDivertOpen");
  FWinDivert = handle;
}

void TDivertThread::TerminatedSet() {
  TWaitableThread::TerminatedSet();
  // exchange returns the previous value, so only the first call reaches the shutdown.
  if (FTerminateHandled.exchange(true)) return;
  if (FWinDivert != INVALID_HANDLE_VALUE && CanShutdown()) WinDivertShutdown(FWinDivert, WINDIVERT_SHUTDOWN_RECV);
}

} // namespace Core
