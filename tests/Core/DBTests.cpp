/*
 * Tests the service database on real SQLite files in a temporary folder. A fresh folder gets the
 * full version-4 schema and connection settings, and files of versions 0 to 3 are upgraded step by
 * step with their rows kept. Newer, negative, damaged and half-upgraded files are handled, and the
 * folder and files are owner-only. The second part prepares every catalogue statement and runs the
 * main ones against that schema. All queries go through a TSQLiteLock taken on the TDatabase;
 * helpers build old files, snapshot schemas and flatten rows to text.
 */
#include "Core/DB.h"
#include "Core/DBStatements.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <functional>
#include <map>

using namespace Core;
using Cross::ESQLiteException;
using Cross::TSQLiteDB;
using Cross::TSQLiteLock;
using Cross::TSQLiteQuery;

namespace {

// Columns of every table as "name type notnull default pk", plus the user_version: two
// files with equal snapshots have the same schema.
std::map<std::string, std::vector<std::string>> SchemaOf(TSQLiteDB& db) {
  // The table list is read and its query freed first, then each table's column query is opened in
  // turn on the same connection.
  std::vector<std::string> tables;
  db.OpenQuery("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  while (db.Next()) tables.push_back(db.GetFieldAsString(0));
  db.FreeQuery();
  std::map<std::string, std::vector<std::string>> schema;
  for (const std::string& table : tables) {
    db.OpenQuery("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
    db.SetParamAsString(1, table);
    while (db.Next())
      schema[table].push_back(db.GetFieldAsString(0) + " " + db.GetFieldAsString(1) + " " +
                              db.GetFieldAsString(2) + " " + db.GetFieldAsString(3) + " " +
                              db.GetFieldAsString(4));
    db.FreeQuery();
  }
  return schema;
}

std::string Value(TSQLiteDB& db, const std::string& sql) {
  db.FetchTable(sql);
  std::string value = db.GetResultSet(1);
  db.CloseTable();
  return value;
}

// All rows of a query as "a|b|c" lines, NULL spelled out (the upgrades must keep NULLs).
std::vector<std::string> Rows(TSQLiteDB& db, const std::string& sql) {
  std::vector<std::string> rows;
  TSQLiteQuery query(db, sql);
  while (db.Next()) {
    std::string row;
    // The column count is taken from the open query, so any SELECT can be flattened; fields are
    // joined with '|' and there is no separator before the first.
    for (int i = 0; i < int(db.Columns().size()); ++i)
      row += (i ? "|" : "") + (db.GetFieldIsNull(i) ? std::string("NULL") : db.GetFieldAsString(i));
    rows.push_back(row);
  }
  query.Free();
  return rows;
}

// Builds a file as a release of the given schema version wrote it: the version-0 tables
// (written here independently of the service's statements), then each later step, then
// rows in every table that version had.
void MakeOldFile(const std::filesystem::path& dir, int version) {
  std::filesystem::create_directories(dir);
  TSQLiteDB db((dir / "Quillon.DB").string());
  db.ExecSQL("CREATE TABLE IF NOT EXISTS EVENT (ID INTEGER PRIMARY KEY NOT NULL, MESSAGE_TEXT TEXT NOT "
             "NULL, MESSAGE_TIME TIMESTAMP NOT NULL, MESSAGE_TYPE INTEGER NOT NULL)");
  db.ExecSQL("CREATE TABLE IF NOT EXISTS CONFIG (PARAM_NAME TEXT NOT NULL PRIMARY KEY, PARAM_VALUE "
             "VARIANT)");
  db.ExecSQL("CREATE TABLE IF NOT EXISTS PROCESS (ID INTEGER PRIMARY KEY NOT NULL, FILE_NAME TEXT "
             "UNIQUE NOT NULL, FILE_DESC TEXT, FLAGS INTEGER NOT NULL DEFAULT 0, PRIORITY INTEGER NOT "
             "NULL DEFAULT 0, CTRL_TYPE INTEGER NOT NULL DEFAULT 0, RECV_LIMIT INTEGER NOT NULL DEFAULT "
             "0, SEND_LIMIT INTEGER NOT NULL DEFAULT 0, RECV_DELAY INTEGER NOT NULL DEFAULT 0, "
             "SEND_DELAY INTEGER NOT NULL DEFAULT 0)");
  db.ExecSQL("CREATE TABLE IF NOT EXISTS USAGE (DATE DATE NOT NULL, HOUR NOT NULL, PROCESS_ID INTEGER "
             "NOT NULL, RECV_BYTES BIGINT NOT NULL DEFAULT 0, SEND_BYTES BIGINT NOT NULL DEFAULT 0, "
             "CHECK(HOUR BETWEEN 0 AND 23), PRIMARY KEY(DATE, HOUR, PROCESS_ID), FOREIGN "
             "KEY(PROCESS_ID) REFERENCES PROCESS(ID) ON UPDATE CASCADE ON DELETE CASCADE)");
  // Later steps are applied in order up to the requested version. For example, version 2 adds
  // PINNED and creates AUTOBLOCK but has no SKIPPED.
  if (version >= 1)
    db.ExecSQL("ALTER TABLE PROCESS ADD COLUMN PINNED BOOLEAN NOT NULL CHECK (PINNED IN (0, 1)) "
               "DEFAULT 0");
  if (version >= 2) db.ExecSQL("CREATE TABLE AUTOBLOCK (FILE_NAME TEXT PRIMARY KEY NOT NULL)");
  if (version >= 3)
    db.ExecSQL("ALTER TABLE PROCESS ADD COLUMN SKIPPED BOOLEAN NOT NULL CHECK (SKIPPED IN (0, 1)) "
               "DEFAULT 0");
  // The number goes into SQLite's user_version, which is how the opened database decides which
  // steps remain.
  db.SetVersion(version);

  // The same rows are written at every version so the upgrade test can expect fixed values.
  // Process 9 has a NULL description, to show that NULLs survive.
  db.ExecSQL("INSERT INTO EVENT (MESSAGE_TEXT, MESSAGE_TIME, MESSAGE_TYPE) VALUES ('started', "
             "'2023-04-05 06:07:08', 2)");
  db.ExecSQL("INSERT INTO CONFIG VALUES ('dates.month.starts', 15)");
  db.ExecSQL("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, FLAGS, PRIORITY, CTRL_TYPE, RECV_LIMIT, "
             "SEND_LIMIT, RECV_DELAY, SEND_DELAY) VALUES (7, '/usr/bin/curl', 'curl', 0, 1, 1, 100, 50, "
             "0, 0), (9, '/usr/sbin/sshd', NULL, 1, 0, 3, 0, 0, 20, 30)");
  db.ExecSQL("INSERT INTO USAGE VALUES ('2023-04-05', 6, 7, 1000, 200), ('2023-04-05', 7, 9, 5, 6)");
  // The step-added flags are set on different processes, PINNED on 9 and SKIPPED on 7, so the
  // expected rows reveal which steps' data was kept.
  if (version >= 1) db.ExecSQL("UPDATE PROCESS SET PINNED = 1 WHERE ID = 9");
  if (version >= 2) db.ExecSQL("INSERT INTO AUTOBLOCK VALUES ('/opt/games/*')");
  if (version >= 3) db.ExecSQL("UPDATE PROCESS SET SKIPPED = 1 WHERE ID = 7");
}

// Each test gets its own temporary folder. DataDir lies two missing levels below it, so opening
// also has to create the folders.
class DBTest : public ::testing::Test {
protected:
  std::filesystem::path DataDir() const { return FDir.Path() / "Marovane" / "Quillon"; }
  TestSupport::TTempDir FDir;
};

// Expected PROCESS columns in SchemaOf form. For example, "FLAGS INTEGER 1 0 0" is NOT NULL,
// DEFAULT 0 and not part of the key. The last two columns are the flags added by upgrade steps.
// The fresh, upgrade and failure tests all compare against this list.
const std::vector<std::string> kProcessColumns = {
    "ID INTEGER 1  1",           "FILE_NAME TEXT 1  0",       "FILE_DESC TEXT 0  0",
    "FLAGS INTEGER 1 0 0",       "PRIORITY INTEGER 1 0 0",    "CTRL_TYPE INTEGER 1 0 0",
    "RECV_LIMIT INTEGER 1 0 0",  "SEND_LIMIT INTEGER 1 0 0",  "RECV_DELAY INTEGER 1 0 0",
    "SEND_DELAY INTEGER 1 0 0",  "PINNED BOOLEAN 1 0 0",      "SKIPPED BOOLEAN 1 0 0",
};

} // namespace

// ---------------------------------------------------------------------------------------
// Opening, schema and upgrades

TEST_F(DBTest, FreshFolderGetsTheWholeSchema) {
  // Constructing TDatabase on a missing folder creates the folder, the file and the newest schema.
  TDatabase db(DataDir());
  EXPECT_TRUE(std::filesystem::is_regular_file(DataDir() / "Quillon.DB"));
  EXPECT_EQ(db.FileName(), (DataDir() / "Quillon.DB").string());
  // Every query needs the lock, and it is held here until the test ends.
  TSQLiteLock lock(db);
  const auto schema = SchemaOf(db);
  std::vector<std::string> tables;
  for (const auto& [name, columns] : schema) tables.push_back(name);
  // Map keys are sorted, so the table list comes out in name order.
  EXPECT_EQ(tables, (std::vector<std::string>{"AUTOBLOCK", "CONFIG", "DEVICE", "EVENT", "PROCESS", "USAGE"}));
  EXPECT_EQ(schema.at("PROCESS"), kProcessColumns);
  // HOUR has no declared type, so its type field is empty, giving "HOUR  1  2": NOT NULL, no
  // default, second key column.
  EXPECT_EQ(schema.at("USAGE"), (std::vector<std::string>{"DATE DATE 1  1", "HOUR  1  2",
                                                          "PROCESS_ID INTEGER 1  3", "RECV_BYTES BIGINT 1 0 0",
                                                          "SEND_BYTES BIGINT 1 0 0"}));
  EXPECT_EQ(schema.at("DEVICE"), (std::vector<std::string>{"ID INTEGER 1  1", "CTRL_TYPE INTEGER 1 0 0",
                                                           "RECV_LIMIT INTEGER 1 0 0", "SEND_LIMIT INTEGER 1 0 0",
                                                           "RECV_DELAY INTEGER 1 0 0", "SEND_DELAY INTEGER 1 0 0"}));
  EXPECT_EQ(schema.at("EVENT"), (std::vector<std::string>{"ID INTEGER 1  1", "MESSAGE_TEXT TEXT 1  0",
                                                          "MESSAGE_TIME TIMESTAMP 1  0", "MESSAGE_TYPE INTEGER 1  0"}));
  EXPECT_EQ(schema.at("CONFIG"), (std::vector<std::string>{"PARAM_NAME TEXT 1  1", "PARAM_VALUE VARIANT 0  0"}));
  EXPECT_EQ(schema.at("AUTOBLOCK"), (std::vector<std::string>{"FILE_NAME TEXT 1  1"}));
  // DEVICE appears only in fresh or upgraded files, so it is what version 4 adds beyond version 3.
  EXPECT_EQ(db.GetVersion(), 4);

  // Connection settings of AfterOpen.
  EXPECT_EQ(Value(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Value(db, "PRAGMA foreign_keys"), "1");
  // In SQLite's numbering, synchronous 1 is NORMAL and temp_store 2 is MEMORY. The busy_timeout is
  // in milliseconds, so locks held by another connection are waited on for up to 10 seconds.
  EXPECT_EQ(Value(db, "PRAGMA synchronous"), "1");
  EXPECT_EQ(Value(db, "PRAGMA temp_store"), "2");
  EXPECT_EQ(Value(db, "PRAGMA busy_timeout"), "10000");
  // NullEmptyStrings is what makes "" bind as NULL in the FILE_DESC and AUTOBLOCK tests below.
  EXPECT_TRUE(db.NullEmptyStrings());
  EXPECT_TRUE(db.NullZeroDateTime());
}

// The stored CREATE text keeps a CRLF after the opening parenthesis and after every column but the
// last.
TEST_F(DBTest, DDLIsStoredLineByLine) {
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  EXPECT_EQ(Value(db, "SELECT sql FROM sqlite_master WHERE name = 'AUTOBLOCK'"),
            "CREATE TABLE AUTOBLOCK (\r\nFILE_NAME TEXT PRIMARY KEY NOT NULL)");
  EXPECT_EQ(Value(db, "SELECT sql FROM sqlite_master WHERE name = 'CONFIG'"),
            "CREATE TABLE CONFIG (\r\nPARAM_NAME TEXT NOT NULL PRIMARY KEY,\r\nPARAM_VALUE VARIANT)");
}

// Parameterised by the version the old file is built at; the instantiation below runs it for 0 to
// 3.
class DBUpgradeTest : public DBTest, public ::testing::WithParamInterface<int> {};

TEST_P(DBUpgradeTest, OldFileKeepsItsRowsAndReachesVersion4) {
  const int version = GetParam();
  MakeOldFile(DataDir(), version);

  // The reference schema comes from a fresh folder elsewhere, closed before the old file is
  // opened, and the upgraded file must match it column for column.
  std::map<std::string, std::vector<std::string>> freshSchema;
  {
    TestSupport::TTempDir other;
    TDatabase fresh(other.Path());
    TSQLiteLock lock(fresh);
    freshSchema = SchemaOf(fresh);
  }

  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  EXPECT_EQ(db.GetVersion(), 4);
  EXPECT_EQ(SchemaOf(db), freshSchema);

  EXPECT_EQ(Rows(db, "SELECT ID, MESSAGE_TEXT, MESSAGE_TIME, MESSAGE_TYPE FROM EVENT"),
            (std::vector<std::string>{"1|started|2023-04-05 06:07:08|2"}));
  EXPECT_EQ(Rows(db, "SELECT * FROM CONFIG"), (std::vector<std::string>{"dates.month.starts|15"}));
  EXPECT_EQ(Rows(db, "SELECT * FROM USAGE ORDER BY HOUR"),
            (std::vector<std::string>{"2023-04-05|6|7|1000|200", "2023-04-05|7|9|5|6"}));
  // Columns added by a step read 0 for rows older than the step.
  const std::string pinned9 = version >= 1 ? "1" : "0";
  const std::string skipped7 = version >= 3 ? "1" : "0";
  // For example, at version 2 process 7 reads SKIPPED 0 and process 9 reads PINNED 1.
  EXPECT_EQ(Rows(db, "SELECT * FROM PROCESS ORDER BY ID"),
            (std::vector<std::string>{"7|/usr/bin/curl|curl|0|1|1|100|50|0|0|0|" + skipped7,
                                      "9|/usr/sbin/sshd|NULL|1|0|3|0|0|20|30|" + pinned9 + "|0"}));
  EXPECT_EQ(Rows(db, "SELECT * FROM AUTOBLOCK"),
            version >= 2 ? std::vector<std::string>{"/opt/games/*"} : std::vector<std::string>{});
  // No old version had DEVICE, so after the upgrade it exists and is empty.
  EXPECT_TRUE(Rows(db, "SELECT * FROM DEVICE").empty());
}

INSTANTIATE_TEST_SUITE_P(FromEachOldVersion, DBUpgradeTest, ::testing::Values(0, 1, 2, 3));

// Opening a file that is already current must run no step and no DDL. schema_version grows with
// any schema change, so equal snapshots across reopenings show nothing was rewritten.
TEST_F(DBTest, ReopeningChangesNothing) {
  std::string before;
  auto snapshot = [](TDatabase& db) {
    // schema_version counts every schema change; user_version the upgrade steps.
    return Value(db, "PRAGMA schema_version") + "/" + Value(db, "PRAGMA user_version") + "/" +
           Value(db, "SELECT group_concat(sql, ';') FROM sqlite_master");
  };
  // The first open upgrades from version 2, and its state after that is the baseline.
  MakeOldFile(DataDir(), 2);
  {
    TDatabase db(DataDir());
    TSQLiteLock lock(db);
    before = snapshot(db);
  }
  // Two further opens must match the baseline and still find both processes.
  for (int i = 0; i < 2; ++i) {
    TDatabase db(DataDir());
    TSQLiteLock lock(db);
    EXPECT_EQ(snapshot(db), before);
    EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM PROCESS"), (std::vector<std::string>{"2"}));
  }
}

TEST_F(DBTest, NewerOrUnknownVersionIsRefusedAndLeftUnwritten) {
  struct TCase {
    int Version;
    const char* Says;
  };
  // Versions above 4 get the "newer" message and negative ones the "no version writes" message.
  // INT_MAX and INT_MIN cover the extremes of the stored int.
  const TCase cases[] = {
      {5, "created by a newer version"},
      {INT_MAX, "created by a newer version"},
      {-1, "which no version of Quillon writes"},
      {INT_MIN, "which no version of Quillon writes"},
  };
  const auto file = DataDir() / "Quillon.DB";
  // Each case starts from an empty folder and a file holding only a FUTURE table and the chosen
  // version.
  for (const TCase& c : cases) {
    std::filesystem::remove_all(DataDir());
    std::filesystem::create_directories(DataDir());
    {
      TSQLiteDB db(file.string());
      db.ExecSQL("CREATE TABLE FUTURE (X)");
      db.SetVersion(c.Version);
    }
    // The raw bytes are read before the open, so any write by the refused open, even a
    // journal-mode switch, would show as a difference.
    const std::string before = TestSupport::ReadFile(file);
    try {
      TDatabase db(DataDir());
      ADD_FAILURE() << "a file of version " << c.Version << " was opened";
    } catch (const ESQLiteException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.Says), std::string::npos) << message;
      EXPECT_NE(message.find(file.string()), std::string::npos) << message;
      // The message must give the reason, the full path and the stored version.
      EXPECT_NE(message.find("database version " + std::to_string(c.Version)), std::string::npos) << message;
    }
    // Not a byte changed: no tables added, the journal mode still the old one.
    EXPECT_EQ(TestSupport::ReadFile(file), before) << c.Version;
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "Quillon.DB-wal")) << c.Version;
  }
}

