#pragma once

// The service's one database (unit Core.DB): the file "Quillon.DB" in the data folder,
// opened in write-ahead-log mode, with its tables created and older files upgraded step by
// step to the current user_version when it opens. The engine's single instance, Database,
// is created first and freed last by TMainClass; every user holds Lock around every use.
// The statements run against it live in Core/DBStatements.h.
//
// The file holds the access password's hash and every program's history: the data folder
// is kept at mode 0700 and the file (with its -wal and -shm companions) at 0600. The
// write-ahead log and its index are kept beside the file between runs, so a restart on a
// full disk still opens the file; writes that fail for lack of space are ridden out by the
// event log and the usage queue (Outage()).

#include "Core/DBOutage.h"
#include "Cross/SQLite/SQLiteDB.h"

#include <filesystem>
#include <functional>

namespace Core {

class TDatabase : public Cross::TSQLiteDBEx {
public:
  static constexpr const char* DatabaseFileName = "Quillon.DB";

  // Called inside each upgrade step's transaction, after the step and before the new
  // version is stored, with the version the step starts from. Tests raise or end the
  // process here to show that a step and its version are stored together or not at all.
  using TUpgradeHook = std::function<void(int FromVersion)>;

  // Creates dataDir and its missing parents, opens dataDir/Quillon.DB, configures the
  // connection and brings the schema up to date. Raises Common::EOSError when the folder
  // or the file cannot be created and Cross::ESQLiteException when opening or upgrading
  // fails: a damaged file and a file of a newer version (user_version above the current
  // one, which is then left unwritten) with a message naming the file and what to do.
  // Each upgrade step commits together with its version.
  explicit TDatabase(const std::filesystem::path& dataDir, TUpgradeHook upgradeHook = {});

  const std::filesystem::path& DataDir() const { return FDataDir; }

  // Whether writes currently fail for lack of space or a failing disk (see DBOutage.h).
  TDBOutage& Outage() { return FOutage; }

protected:
  void AfterOpen() override;

private:
  // The steps of AfterOpen; a damaged file's errors are turned into one clear message.
  void CheckFile();
  void Upgrade();

  std::filesystem::path FDataDir;
  TUpgradeHook FUpgradeHook;
  TDBOutage FOutage;
};

} // namespace Core
