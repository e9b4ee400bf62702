#include "Core/DB.h"

#include "Core/DBStatements.h"

#include "Common/Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Core {

namespace {

constexpr mode_t DataDirMode = 0700;
constexpr mode_t DataFileMode = 0600;

// Narrows a file that group or others may read down to mode. A file that is not ours is
// left as it is.
void Narrow(const std::filesystem::path& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0777 & ~mode) == 0) return;
  if (st.st_uid != ::geteuid()) return;
  ::chmod(path.c_str(), (st.st_mode & 0777) & mode);
}

// Runs before the base class opens the file, so the folder exists by then, and the file
// exists with mode 0600: SQLite creates its files 0644 and gives the -wal and -shm
// files the mode of the database file.
std::string PrepareFile(const std::filesystem::path& dataDir) {
  std::error_code ec;
  // Only a folder made here is narrowed: --data-dir may name a folder that others share
  // (systemd's StateDirectoryMode keeps the default one at 0700 anyway).
  const bool created = std::filesystem::create_directories(dataDir, ec);
  if (ec) throw Common::EOSError("Cannot create the data folder " + dataDir.string(), ec.value());
  if (created && ::chmod(dataDir.c_str(), DataDirMode) != 0)
    throw Common::EOSError("Cannot protect the data folder " + dataDir.string(), errno);
  const std::filesystem::path file = dataDir / TDatabase::DatabaseFileName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, DataFileMode);
  if (fd < 0) {
    const int error = errno;
    throw Common::EOSError("Cannot open the database file " + file.string(), error);
  }
  ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) Narrow(file.string() + suffix, DataFileMode);
  return file.string();
}

bool IsDamage(const Cross::ESQLiteException& e) {
  const int code = e.ErrorCode() & 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Cross::ESQLiteException Damaged(const std::string& fileName, const std::string& detail, int code) {
  return Cross::ESQLiteException("The database file " + fileName + " is damaged (" + detail +
                                     "). Stop the service, move the file aside together with its -wal and -shm "
                                     "files (or put back a backup), then start the service again: a new, empty "
                                     "database is created when there is none.",
                                 code);
}

} // namespace

TDatabase::TDatabase(const std::filesystem::path& dataDir, TUpgradeHook upgradeHook)
    : TSQLiteDBEx(PrepareFile(dataDir)), FDataDir(dataDir), FUpgradeHook(std::move(upgradeHook)),
      FOutage(FileName()) {
  // The base constructor ran TSQLiteDB's AfterOpen; ours runs now that the object is whole.
  AfterOpen();
  SetNullEmptyStrings(true);
}

void TDatabase::AfterOpen() {
  Cross::TSQLiteLock lock(*this);
  SetNullEmptyStrings(true);
  SetNullZeroDateTime(true);
  SetBusyTimeout(SQL::BusyTimeoutMs);
  // Keep the write-ahead log and its index when the connection closes: a restart on a
  // full disk then finds them instead of having to create them, and the log's size stays
  // reserved for the next run's writes.
  int persist = 1;
  sqlite3_file_control(Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  try {
    CheckFile();
    ExecSQL(SQL::PragmaTempStore);
    ExecSQL(SQL::PragmaForeignKeys);
    ExecSQL(SQL::PragmaJournalMode);
    ExecSQL(SQL::PragmaSynchronous);

    ExecSQL(SQL::CreateEvent);
    ExecSQL(SQL::CreateConfig);
    ExecSQL(SQL::CreateProcess);
    ExecSQL(SQL::CreateUsage);
    Upgrade();
  } catch (const Cross::ESQLiteException& e) {
    if (!IsDamage(e)) throw;
    throw Damaged(FileName(), e.what(), e.ErrorCode());
  }
}

void TDatabase::CheckFile() {
  // Read before anything is written: a file of a newer version stays as that version
  // left it (even its journal mode).
  const int version = GetVersion();
  if (version > SQL::CurrentVersion)
    throw Cross::ESQLiteException("The database file " + FileName() +
                                  " was created by a newer version of Quillon (database version " +
                                  std::to_string(version) + "; this version knows up to " +
                                  std::to_string(SQL::CurrentVersion) +
                                  ") and is left unchanged. Install the newer version again, or move the file "
                                  "aside to start with a new, empty database.");
  // No version of Quillon writes a negative one: the file was changed by something else,
  // and the upgrade steps would add tables to it and then fail on it.
  if (version < 0)
    throw Cross::ESQLiteException("The database file " + FileName() + " has the database version " +
                                  std::to_string(version) + ", which no version of Quillon writes (this version knows 0 to " +
                                  std::to_string(SQL::CurrentVersion) +
                                  "), and is left unchanged. Put back a backup, or move the file aside to start with "
                                  "a new, empty database.");
  // A damaged page found now fails the start with a clear message, instead of the engine
  // failing later at the first flush that touches it.
  FetchTable("PRAGMA quick_check(1)");
  const std::string result = GetResultSet(1);
  CloseTable();
  if (result != "ok") throw Damaged(FileName(), result, SQLITE_CORRUPT);
}

void TDatabase::Upgrade() {
  // One transaction per step, holding the step and its version: a step whose version was
  // not stored was not applied either, and the next start runs it again from there.
  static constexpr const char* kSteps[SQL::CurrentVersion] = {SQL::UpgradeFrom0, SQL::UpgradeFrom1,
                                                              SQL::UpgradeFrom2, SQL::UpgradeFrom3};
  for (int from = 0; from < SQL::CurrentVersion; ++from) {
    if (GetVersion() != from) continue;
    Cross::TSQLiteTransaction transaction(*this);
    ExecSQL(kSteps[from]);
    if (FUpgradeHook) FUpgradeHook(from);
    SetVersion(from + 1);
    transaction.Commit();
  }
}

} // namespace Core
