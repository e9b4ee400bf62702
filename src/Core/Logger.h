#pragma once

// The service's event log (unit Core.Logger): any thread queues messages, the Timer thread
// writes them into the EVENT table once a second. The engine's single instance, Logger,
// is owned by TMainClass.
//
// Threads and locks. LogMessage and its variants run on any thread and take only the
// queue's lock. Flush runs on the Timer thread (and at destruction) and holds the queue's
// lock while it writes, then the Database lock inside it: producers wait for a running
// flush, they never touch the database themselves. Lock order: the queue, then Database.
// So nothing may log while it holds the Database lock.
//
// Fatal messages. A fatal message is stored as an error followed by the note row
// "Internal error: service will be restarted", and the flush that stores it ends the
// process (exit code 3) once its rows are committed. The fatal text also goes to the
// system event log when it is logged, so it survives a database that cannot be written;
// a flush that fails while a fatal message is queued still ends the process.
//
// A database that cannot be written (a full disk, a failing one, a lock held outside) is
// not fatal: the flush keeps every message queued, tells the system log once (TDBOutage)
// and tries again a second later. The queue is bounded: past MaxQueued messages the
// oldest are dropped, and the first flush that succeeds stores one warning saying how
// many, before the messages that were kept.

#include "Common/Types/LockableContainers.h"
#include "Cross/SQLite/DateTime.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Core {

class TDatabase;

// Stored in EVENT.MESSAGE_TYPE as its number; mtFatal is stored as mtError.
enum class TMessageType : std::uint8_t { mtError = 0, mtWarning = 1, mtInformation = 2, mtFatal = 3 };

// The note stored (as an error) right after every fatal message.
inline constexpr const char* SInternalError = "Internal error: service will be restarted";
// Stored (as a warning) in place of the messages dropped while the database could not be
// written; %u is their number.
inline constexpr const char* SEventsDropped = "%u older events were dropped while the database could not be written";

// One queued message: its text, the local date and time when it was created, its type.
class TLogItem {
public:
  TLogItem(std::string MessageText, TMessageType MessageType)
      : FMessageText(std::move(MessageText)), FMessageTime(Cross::Now()), FMessageType(MessageType) {}

  const std::string& MessageText() const { return FMessageText; }
  Cross::TDateTime MessageTime() const { return FMessageTime; }
  TMessageType MessageType() const { return FMessageType; }

private:
  std::string FMessageText;
  Cross::TDateTime FMessageTime;
  TMessageType FMessageType;
};

// One argument of the *Fmt methods: a text for %s, an integer for %d and %u.
class TFormatArg {
public:
  TFormatArg(const std::string& Value) : FText(Value), FIsText(true) {}
  TFormatArg(const char* Value) : FText(Value ? Value : ""), FIsText(true) {}
  template <std::signed_integral T>
  TFormatArg(T Value) : FSigned(Value), FUnsigned(static_cast<std::uint64_t>(Value)) {}
  template <std::unsigned_integral T>
  TFormatArg(T Value)
      : FSigned(static_cast<std::int64_t>(Value)), FUnsigned(Value), FIsUnsigned(true) {}

  bool IsText() const { return FIsText; }
  const std::string& Text() const { return FText; }
  // %d of an unsigned value above INT64_MAX prints it unsigned rather than negative.
  std::string AsSigned() const;
  // %u of a negative value prints its 32-bit two's complement when it fits 32 bits (as
  // the platform's format function does with an int), else its 64-bit one.
  std::string AsUnsigned() const;

private:
  std::string FText;
  std::int64_t FSigned = 0;
  std::uint64_t FUnsigned = 0;
  bool FIsText = false;
  bool FIsUnsigned = false;
};

// Replaces %s, %d, %u (and %% by %) with Args in order. A missing argument, one of the
// wrong kind (a text for %d, a number for %s) or another conversion raises
// Common::EConvertError "Format '<Format>' invalid or incompatible with argument".
std::string FormatText(const std::string& Format, std::span<const TFormatArg> Args);

