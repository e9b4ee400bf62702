#include "Core/Logger.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"

#include "Common/Exceptions.h"
#include "Platform/EventLog.h"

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

TLogger::TLogger(TDatabase& Database, TExitAction ExitAction)
    : FDatabase(Database), FExitAction(ExitAction ? std::move(ExitAction) : TExitAction(&EndProcess)) {}

TLogger::~TLogger() noexcept(false) {
  try {
    Flush();
  } catch (...) {
    Platform::WriteEventLog(Platform::TEventLogType::Error, Platform::EVENT_SHUTDOWN_ERROR,
                            "Unexpected shutdown error occurred. Error message: " +
                                ExceptionMessage(std::current_exception()));
  }
}

void TLogger::LogMessage(const std::string& Text, TMessageType Type) {
  auto item = std::make_unique<TLogItem>(Text, Type);
  {
    std::lock_guard lock(FItems);
    FItems.Enqueue(std::move(item));
    if (Type == TMessageType::mtFatal) ++FFatalCount;
  }
  // Outside the queue lock: a flush may hold that lock for as long as the database is busy.
  if (Type == TMessageType::mtFatal) Platform::WriteEventLog(Platform::TEventLogType::Error, 0, Text);
}

int TLogger::Count() {
  std::lock_guard lock(FItems);
  return FItems.Count();
}

void TLogger::Flush() {
  bool endProcess = false;
  std::exception_ptr failure;
  {
    std::lock_guard lock(FItems);
    if (FItems.Count() == 0) return;
    // Decided before writing: a fatal message ends the process even when the database
    // cannot take it (its text is in the system event log already).
    endProcess = FFatalCount > 0;
    try {
      WriteQueued();
    } catch (...) {
      if (!endProcess) throw;
      failure = std::current_exception();
    }
  }
  if (!endProcess) return;
  if (failure)
    Platform::WriteEventLog(Platform::TEventLogType::Error, 0,
                            "Cannot store the event log: " + ExceptionMessage(failure));
  Platform::WriteEventLog(Platform::TEventLogType::Error, 0, SInternalError);
  FExitAction(FatalExitCode);
  if (failure) std::rethrow_exception(failure);
}

void TLogger::WriteQueued() {
  Cross::TSQLiteLock dbLock(FDatabase);
  const auto writeRow = [this](const std::string& text, Cross::TDateTime time, TMessageType type) {
    FDatabase.SetParamAsString(1, text);
    FDatabase.SetParamAsDateTime(2, time);
    FDatabase.SetParamAsInt(3, static_cast<int>(type));
    FDatabase.Exec();
  };
  Cross::TSQLiteTransaction transaction(FDatabase);
  Cross::TSQLiteQuery query(FDatabase, SQL::InsertEvent);
  while (FItems.Count() > 0) {
    const std::unique_ptr<TLogItem> item = FItems.Dequeue();
    if (item->MessageType() == TMessageType::mtFatal) {
      --FFatalCount;
      writeRow(item->MessageText(), item->MessageTime(), TMessageType::mtError);
      // The note follows each fatal message only; messages queued behind it in the
      // same flush are stored as they are, and the process ends after this flush.
      writeRow(SInternalError, Cross::Now(), TMessageType::mtError);
    } else {
      writeRow(item->MessageText(), item->MessageTime(), item->MessageType());
    }
  }
  query.Free();
  transaction.Commit();
}

} // namespace Core
