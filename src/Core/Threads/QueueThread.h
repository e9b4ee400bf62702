#pragma once

// Unit Core.Threads: base of the receive and re-inject threads. Both decide at creation
// whether the engine runs in sniff mode (nothing configured that holds packets: the
// receive handle only copies traffic, the re-inject thread idles) or shaping mode, and
// keep that mode for their lifetime; the service replaces them when the stored settings
// call for the other mode (SniffModeChanged, asked every second).
//
// FNewPacket is the process-wide event "QuillonNewPacketAdded": the receive thread sets
// it after each batch it queued, the re-inject thread waits on it.

#include "Common/Types/Event.h"
#include "Core/Threads/DivertThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Core {

class TDatabase;
class TLogger;
class TProcessDictionary;

inline constexpr const char* NewPacketEventName = "QuillonNewPacketAdded";

class TQueueThread : public TDivertThread {
public:
  // A receive or send failure is logged this many times per thread object at most.
  static constexpr std::uint32_t MaxLoggedErrors = 10;

  ~TQueueThread() noexcept(false) override;

  // True when neither a process row has a control type or priority other than 0 nor the
  // device-wide row a control type other than 0. Takes the Database lock; raises on
  // database errors.
  static bool ReadSniffMode(TDatabase& Database);

  // The mode this thread was created in.
  bool SniffMode() const { return FSniffMode; }
  // ReadSniffMode differs from SniffMode. Timer thread, every second.
  bool SniffModeChanged();
  // Receive or send errors logged so far (at most MaxLoggedErrors).
  std::uint32_t ErrorCount() const { return FErrorCount.load(std::memory_order_relaxed); }

protected:
  // Reads the mode and opens FNewPacket; the most derived constructor then opens the
  // handle (its flags depend on the mode) and starts the thread. The collaborators are
  // not owned and must outlive the thread.
  TQueueThread(TProcessDictionary& ProcessDictionary, TSettings& Settings, TDatabase& Database, TLogger& Logger);

  // Logs Text as an error unless MaxLoggedErrors have been logged already. This thread.
  void LogLimitedError(const std::string& Text);

  TProcessDictionary& FProcessDictionary;
  TDatabase& FDatabase;
  TLogger& FLogger;
  const bool FSniffMode;
  std::shared_ptr<Common::TEvent> FNewPacket; // auto-reset, shared by name
  // Written by the thread only; atomic so that tests and the owner may read it.
  std::atomic<std::uint32_t> FErrorCount{0};
};

} // namespace Core