template <class... TArgs>
  requires(std::constructible_from<TFormatArg, const TArgs&> && ...)
std::string FormatText(const std::string& Format, const TArgs&... Args) {
  const std::array<TFormatArg, sizeof...(TArgs)> args{TFormatArg(Args)...};
  return FormatText(Format, std::span<const TFormatArg>(args));
}

class TLogger {
public:
  // Ends the process; called with the exit code after a flush that stored a fatal
  // message, on the flushing thread with no lock held. Tests pass one that records the
  // call and returns.
  using TExitAction = std::function<void(int ExitCode)>;

  using TLoggerItemList = Common::TLockableObjectQueue<TLogItem>;

  static constexpr int FatalExitCode = 3;
  // Messages kept while the database cannot be written (a few MB at most).
  static constexpr int DefaultMaxQueued = 20'000;

  // Database is not owned and must outlive the logger. An empty ExitAction ends the
  // process with std::_Exit (no orderly stop: the engine's threads may be what failed).
  explicit TLogger(TDatabase& Database, TExitAction ExitAction = {}, int MaxQueued = DefaultMaxQueued);
  // Flushes what is queued. A failed flush cannot be raised from here: it goes to the
  // system event log as a shutdown error (call Flush first to see it).
  ~TLogger() noexcept(false);

  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  // Any thread: queues Text with the current local time.
  void LogMessage(const std::string& Text, TMessageType Type);
  void LogError(const std::string& Text) { LogMessage(Text, TMessageType::mtError); }
  void LogWarning(const std::string& Text) { LogMessage(Text, TMessageType::mtWarning); }
  void LogInfo(const std::string& Text) { LogMessage(Text, TMessageType::mtInformation); }
  void LogFatal(const std::string& Text) { LogMessage(Text, TMessageType::mtFatal); }

  template <class... TArgs>
  void LogErrorFmt(const std::string& Format, const TArgs&... Args) {
    LogError(FormatText(Format, Args...));
  }
  template <class... TArgs>
  void LogWarningFmt(const std::string& Format, const TArgs&... Args) {
    LogWarning(FormatText(Format, Args...));
  }
  template <class... TArgs>
  void LogInfoFmt(const std::string& Format, const TArgs&... Args) {
    LogInfo(FormatText(Format, Args...));
  }
  template <class... TArgs>
  void LogFatalFmt(const std::string& Format, const TArgs&... Args) {
    LogFatal(FormatText(Format, Args...));
  }

  // The Timer's fatal handler (TTimer::SetOnFatal): logs Text as a fatal message, so the
  // next flush stores it and ends the process.
  void Fatal(const std::string& Text) { LogFatal(Text); }

  // Timer thread, every second: writes everything queued into EVENT in one transaction,
  // oldest first. An empty queue takes no Database lock. A write that fails because the
  // database cannot be written (TDBOutage::IsStorageFailure) rolls back and keeps every
  // message queued for the next flush, raising nothing. Any other failed write rolls back
  // and raises to the caller; the items up to the failing one are lost, later ones stay
  // queued. Ends the process through the exit action when a fatal message was queued,
  // after the commit (or after the failure, which then goes to the system event log; if
  // the exit action returns, the failure is raised).
  void Flush();

  // Any thread: number of queued messages, and of those dropped since the last flush
  // that stored anything.
  int Count();
  unsigned Dropped();

private:
  // Writes the batch (taken out of the queue by the caller, which holds the queue lock)
  // in one transaction. On a failure, Written is the number of items that were
  // executed before the failing one.
  void WriteBatch(const std::vector<std::unique_ptr<TLogItem>>& Batch, size_t& Written);

  TDatabase& FDatabase;
  const TExitAction FExitAction;
  const int FMaxQueued;
  TLoggerItemList FItems;
  int FFatalCount = 0;               // fatal items logged and not yet flushed; guarded by FItems' lock
  unsigned FDropped = 0;             // dropped by the bound; guarded by FItems' lock
  Cross::TDateTime FDroppedSince = 0; // log time of the first dropped item; guarded likewise
};

} // namespace Core
