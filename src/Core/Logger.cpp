#include "Core/Logger.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"

#include "Common/Exceptions.h"
#include "Platform/EventLog.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>

namespace Core {

namespace {

std::string ExceptionMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void EndProcess(int ExitCode) { std::_Exit(ExitCode); }

} // namespace

std::string TFormatArg::AsSigned() const {
  if (FIsUnsigned) return std::to_string(FUnsigned);
  return std::to_string(FSigned);
}

std::string TFormatArg::AsUnsigned() const {
  if (FIsUnsigned || FSigned >= 0) return std::to_string(FUnsigned);
  if (FSigned >= std::numeric_limits<std::int32_t>::min())
    return std::to_string(static_cast<std::uint32_t>(FSigned));
  return std::to_string(FUnsigned);
}

std::string FormatText(const std::string& Format, std::span<const TFormatArg> Args) {
  const auto invalid = [&] {
    return Common::EConvertError("Format '" + Format + "' invalid or incompatible with argument");
  };
  std::string result;
  result.reserve(Format.size() + 16);
  auto arg = Args.begin();
  for (size_t i = 0; i < Format.size(); ++i) {
    const char c = Format[i];
    if (c != '%') {
      result += c;
      continue;
    }
    if (++i == Format.size()) throw invalid();
    const char conversion = Format[i];
    if (conversion == '%') {
      result += '%';
      continue;
    }
    if (arg == Args.end()) throw invalid();
    switch (conversion) {
    case 's':
      if (!arg->IsText()) throw invalid();
      result += arg->Text();
      break;
    case 'd':
      if (arg->IsText()) throw invalid();
      result += arg->AsSigned();
      break;
    case 'u':
      if (arg->IsText()) throw invalid();
      result += arg->AsUnsigned();
      break;
    default:
      throw invalid();
    }
    ++arg;
  }
  return result;
}

TLogger::TLogger(TDatabase& Database, TExitAction ExitAction, int MaxQueued)
    : FDatabase(Database), FExitAction(ExitAction ? std::move(ExitAction) : TExitAction(&EndProcess)),
      FMaxQueued(MaxQueued > 0 ? MaxQueued : 1) {}

TLogger::~TLogger() noexcept(false) {
  try {
    Flush();
  } catch (...) {
    Platform::WriteEventLog(Platform::TEventLogType::Error, Platform::EVENT_SHUTDOWN_ERROR,
                            "Unexpected shutdown error occurred. Error message: " +
                                ExceptionMessage(std::current_exception()));
  }
  // Still queued: the database could not be written up to the end. The texts are lost
  // with the process; their number at least goes to the system log.
  std::lock_guard lock(FItems);
  if (FItems.Count() > 0 || FDropped > 0)
    Platform::WriteEventLog(Platform::TEventLogType::Warning, 0,
                            std::to_string(static_cast<unsigned>(FItems.Count()) + FDropped) +
                                " events were not stored: the database could not be written");
}

void TLogger::LogMessage(const std::string& Text, TMessageType Type) {
  auto item = std::make_unique<TLogItem>(Text, Type);
  {
    std::lock_guard lock(FItems);
    FItems.Enqueue(std::move(item));
    if (Type == TMessageType::mtFatal) ++FFatalCount;
    // Only grows past the bound while the database cannot be written: the oldest go
    // first. A dropped fatal message still ends the process at the next flush.
    while (FItems.Count() > FMaxQueued) {
      const std::unique_ptr<TLogItem> oldest = FItems.Dequeue();
      if (FDropped++ == 0) FDroppedSince = oldest->MessageTime();
    }
  }
  // Outside the queue lock: a flush may hold that lock for as long as the database is busy.
  if (Type == TMessageType::mtFatal) Platform::WriteEventLog(Platform::TEventLogType::Error, 0, Text);
}

int TLogger::Count() {
  std::lock_guard lock(FItems);
  return FItems.Count();
}

unsigned TLogger::Dropped() {
  std::lock_guard lock(FItems);
  return FDropped;
}

void TLogger::Flush() {
  bool endProcess = false;
  std::exception_ptr failure;
  {
    std::lock_guard lock(FItems);
    if (FItems.Count() == 0 && FDropped == 0) return;
    // Decided before writing: a fatal message ends the process even when the database
    // cannot take it (its text is in the system event log already).
    endProcess = FFatalCount > 0;
    std::vector<std::unique_ptr<TLogItem>> batch;
    batch.reserve(static_cast<size_t>(FItems.Count()));
    while (FItems.Count() > 0) batch.push_back(FItems.Dequeue());
    size_t written = 0;
    try {
      WriteBatch(batch, written);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      FDropped = 0;
      FDatabase.Outage().WriteSucceeded();
    } else {
      // Nothing is stored on a failure. The database cannot be written: everything goes
      // back for the next flush. The rows themselves failed: the items up to the
      // failing one are lost, as they would be had they been written one by one.
      const bool storage = TDBOutage::IsStorageFailure(failure);
      const size_t keepFrom = storage ? 0 : std::min(written + 1, batch.size());
      // Nothing else was queued meanwhile: producers wait for the queue lock.
      for (size_t i = keepFrom; i < batch.size(); ++i) FItems.Enqueue(std::move(batch[i]));
      if (storage) {
        FDatabase.Outage().WriteFailed(ExceptionMessage(failure));
      }
    }
    if (endProcess) FFatalCount = 0;
  }
  if (!endProcess) {
    if (failure && !TDBOutage::IsStorageFailure(failure)) std::rethrow_exception(failure);
    return;
  }
  if (failure)
    Platform::WriteEventLog(Platform::TEventLogType::Error, 0,
                            "Cannot store the event log: " + ExceptionMessage(failure));
  Platform::WriteEventLog(Platform::TEventLogType::Error, 0, SInternalError);
  FExitAction(FatalExitCode);
  if (failure) std::rethrow_exception(failure);
}

void TLogger::WriteBatch(const std::vector<std::unique_ptr<TLogItem>>& Batch, size_t& Written) {
  Written = 0;
  Cross::TSQLiteLock dbLock(FDatabase);
  const auto writeRow = [this](const std::string& text, Cross::TDateTime time, TMessageType type) {
    FDatabase.SetParamAsString(1, text);
    FDatabase.SetParamAsDateTime(2, time);
    FDatabase.SetParamAsInt(3, static_cast<int>(type));
    FDatabase.Exec();
  };
  Cross::TSQLiteTransaction transaction(FDatabase);
  Cross::TSQLiteQuery query(FDatabase, SQL::InsertEvent);
  // The dropped messages were the oldest: their count goes first.
  if (FDropped > 0) writeRow(FormatText(SEventsDropped, FDropped), FDroppedSince, TMessageType::mtWarning);
  for (const std::unique_ptr<TLogItem>& item : Batch) {
    if (item->MessageType() == TMessageType::mtFatal) {
      writeRow(item->MessageText(), item->MessageTime(), TMessageType::mtError);
      // The note follows each fatal message only; messages queued behind it in the
      // same flush are stored as they are, and the process ends after this flush.
      writeRow(SInternalError, Cross::Now(), TMessageType::mtError);
    } else {
      writeRow(item->MessageText(), item->MessageTime(), item->MessageType());
    }
    ++Written;
  }
  query.Free();
  transaction.Commit();
}

} // namespace Core
