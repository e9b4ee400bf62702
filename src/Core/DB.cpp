#include "Core/DB.h"

#include "Core/DBStatements.h"

#include "Common/Exceptions.h"

#include <system_error>

namespace Core {

namespace {

// Runs before the base class opens the file, so the folder exists by then.
std::string PrepareFile(const std::filesystem::path& dataDir) {
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (ec) throw Common::EOSError("Cannot create the data folder " + dataDir.string(), ec.value());
  return (dataDir / TDatabase::DatabaseFileName).string();
}

} // namespace

TDatabase::TDatabase(const std::filesystem::path& dataDir)
    : TSQLiteDBEx(PrepareFile(dataDir)), FDataDir(dataDir) {
  // The base constructor ran TSQLiteDB's AfterOpen; ours runs now that the object is whole.
  AfterOpen();
  SetNullEmptyStrings(true);
}

void TDatabase::AfterOpen() {
  Cross::TSQLiteLock lock(*this);
  SetNullEmptyStrings(true);
  SetNullZeroDateTime(true);
  SetBusyTimeout(SQL::BusyTimeoutMs);

  ExecSQL(SQL::PragmaTempStore);
  ExecSQL(SQL::PragmaForeignKeys);
  ExecSQL(SQL::PragmaJournalMode);
  ExecSQL(SQL::PragmaSynchronous);

  ExecSQL(SQL::CreateEvent);
  ExecSQL(SQL::CreateConfig);
  ExecSQL(SQL::CreateProcess);
  ExecSQL(SQL::CreateUsage);

  // One step per version, each committed on its own: a failed step leaves the version of
  // the last completed one, and the next start retries from there. A file newer than this
  // program (version above 4) is left alone.
  static constexpr const char* kSteps[SQL::CurrentVersion] = {SQL::UpgradeFrom0, SQL::UpgradeFrom1,
                                                              SQL::UpgradeFrom2, SQL::UpgradeFrom3};
  for (int from = 0; from < SQL::CurrentVersion; ++from) {
    if (GetVersion() != from) continue;
    ExecSQL(kSteps[from]);
    SetVersion(from + 1);
  }
}

} // namespace Core