namespace {

// Overwrites Bytes at Offset of the file.
void Scribble(const std::filesystem::path& file, std::streamoff offset, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

TEST_F(DBTest, DamagedFileNamesTheFileAndWhatToDo) {
  const auto file = DataDir() / "Quillon.DB";
  // Each entry pairs a name with a function that writes one kind of damaged file into the freshly
  // emptied folder.
  const std::vector<std::pair<std::string, std::function<void()>>> damages = {
      {"NotADatabase", [&] { TestSupport::WriteFile(file, std::string(8192, 'Q')); }},
      {"BrokenHeader",
       [&] {
         MakeOldFile(DataDir(), 3);
         // The header string becomes "SQLite format 2" instead of 3, so SQLite no longer
         // recognises the format.
         Scribble(file, 0, "SQLite format 2");
       }},
      // A b-tree page of a table overwritten in the middle of the file.
      {"BrokenPage",
       [&] {
         MakeOldFile(DataDir(), 3);
         {
           TSQLiteDB db(file.string());
           db.ExecSQL("CREATE TABLE FILLER (X)");
           // Fifty rows of 3000 random bytes spread FILLER over many pages, so the write below
           // lands inside table pages.
           for (int i = 0; i < 50; ++i) db.ExecSQL("INSERT INTO FILLER VALUES (randomblob(3000))");
         }
         // The offset is eight bytes into the fourth page at SQLite's default 4096-byte page size.
         // From there 3000 bytes of 0xff overwrite that page's contents.
         Scribble(file, 4096 * 3 + 8, std::string(3000, '\xff'));
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(DataDir());
    std::filesystem::create_directories(DataDir());
    damage();
    try {
      TDatabase db(DataDir());
      ADD_FAILURE() << "a damaged file was opened";
    } catch (const ESQLiteException& e) {
      const std::string message = e.what();
      // The message gives the path, the SQLite reason in parentheses, and the advice to move the
      // file aside.
      EXPECT_NE(message.find("The database file " + file.string() + " is damaged ("), std::string::npos) << message;
      EXPECT_NE(message.find("move the file aside"), std::string::npos) << message;
    }
  }
}

// An upgrade step and its version are stored together: a failure between them, or the
// process dying there, leaves the file at the old version without the step, so the next
// start runs the step again instead of failing on "duplicate column name".
TEST_F(DBTest, UpgradeStepAndItsVersionAreOneTransaction) {
  // Failing after step 0 and after step 2 checks that the stored version is exactly the last
  // committed step boundary, 0 or 2.
  for (int failAt : {0, 2}) {
    SCOPED_TRACE("fails after the step from version " + std::to_string(failAt));
    std::filesystem::remove_all(DataDir());
    MakeOldFile(DataDir(), 0);
    // The callback runs after each step with its starting version, before the version is stored. A
    // throw there rolls that step back, so failAt 2 leaves steps 0->1 and 1->2 committed and the
    // file at version 2.
    EXPECT_THROW(TDatabase(DataDir(), [failAt](int from) {
                   if (from == failAt) throw Common::Exception("power cut");
                 }),
                 Common::Exception);
    {
      // A plain TSQLiteDB reads the stored version without running any upgrade.
      TSQLiteDB db((DataDir() / "Quillon.DB").string());
      EXPECT_EQ(db.GetVersion(), failAt);
    }
    // A normal open then runs the remaining steps, including the rolled-back one, without hitting
    // a duplicate column.
    TDatabase db(DataDir());
    TSQLiteLock lock(db);
    EXPECT_EQ(db.GetVersion(), 4);
    EXPECT_EQ(SchemaOf(db).at("PROCESS"), kProcessColumns);
  }
}

TEST_F(DBTest, KilledDuringAnUpgradeStepTheNextStartSucceeds) {
  MakeOldFile(DataDir(), 1);
  // The child opens the version-1 file in the data folder, is given "2", and is expected to end
  // with status 9 during an upgrade step; its stderr is shown if it does not.
  TestSupport::TChildProcess child(STORAGE_CRASH_CHILD, {"upgrade", DataDir().string(), "2"});
  ASSERT_EQ(child.WaitFor(std::chrono::seconds(30)), 9) << child.Stderr();
  // The next open finishes the upgrade from whatever version was committed and keeps both
  // processes.
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  EXPECT_EQ(db.GetVersion(), 4);
  EXPECT_EQ(SchemaOf(db).at("PROCESS"), kProcessColumns);
  EXPECT_EQ(Rows(db, "SELECT COUNT(*) FROM PROCESS"), (std::vector<std::string>{"2"}));
}

// The file holds the password hash and every program's history: only its owner may read
// it, whatever the umask, and an older, wider file is narrowed. A folder that existed
// before is not ours to change (--data-dir may name a shared one).
TEST_F(DBTest, DataFolderAndFilesAreOwnerOnly) {
  const auto modeOf = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Masking with 07777 keeps the permission and special bits, so the result compares directly
    // with 0700 or 0600.
    return st.st_mode & 07777;
  };
  // With a zero umask, new files would be as wide as they are requested, so the 0700 and 0600
  // results show the code sets the modes itself.
  const mode_t oldMask = ::umask(0);
  {
    TDatabase db(DataDir());
    TSQLiteLock lock(db);
    db.ExecSQL("INSERT INTO CONFIG VALUES ('x', 1)"); // the -wal and -shm files exist now
    EXPECT_EQ(modeOf(DataDir()), 0700u);
    for (const char* name : {"Quillon.DB", "Quillon.DB-wal", "Quillon.DB-shm"})
      EXPECT_EQ(modeOf(DataDir() / name), 0600u) << name;
  }
  ::chmod(DataDir().c_str(), 0755);
  ::chmod((DataDir() / "Quillon.DB").c_str(), 0644);
  {
    // This open narrows the widened file back to 0600 but leaves the existing folder at 0755.
    TDatabase db(DataDir());
    EXPECT_EQ(modeOf(DataDir()), 0755u);
    EXPECT_EQ(modeOf(DataDir() / "Quillon.DB"), 0600u);
  }
  ::umask(oldMask);
}

TEST_F(DBTest, FailedStepKeepsTheLastCompletedVersion) {
  MakeOldFile(DataDir(), 1);
  {
    // Someone created AUTOBLOCK by hand: the 1 -> 2 step cannot run.
    TSQLiteDB db((DataDir() / "Quillon.DB").string());
    db.ExecSQL("CREATE TABLE AUTOBLOCK (X)");
  }
  try {
    TDatabase db(DataDir());
    FAIL() << "the upgrade should have failed";
  } catch (const ESQLiteException& e) {
    // SQLite's own error text comes through unchanged.
    EXPECT_STREQ(e.what(), "SQL error or missing database: table AUTOBLOCK already exists");
  }
  {
    TSQLiteDB db((DataDir() / "Quillon.DB").string());
    // The failed step committed nothing, so the file stays at version 1.
    EXPECT_EQ(db.GetVersion(), 1);
    // With the conflicting table gone, the next open runs every step from 1 to 4.
    db.ExecSQL("DROP TABLE AUTOBLOCK");
  }
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  EXPECT_EQ(db.GetVersion(), 4);
}

TEST_F(DBTest, DataFolderThatCannotBeCreated) {
  TestSupport::WriteFile(FDir.Path() / "plain-file", "x");
  // A plain file where a folder is needed makes folder creation fail with an OS error rather than
  // an SQLite one.
  EXPECT_THROW(TDatabase(FDir.Path() / "plain-file" / "Quillon"), Common::EOSError);
}

// Any call made without a TSQLiteLock is refused with ESQLiteException.
TEST_F(DBTest, UseRequiresTheLock) {
  TDatabase db(DataDir());
  try {
    db.ExecSQL("SELECT 1");
    FAIL();
  } catch (const ESQLiteException& e) {
    EXPECT_STREQ(e.what(), "Database access requires locking");
  }
}

// ---------------------------------------------------------------------------------------
// The statement catalogue against a real schema

TEST_F(DBTest, EveryCatalogueStatementPrepares) {
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  // The date and hour queries are built both without a process filter (0) and with one (12).
  const std::string statements[] = {
      SQL::InsertEvent,       SQL::UpsertUsage,         SQL::SelectConfig,       SQL::ReplaceConfig,
      SQL::SelectProcess,     SQL::InsertProcess,       SQL::UpdateProcess,      SQL::SelectDevice,
      SQL::ReplaceDevice,     SQL::SelectAutoBlock,     SQL::CountShapedProcesses, SQL::CountShapedDevice,
      SQL::UsageByProcess,    SQL::UsageByDateSQL(0),   SQL::UsageByDateSQL(12), SQL::UsageByHourSQL(0),
      SQL::UsageByHourSQL(12), SQL::InsertAutoBlock,    SQL::DeleteAutoBlock,    SQL::UpdateAutoBlocked,
      SQL::DeleteUsage,
  };
  for (const std::string& sql : statements) {
    // Opening and freeing prepares each statement against the real schema, which catches unknown
    // tables, columns or bad syntax without running anything.
    EXPECT_NO_THROW({
      db.OpenQuery(sql);
      db.FreeQuery();
    }) << sql;
  }
}

TEST_F(DBTest, ProcessClauseIsTheOnlyFormattedValue) {
  // ProcessClause gives nothing for 0 and otherwise an AND filter with a trailing space. The
  // largest uint64 shows the number is printed unsigned and in full, while dates stay named
  // parameters.
  EXPECT_EQ(SQL::ProcessClause(0), "");
  EXPECT_EQ(SQL::ProcessClause(18446744073709551615ULL), "AND PROCESS_ID = 18446744073709551615 ");
  EXPECT_EQ(SQL::UsageByHourSQL(3),
            "SELECT HOUR, SUM(RECV_BYTES) AS RECV_TOTAL, SUM(SEND_BYTES) AS SEND_TOTAL FROM USAGE WHERE "
            "DATE = :DATE AND PROCESS_ID = 3 GROUP BY HOUR ORDER BY HOUR");
  EXPECT_EQ(SQL::UsageByDateSQL(0),
            "SELECT DATE, SUM(RECV_BYTES) AS RECV_TOTAL, SUM(SEND_BYTES) AS SEND_TOTAL FROM USAGE WHERE "
            "DATE BETWEEN :DF AND :DT GROUP BY DATE ORDER BY DATE DESC");
}

namespace {

// Only the name, description and flags are bound, so the other columns take their defaults; an
// empty description binds as NULL. Returns the new row's ID.
std::int64_t InsertProcess(TDatabase& db, const std::string& fileName, const std::string& desc = "") {
  TSQLiteQuery query(db, SQL::InsertProcess);
  db.SetParamByNameAsString("FILE_NAME", fileName);
  db.SetParamByNameAsString("FILE_DESC", desc);
  db.SetParamByNameAsInt("FLAGS", 0);
  db.Exec();
  query.Free();
  return db.GetLastInsertRowId();
}

// UpsertUsage adds to an existing row with the same date, hour and process instead of inserting a
// second row.
void AddUsage(TDatabase& db, Cross::TDateTime date, int hour, std::int64_t processId, std::int64_t recv,
              std::int64_t send) {
  TSQLiteQuery query(db, SQL::UpsertUsage);
  db.SetParamByNameAsDate("DATE", date);
  db.SetParamByNameAsInt("HOUR", hour);
  db.SetParamByNameAsInt64("PROCESS_ID", processId);
  db.SetParamByNameAsInt64("RECV_BYTES", recv);
  db.SetParamByNameAsInt64("SEND_BYTES", send);
  db.Exec();
  query.Free();
}

} // namespace

TEST_F(DBTest, UsageForTheSameHourAddsUp) {
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  const std::int64_t id = InsertProcess(db, "/usr/bin/wget");
  AddUsage(db, Cross::EncodeDate(2024, 3, 1), 13, id, 1000, 10);
  // This call adds to hour 13: 1000 + 5000000000 = 5000001000 received and 10 + 5 = 15 sent, a
  // total beyond 32 bits.
  AddUsage(db, Cross::EncodeDate(2024, 3, 1), 13, id, 5000000000LL, 5);
  AddUsage(db, Cross::EncodeDate(2024, 3, 1), 14, id, 1, 1);
  EXPECT_EQ(Rows(db, "SELECT * FROM USAGE ORDER BY HOUR"),
            (std::vector<std::string>{"2024-03-01|13|1|5000001000|15", "2024-03-01|14|1|1|1"}));
  // An hour outside 0..23 and an unknown program are refused by the schema.
  EXPECT_THROW(AddUsage(db, Cross::EncodeDate(2024, 3, 1), 24, id, 1, 1), ESQLiteException);
  // id + 100 names no process, so the foreign key refuses the row.
  EXPECT_THROW(AddUsage(db, Cross::EncodeDate(2024, 3, 1), 1, id + 100, 1, 1), ESQLiteException);
}

TEST_F(DBTest, ProgramPathsCompareWithLetterCase) {
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  const std::int64_t lower = InsertProcess(db, "/opt/app/run", "App");
  // Paths that differ only in letter case get separate rows, so FILE_NAME's uniqueness compares
  // case-sensitively.
  const std::int64_t upper = InsertProcess(db, "/opt/App/run");
  EXPECT_NE(lower, upper);
  TSQLiteQuery query(db, SQL::SelectProcess);
  db.SetParamByNameAsString("FILE_NAME", "/opt/App/run");
  ASSERT_TRUE(db.Next());
  EXPECT_EQ(db.GetFieldByNameAsInt64("ID"), upper);
  EXPECT_TRUE(db.GetFieldIsNull(2)); // FILE_DESC: "" is stored as NULL
  EXPECT_FALSE(db.GetFieldByNameAsBool("PINNED"));
  EXPECT_FALSE(db.GetFieldByNameAsBool("SKIPPED"));
  EXPECT_FALSE(db.Next());
  query.Free();
}

TEST_F(DBTest, DateRangeSelectsExactlyOneMonth) {
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  const std::int64_t a = InsertProcess(db, "/a");
  const std::int64_t b = InsertProcess(db, "/b");
  // Usage is written for the day before the range, three days inside it and the day after it, for
  // two processes at different hours.
  for (auto [y, m, d] : {std::tuple{2023, 12, 31}, {2024, 1, 1}, {2024, 1, 15}, {2024, 1, 31}, {2024, 2, 1}}) {
    AddUsage(db, Cross::EncodeDate(y, m, d), 0, a, 10, 1);
    AddUsage(db, Cross::EncodeDate(y, m, d), 5, b, 100, 2);
  }
  auto byDate = [&](std::uint64_t rowId) {
    std::vector<std::string> rows;
    TSQLiteQuery query(db, SQL::UsageByDateSQL(rowId));
    db.SetParamByNameAsDate("DF", Cross::EncodeDate(2024, 1, 1));
    db.SetParamByNameAsDate("DT", Cross::EncodeDate(2024, 1, 31));
    while (db.Next())
      rows.push_back(db.GetFieldAsString(0) + " " + db.GetFieldByNameAsString("RECV_TOTAL") + " " +
                     db.GetFieldByNameAsString("SEND_TOTAL"));
    query.Free();
    return rows;
  };
  // Only the three days in range come back, newest first, each summing both processes: 10 + 100 =
  // 110 received and 1 + 2 = 3 sent.
  EXPECT_EQ(byDate(0), (std::vector<std::string>{"2024-01-31 110 3", "2024-01-15 110 3", "2024-01-01 110 3"}));
  EXPECT_EQ(byDate(std::uint64_t(a)),
            (std::vector<std::string>{"2024-01-31 10 1", "2024-01-15 10 1", "2024-01-01 10 1"}));

  // Per program, largest total first.
  TSQLiteQuery query(db, SQL::UsageByProcess);
  db.SetParamByNameAsDate("DF", Cross::EncodeDate(2024, 1, 1));
  db.SetParamByNameAsDate("DT", Cross::EncodeDate(2024, 1, 31));
  std::vector<std::string> rows;
  while (db.Next())
    rows.push_back(db.GetFieldByNameAsString("FILE_NAME") + " " + db.GetFieldByNameAsString("RECV_TOTAL"));
  query.Free();
  // Totals over the three days, largest first: b has 3 × 100 = 300 and a has 3 × 10 = 30.
  EXPECT_EQ(rows, (std::vector<std::string>{"/b 300", "/a 30"}));
}

TEST_F(DBTest, AutoBlockPatternsAndTheirConstraints) {
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  InsertProcess(db, "/opt/Games/Chess");
  InsertProcess(db, "/opt/games/go");
  InsertProcess(db, "/usr/bin/ssh");
  auto addPattern = [&](const std::string& pattern) {
    TSQLiteQuery query(db, SQL::InsertAutoBlock);
    db.SetParamByNameAsString("FILE_NAME", pattern);
    db.Exec();
    query.Free();
  };
  addPattern("/opt/games/*");
  try {
    // Inserting the same pattern again breaks FILE_NAME's uniqueness.
    addPattern("/opt/games/*");
    FAIL();
  } catch (const ESQLiteException& e) {
    EXPECT_STREQ(e.what(), "Abort due to constraint violation: UNIQUE constraint failed: AUTOBLOCK.FILE_NAME");
  }
  try {
    addPattern(""); // bound as NULL
    FAIL();
  } catch (const ESQLiteException& e) {
    EXPECT_STREQ(e.what(), "Abort due to constraint violation: NOT NULL constraint failed: AUTOBLOCK.FILE_NAME");
  }

  TSQLiteQuery update(db, SQL::UpdateAutoBlocked);
  db.SetParamByNameAsInt("CTRL_TYPE", 3);
  // The pattern is matched with LIKE, where % is the wildcard and ASCII case is ignored, so both
  // games folders match and the ssh path does not.
  db.SetParamByNameAsString("FILE_NAME", "/opt/games/%");
  db.Exec();
  EXPECT_EQ(db.GetRowsAffected(), 2); // both letter cases
  update.Free();
  // Both updated processes now count as shaped.
  EXPECT_EQ(Value(db, SQL::CountShapedProcesses), "2");

  TSQLiteQuery remove(db, SQL::DeleteAutoBlock);
  db.SetParamByNameAsString("FILE_NAME", "/opt/games/*");
  db.Exec();
  // Deleting by the exact pattern removes its single row, leaving AUTOBLOCK empty.
  EXPECT_EQ(db.GetRowsAffected(), 1);
  remove.Free();
  EXPECT_TRUE(Rows(db, SQL::SelectAutoBlock).empty());
}

TEST_F(DBTest, DeviceLimitsAndResetUsage) {
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  EXPECT_TRUE(Rows(db, SQL::SelectDevice).empty());
  EXPECT_EQ(Value(db, SQL::CountShapedDevice), "0");
  // ReplaceDevice is run twice, with control type 1 and then 0. CountShapedDevice follows the
  // control type each time, and only one row remains.
  for (int ctrlType : {1, 0}) {
    TSQLiteQuery query(db, SQL::ReplaceDevice);
    db.SetParamByNameAsInt("CTRL_TYPE", ctrlType);
    db.SetParamByNameAsInt("RECV_LIMIT", 512);
    db.SetParamByNameAsInt("SEND_LIMIT", 64);
    db.SetParamByNameAsInt("RECV_DELAY", 0);
    db.SetParamByNameAsInt("SEND_DELAY", 10);
    db.Exec();
    query.Free();
    EXPECT_EQ(Value(db, SQL::CountShapedDevice), std::to_string(ctrlType));
  }
  // The single device row has ID 0 and holds the values written last.
  EXPECT_EQ(Rows(db, SQL::SelectDevice), (std::vector<std::string>{"0|0|512|64|0|10"}));

  const std::int64_t id = InsertProcess(db, "/x");
  AddUsage(db, Cross::EncodeDate(2024, 1, 1), 1, id, 1, 1);
  // DeleteUsage removes every usage row, and Vacuum then runs while the lock is held.
  db.ExecSQL(SQL::DeleteUsage);
  db.Vacuum();
  EXPECT_EQ(Value(db, "SELECT COUNT(*) FROM USAGE"), "0");
}

TEST_F(DBTest, RemovingAProgramRemovesItsUsage) {
  TDatabase db(DataDir());
  TSQLiteLock lock(db);
  const std::int64_t id = InsertProcess(db, "/x");
  AddUsage(db, Cross::EncodeDate(2024, 1, 1), 1, id, 1, 1);
  // Deleting the process cascades to its usage rows. This needs foreign keys on, which the opened
  // connection has.
  db.ExecSQL("DELETE FROM PROCESS");
  EXPECT_EQ(Value(db, "SELECT COUNT(*) FROM USAGE"), "0");
}
