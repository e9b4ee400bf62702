#pragma once

// The service's one database (unit Core.DB): the file "Quillon.DB" in the data folder,
// opened in write-ahead-log mode, with its tables created and older files upgraded step by
// step to the current user_version when it opens. The engine's single instance, Database,
// is created first and freed last by TMainClass; every user holds Lock around every use.
// The statements run against it live in Core/DBStatements.h.

#include "Cross/SQLite/SQLiteDB.h"

#include <filesystem>

namespace Core {

class TDatabase : public Cross::TSQLiteDBEx {
public:
  static constexpr const char* DatabaseFileName = "Quillon.DB";

  // Creates dataDir and its missing parents, opens dataDir/Quillon.DB, configures the
  // connection and brings the schema up to date. Raises Common::EOSError when the folder
  // cannot be created and Cross::ESQLiteException when opening or upgrading fails; a
  // failed upgrade step leaves user_version at the last step completed.
  explicit TDatabase(const std::filesystem::path& dataDir);

  const std::filesystem::path& DataDir() const { return FDataDir; }

protected:
  void AfterOpen() override;

private:
  std::filesystem::path FDataDir;
};

} // namespace Core
