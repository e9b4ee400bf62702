#pragma once

// Unit Core.Threads: base of the three packet threads. Each owns one diversion handle,
// opened before the thread runs and closed after it has ended.
//
// Construction. A base constructor cannot reach the derived class's GetParams and
// GetFilter, so the most derived constructor calls OpenHandle() (which raises when the
// handle cannot be opened, leaving no thread behind) and then Start(). Its destructor
// calls TerminateAndWait() first, before its own members go.
//
// Termination. Terminate sets the shutdown event and, when CanShutdown, shuts the
// handle's receive side down, so a receive blocked in the thread returns at once
// (ERROR_NO_DATA from then on).

#include "Common/Types/WaitableThread.h"
#include "Platform/Divert/Divert.h"

#include <atomic>
#include <string>

namespace Core {

class TSettings;

class TDivertThread : public Common::TWaitableThread {
public:
  ~TDivertThread() noexcept(false) override;

  // Layer, priority and flags of the handle (NO_INSTALL is added when opening).
  virtual void GetParams(Platform::Divert::WINDIVERT_LAYER& Layer, Platform::Divert::INT16& Priority,
                         Platform::Divert::UINT64& Flags) const = 0;
  // Whether terminating the thread also shuts the handle's receive side down.
  virtual bool CanShutdown() const { return true; }
  // The base filter: "!loopback && (tcp || udp)", plus, with the LAN filter switch on,
  // " && (remoteAddr < lo || remoteAddr > hi)" for every range of the filter list in list
  // order. Built under the Settings lock.
  virtual std::string GetFilter() const;

  Platform::Divert::HANDLE WinDivert() const { return FWinDivert; }

protected:
  // Settings is not owned and must outlive the thread.
  explicit TDivertThread(TSettings& Settings);

  // Opens the handle with GetParams and GetFilter of the most derived class; raises
  // Platform::Divert::EDivertError with the system's reason on failure.
  void OpenHandle();

  void TerminatedSet() override;

  TSettings& FSettings;
  Platform::Divert::HANDLE FWinDivert = Platform::Divert::INVALID_HANDLE_VALUE; // set once, before Start

private:
  // The receive side is shut down by the first Terminate only; the base destructors
  // terminate again, when CanShutdown no longer reaches the derived answer.
  std::atomic<bool> FTerminateHandled{false};
};

} // namespace Core
