/*
 * Tests TSQLiteDB and its locking variant TSQLiteDBEx against real database files, each in a fresh
 * temporary folder from the fixture. A failed SQLite call surfaces as ESQLiteException: its
 * message is a fixed text for the result code followed by SQLite's own message, and ErrorCode
 * returns the code. The connection keeps one prepared statement (OpenQuery, then binds and Next or
 * Exec, then FreeQuery) and, separately, one fetched result table (FetchTable, GetResultSet,
 * CloseTable). Misusing either raises EAssertionFailed. Several tests provoke particular codes by
 * calling the SQLite C API on Handle().
 */
#include "Cross/SQLite/SQLiteDB.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace Cross;

namespace {

// A database file in a fresh temporary folder.
class SQLiteDBTest : public ::testing::Test {
protected:
  // Calls with the same name give the same path, which is how a test opens a second connection to
  // one file.
  std::string DBPath(const std::string& name = "test.db") const {
    return (FDir.Path() / name).string();
  }
  TestSupport::TTempDir FDir;
};

// Runs action and returns the message of the ESQLiteException it raised ("" if none).
std::string SQLiteError(const std::function<void()>& action, int* code = nullptr) {
  // Only ESQLiteException is caught, so any other exception propagates and fails the test. code
  // stays untouched when nothing is thrown.
  try {
    action();
  } catch (const ESQLiteException& e) {
    if (code != nullptr) *code = e.ErrorCode();
    return e.what();
  }
  return "";
}

// The stored type and text of the single value of a one-row query.
std::string TypeOf(TSQLiteDB& db, const std::string& sql) {
  db.FetchTable(sql);
  // Cell 0 of a fetched table holds the column name, so cell 1 is the value in the first row.
  std::string type = db.GetResultSet(1);
  db.CloseTable();
  return type;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Result check: every code we can provoke through the layer maps to its text, followed by
// SQLite's own message.

TEST_F(SQLiteDBTest, SyntaxErrorFromExecAndFromPrepare) {
  TSQLiteDB db(DBPath());
  int code = 0;
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("SELEC 1"); }, &code),
            "SQL error or missing database: near \"SELEC\": syntax error");
  EXPECT_EQ(code, SQLITE_ERROR);
  // A failing prepare leaves no statement open, which the next line checks.
  EXPECT_EQ(SQLiteError([&] { db.OpenQuery("SELECT * FROM MISSING"); }),
            "SQL error or missing database: no such table: MISSING");
  EXPECT_FALSE(db.QueryOpen());
  EXPECT_EQ(SQLiteError([&] { db.FetchTable("SELECT * FROM MISSING"); }),
            "SQL error or missing database: no such table: MISSING");
}

TEST_F(SQLiteDBTest, ConstraintViolationFromExecAndExecSQL) {
  TSQLiteDB db(DBPath());
  db.ExecSQL("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL)");
  db.ExecSQL("INSERT INTO T VALUES (1, 'a')");
  int code = 0;
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("INSERT INTO T VALUES (1, 'b')"); }, &code),
            "Abort due to constraint violation: UNIQUE constraint failed: T.ID");
  EXPECT_EQ(code, SQLITE_CONSTRAINT);

  db.OpenQuery("INSERT INTO T VALUES (?, ?)");
  db.SetParamAsInt(1, 2);
  // Binding NULL to the NOT NULL column makes the step fail when Exec runs.
  db.ParamSetNull(2);
  EXPECT_EQ(SQLiteError([&] { db.Exec(); }),
            "Abort due to constraint violation: NOT NULL constraint failed: T.NAME");
  // finalize repeats the failure of the last step
  EXPECT_EQ(SQLiteError([&] { db.FreeQuery(); }),
            "Abort due to constraint violation: NOT NULL constraint failed: T.NAME");
  // A failing FreeQuery still releases the statement.
  EXPECT_FALSE(db.QueryOpen());
}

TEST_F(SQLiteDBTest, BusyAfterTimeout) {
  TSQLiteDB holder(DBPath());
  holder.ExecSQL("CREATE TABLE T (X)");
  TSQLiteDB other(DBPath());
  // A timeout of 0 makes the second connection fail at once instead of waiting for the lock.
  other.SetBusyTimeout(0);
  // An exclusive transaction on the first connection keeps the second one from writing, so the
  // insert reports SQLITE_BUSY.
  holder.ExecSQL("BEGIN EXCLUSIVE");
  int code = 0;
  EXPECT_EQ(SQLiteError([&] { other.ExecSQL("INSERT INTO T VALUES (1)"); }, &code),
            "The database file is locked: database is locked");
  EXPECT_EQ(code, SQLITE_BUSY);
  holder.ExecSQL("COMMIT");
  // After COMMIT the same connection can write again without being reopened.
  other.ExecSQL("INSERT INTO T VALUES (1)");
}

TEST_F(SQLiteDBTest, TableLockedByOpenStatement) {
  TSQLiteDB db(DBPath());
  db.ExecSQL("CREATE TABLE T (X); INSERT INTO T VALUES (1), (2);");
  db.OpenQuery("SELECT X FROM T");
  // The statement has stepped onto its first row and is still running, so the table cannot be
  // dropped on this connection.
  ASSERT_TRUE(db.Next());
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("DROP TABLE T"); }),
            "A table in the database is locked: database table is locked");
  db.FreeQuery();
}

TEST_F(SQLiteDBTest, ReadOnlyConnection) {
  TSQLiteDB db(DBPath());
  // query_only makes this connection refuse every write with SQLITE_READONLY.
  db.ExecSQL("CREATE TABLE T (X); PRAGMA query_only = 1;");
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("INSERT INTO T VALUES (1)"); }),
            "Attempt to write a readonly database: attempt to write a readonly database");
}

TEST_F(SQLiteDBTest, InterruptedByProgressHandler) {
  TSQLiteDB db(DBPath());
  // The handler runs every virtual-machine instruction and returns nonzero, which aborts any
  // statement with SQLITE_INTERRUPT.
  sqlite3_progress_handler(db.Handle(), 1, [](void*) { return 1; }, nullptr);
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("CREATE TABLE T (X)"); }),
            "Operation terminated by sqlite_interrupt(): interrupted");
}

TEST_F(SQLiteDBTest, DatabaseFull) {
  TSQLiteDB db(DBPath());
  // Capping the file at 3 pages leaves no room for a 100000-byte blob, so SQLite reports
  // SQLITE_FULL.
  db.ExecSQL("CREATE TABLE T (X); PRAGMA max_page_count = 3;");
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("INSERT INTO T VALUES (zeroblob(100000))"); }),
            "Insertion failed because database is full: database or disk is full");
}

TEST_F(SQLiteDBTest, CannotOpenFailsConstruction) {
  const std::string path = (FDir.Path() / "no-such-folder" / "x.db").string();
  // The parent folder does not exist, so the constructor itself throws.
  EXPECT_EQ(SQLiteError([&] { TSQLiteDB db(path); }),
            "Unable to open the database file: unable to open database file");
}

TEST_F(SQLiteDBTest, TooBigParameter) {
  TSQLiteDB db(DBPath());
  // With a length limit of 100 bytes, binding 200 bytes fails in the bind call itself.
  sqlite3_limit(db.Handle(), SQLITE_LIMIT_LENGTH, 100);
  db.OpenQuery("SELECT ?");
  EXPECT_EQ(SQLiteError([&] { db.SetParamAsString(1, std::string(200, 'x')); }),
            "Too much data for one row of a table: string or blob too big");
  db.FreeQuery();
}

TEST_F(SQLiteDBTest, DataTypeMismatch) {
  TSQLiteDB db(DBPath());
  db.ExecSQL("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
  // An INTEGER PRIMARY KEY column takes only integers, so the text is refused with
  // SQLITE_MISMATCH.
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("INSERT INTO T VALUES ('abc')"); }),
            "Data type mismatch: datatype mismatch");
}

TEST_F(SQLiteDBTest, AuthorizationDenied) {
  TSQLiteDB db(DBPath());
  // The authorizer denies every action, so even preparing SELECT 1 fails with SQLITE_AUTH.
  sqlite3_set_authorizer(
      db.Handle(), [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; },
      nullptr);
  EXPECT_EQ(SQLiteError([&] { db.OpenQuery("SELECT 1"); }), "Authorization denied: not authorized");
}

TEST_F(SQLiteDBTest, CodeOutsideTheTableIsUnknown) {
  {
    std::ofstream junk(DBPath(), std::ios::binary);
    // 4096 bytes of one repeated letter are not a valid database header.
    junk << std::string(4096, 'q');
  }
  TSQLiteDB db(DBPath()); // SQLite reads the header lazily
  int code = 0;
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("CREATE TABLE T (X)"); }, &code),
            "Unknown DB error (26): file is not a database");
  EXPECT_EQ(code, 26);
  EXPECT_EQ(SQLiteError([&] { db.OpenQuery("SELECT * FROM T"); }),
            "Unknown DB error (26): file is not a database");
  // For a code the table has no text for, ErrorText gives only the generic form with the number in
  // it.
  EXPECT_EQ(TSQLiteDB::ErrorText(26), "Unknown DB error (26)");
}

TEST_F(SQLiteDBTest, MalformedDiskImage) {
  {
    TSQLiteDB db(DBPath());
    // 2000 rows of 200 random bytes spread the table over many pages, so the table is not confined
    // to one page.
    db.ExecSQL("CREATE TABLE T (X); WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N "
               "WHERE I < 2000) INSERT INTO T SELECT randomblob(200) FROM N;");
  }
  {
    // Overwrite the second page (the table's root page) with garbage.
    std::fstream file(DBPath(), std::ios::binary | std::ios::in | std::ios::out);
    // The offset 4096 assumes a page size of 4096 bytes, so the write lands at the start of the
    // second page.
    file.seekp(4096);
    file << std::string(4096, '\x5a');
  }
  TSQLiteDB db(DBPath());
  int code = 0;
  const std::string message = SQLiteError([&] { db.FetchTable("SELECT COUNT(*) FROM T"); }, &code);
  EXPECT_EQ(code, SQLITE_CORRUPT);
  // The message is checked only for its start, because SQLite's detail text after it may vary.
  EXPECT_EQ(message.rfind("The database disk image is malformed: ", 0), 0u) << message;
}

// ---------------------------------------------------------------------------------------
// Locking of TSQLiteDBEx

TEST_F(SQLiteDBTest, EveryOperationRequiresTheLock) {
  // Every listed operation on TSQLiteDBEx checks for the lock first and fails with the same
  // message when it is not held.
  TSQLiteDBEx db(DBPath());
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"ExecSQL", [&] { db.ExecSQL("SELECT 1"); }},
      {"BeginTrans", [&] { db.BeginTrans(); }},
      {"Vacuum", [&] { db.Vacuum(); }},
      {"GetVersion", [&] { db.GetVersion(); }},
      {"SetVersion", [&] { db.SetVersion(1); }},
      {"SetBusyTimeout", [&] { db.SetBusyTimeout(10); }},
      {"GetRowsAffected", [&] { db.GetRowsAffected(); }},
      {"GetLastInsertRowId", [&] { db.GetLastInsertRowId(); }},
      {"FetchTable", [&] { db.FetchTable("SELECT 1"); }},
      {"OpenQuery", [&] { db.OpenQuery("SELECT 1"); }},
  };
  for (const auto& [name, operation] : operations)
    EXPECT_EQ(SQLiteError(operation), "Database access requires locking") << name;

  // With a statement open under the lock, its operations still check after the release.
  db.Lock();
  db.OpenQuery("SELECT ?");
  // The statement stays open after the release, so its own operations can be checked without the
  // lock.
  db.Unlock();
  const std::vector<std::pair<const char*, std::function<void()>>> statementOperations = {
      {"SetParamAsInt", [&] { db.SetParamAsInt(1, 1); }},
      {"SetParamAsString", [&] { db.SetParamAsString(1, "x"); }},
      {"Next", [&] { db.Next(); }},
      {"Exec", [&] { db.Exec(); }},
      {"GetFieldAsInt", [&] { db.GetFieldAsInt(0); }},
      {"FreeQuery", [&] { db.FreeQuery(); }},
  };
  for (const auto& [name, operation] : statementOperations)
    EXPECT_EQ(SQLiteError(operation), "Database access requires locking") << name;
  // TSQLiteLock takes the lock for the rest of the test, so the statement can still be freed.
  TSQLiteLock lock(db);
  db.FreeQuery();
}

TEST_F(SQLiteDBTest, ExtraUnlockIsReportedAsUnbalanced) {
  TSQLiteDBEx db(DBPath());
  db.Lock();
  // Locks count up: two Lock calls need two Unlock calls before the connection is unlocked.
  db.Lock(); // re-entrant
  db.ExecSQL("CREATE TABLE T (X)");
  db.Unlock();
  db.ExecSQL("INSERT INTO T VALUES (1)");
  db.Unlock();
  // The count drops below zero. From here on, operations report unbalanced locking instead of a
  // missing lock.
  db.Unlock(); // one too many
  EXPECT_EQ(SQLiteError([&] { db.ExecSQL("SELECT 1"); }), "Database locking is not balanced");
  EXPECT_EQ(SQLiteError([&] { db.GetLastInsertRowId(); }), "Database locking is not balanced");
}

TEST_F(SQLiteDBTest, LockSerialisesThreadsOnOneConnection) {
  TSQLiteDBEx db(DBPath());
  {
    TSQLiteLock lock(db);
    db.ExecSQL("CREATE TABLE T (THREAD INTEGER, N INTEGER)");
  }
  constexpr int kRows = 200;
  // Two threads share one connection. Each insert, with its bindings and rows-affected check, runs
  // under its own TSQLiteLock, so the other thread cannot interleave.
  auto writer = [&](int thread) {
    for (int i = 0; i < kRows; ++i) {
      TSQLiteLock lock(db);
      // The guard is declared after the lock, so even on an exception it is destroyed, and frees
      // its statement, before the lock is released.
      TSQLiteQuery query(db, "INSERT INTO T VALUES (?, ?)");
      db.SetParamAsInt(1, thread);
      db.SetParamAsInt(2, i);
      db.Exec();
      EXPECT_EQ(db.GetRowsAffected(), 1);
      query.Free();
    }
  };
  std::thread a(writer, 1), b(writer, 2);
  a.join();
  b.join();
  TSQLiteLock lock(db);
  // Both threads' rows are all there: 2 × 200 = 400.
  EXPECT_EQ(TypeOf(db, "SELECT COUNT(*) FROM T"), std::to_string(2 * kRows));
}

// ---------------------------------------------------------------------------------------
// Statements, fields and parameters

TEST_F(SQLiteDBTest, SecondOpenQueryFailsTheAssertion) {
  TSQLiteDB db(DBPath());
  db.OpenQuery("SELECT 1 AS A, 2 AS B");
  EXPECT_EQ(db.Columns(), (std::vector<std::string>{"A", "B"}));
  // Only one statement can be open at a time.
  EXPECT_THROW(db.OpenQuery("SELECT 1"), Common::EAssertionFailed);
  db.FreeQuery();
  // Freeing the statement also clears the column names.
  EXPECT_TRUE(db.Columns().empty());
  EXPECT_THROW(db.FreeQuery(), Common::EAssertionFailed);
  EXPECT_THROW(db.Next(), Common::EAssertionFailed);
}

TEST_F(SQLiteDBTest, FieldGettersByIndexAndByName) {
  TSQLiteDB db(DBPath());
  // The columns are at indexes 0 to 5, so 6 is one past the last.
  db.OpenQuery("SELECT 7 AS SMALL, 5000000000 AS BIG, 2.5 AS REAL, 'τέλος' AS TXT, NULL AS NONE_, "
               "0 AS ZERO");
  ASSERT_TRUE(db.Next());
  EXPECT_EQ(db.GetFieldAsInt(0), 7);
  EXPECT_EQ(db.GetFieldByNameAsInt("small"), 7); // names compare case-insensitively
  EXPECT_EQ(db.GetFieldAsInt64(1), 5000000000LL);
  EXPECT_EQ(db.GetFieldByNameAsInt64("Big"), 5000000000LL);
  EXPECT_DOUBLE_EQ(db.GetFieldAsDouble(2), 2.5);
  EXPECT_EQ(db.GetFieldByNameAsString("TXT"), "τέλος");
  // NULL reads as an empty string, and only GetFieldIsNull tells it apart from a real empty text.
  EXPECT_EQ(db.GetFieldAsString(4), "");
  EXPECT_TRUE(db.GetFieldIsNull(4));
  EXPECT_FALSE(db.GetFieldIsNull(5));
  // A nonzero value reads as true, and zero as false.
  EXPECT_TRUE(db.GetFieldByNameAsBool("SMALL"));
  EXPECT_FALSE(db.GetFieldAsBool(5));
  EXPECT_THROW(db.GetFieldAsInt(6), Common::EAssertionFailed);
  EXPECT_THROW(db.GetFieldAsInt(-1), Common::EAssertionFailed);
  EXPECT_THROW(db.GetFieldByNameAsString("MISSING"), Common::EAssertionFailed);
  // The query gives a single row, so a second Next returns false.
  EXPECT_FALSE(db.Next());
  db.FreeQuery();
}

TEST_F(SQLiteDBTest, ParametersByNameNeedALeadingColon) {
  TSQLiteDB db(DBPath());
  db.OpenQuery("SELECT :NAME, :COUNT");
  // The name is given without its colon; the SQL spells it :NAME.
  db.SetParamByNameAsString("NAME", "x");
  db.SetParamByNameAsInt64("COUNT", 1LL << 40);
  ASSERT_TRUE(db.Next());
  EXPECT_EQ(db.GetFieldAsString(0), "x");
  EXPECT_EQ(db.GetFieldAsInt64(1), 1LL << 40);
  EXPECT_THROW(db.SetParamByNameAsInt("OTHER", 1), Common::EAssertionFailed);
  db.FreeQuery();

  db.OpenQuery("SELECT ?, ?");
  // Positional ? placeholders have no names, so even "1" is not found.
  EXPECT_THROW(db.SetParamByNameAsInt("1", 1), Common::EAssertionFailed);
  EXPECT_THROW(db.SetParamAsInt(0, 1), Common::EAssertionFailed);
  // Parameters are numbered from 1, so 0 and 3 are outside the two placeholders.
  EXPECT_THROW(db.SetParamAsInt(3, 1), Common::EAssertionFailed);
  db.SetParamAsBool(1, true);
  db.SetParamAsDouble(2, 0.25);
  ASSERT_TRUE(db.Next());
  EXPECT_EQ(db.GetFieldAsInt(0), 1);
  EXPECT_DOUBLE_EQ(db.GetFieldAsDouble(1), 0.25);
  db.FreeQuery();
}

TEST_F(SQLiteDBTest, EmptyStringBindsNullOnlyWhenAsked) {
  TSQLiteDB db(DBPath());
  for (bool nullEmpty : {false, true}) {
    // The switch applies to binds made after it, including on the next statement. ?1 appears
    // twice, so typeof sees the very value that was bound.
    db.SetNullEmptyStrings(nullEmpty);
    db.OpenQuery("SELECT typeof(?1), ?1");
    db.SetParamAsString(1, "");
    ASSERT_TRUE(db.Next());
    EXPECT_EQ(db.GetFieldAsString(0), nullEmpty ? "null" : "text");
    EXPECT_EQ(db.GetFieldAsString(1), "");
    db.FreeQuery();
  }
}

TEST_F(SQLiteDBTest, ZeroDateBindsNullOnlyWhenAsked) {
  TSQLiteDB db(DBPath());
  db.ExecSQL("CREATE TABLE T (D DATE)");
  db.OpenQuery("INSERT INTO T VALUES (?)");
  // The switch is off, so date 0 is stored as text for day 0.
  db.SetParamAsDate(1, 0);
  db.Exec();
  db.SetNullZeroDateTime(true);
  // Even a value as small as 1e-13 binds NULL once the switch is on, and the switch covers
  // SetParamAsDateTime as well.
  db.SetParamAsDate(1, 1e-13);
  db.Exec();
  db.SetParamAsDateTime(1, 0);
  db.Exec();
  db.FreeQuery();

  db.OpenQuery("SELECT D, typeof(D) FROM T ORDER BY rowid");
  std::vector<std::string> stored;
  while (db.Next()) {
    stored.push_back(db.GetFieldAsString(1) + ":" + db.GetFieldAsString(0));
    EXPECT_EQ(db.GetFieldAsDate(0), db.GetFieldIsNull(0) ? 0 : EncodeDate(1899, 12, 30));
  }
  db.FreeQuery();
  EXPECT_EQ(stored, (std::vector<std::string>{"text:1899-12-30", "null:", "null:"}));
}

TEST_F(SQLiteDBTest, DateAndDateTimeTextForms) {
  TSQLiteDB db(DBPath());
  db.OpenQuery("SELECT ?, ?, :D");
  // The date form drops the time of day, so 18:00 does not show.
  db.SetParamAsDate(1, EncodeDateTime(2024, 5, 1, 18, 0, 0));
  db.SetParamAsDateTime(2, EncodeDateTime(2024, 5, 1, 9, 5, 0));
  // Years below 1000 are padded to four digits.
  db.SetParamByNameAsDate("D", EncodeDate(987, 1, 2));
  ASSERT_TRUE(db.Next());
  EXPECT_EQ(db.GetFieldAsString(0), "2024-05-01");
  EXPECT_EQ(db.GetFieldAsString(1), "2024-05-01 09:05:00");
  EXPECT_EQ(db.GetFieldAsString(2), "0987-01-02");
  db.FreeQuery();
}

TEST_F(SQLiteDBTest, DateGetterReadsOnlyTheDay) {
  struct Case {
    const char* Text;
    TDateTime Expected;
  };
  // Only a zero-padded YYYY-MM-DD, optionally followed by a valid HH:MM:SS, gives a day. A bad
  // time part rejects the whole value even though the getter returns only the day.
  const Case cases[] = {
      {"2024-02-29 13:45:10", EncodeDate(2024, 2, 29)},
      {"2024-02-29", EncodeDate(2024, 2, 29)},
      {"2024-2-9", 0},
      {"2024-13-01", 0},
      {"2023-02-29", 0},
      {"2024-02-29 24:00:00", 0},
      {"2024-02-29 13:60:00", 0},
      {"2024-0x-01", 0},
      {"2024-02-29 13:45:1", 0},
      {"", 0},
  };
  TSQLiteDB db(DBPath());
  for (const Case& c : cases) {
    db.OpenQuery("SELECT ?");
    db.SetParamAsString(1, c.Text);
    ASSERT_TRUE(db.Next());
    EXPECT_EQ(db.GetFieldAsDate(0), c.Expected) << c.Text;
    db.FreeQuery();
  }
}

TEST_F(SQLiteDBTest, ExecReusesThePreparedStatement) {
  TSQLiteDB db(DBPath());
  db.ExecSQL("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT)");
  db.OpenQuery("INSERT INTO T (NAME) VALUES (:NAME)");
  for (const char* name : {"a", "b", "c"}) {
    db.SetParamByNameAsString("NAME", name);
    // The same prepared statement is bound and executed three times without being reopened.
    db.Exec();
    EXPECT_EQ(db.GetRowsAffected(), 1);
  }
  // The INTEGER PRIMARY KEY took the values 1, 2 and 3, so the last insert got row id 3.
  EXPECT_EQ(db.GetLastInsertRowId(), 3);
  db.FreeQuery();
  EXPECT_EQ(TypeOf(db, "SELECT group_concat(NAME, ',') FROM T"), "a,b,c");
}

TEST_F(SQLiteDBTest, StepErrorEndsRowsAndSurfacesAtFreeQuery) {
  TSQLiteDB db(DBPath());
  // The absolute value of the smallest 64-bit integer overflows. Next reports no row rather than
  // throwing, and the error comes out at FreeQuery.
  db.OpenQuery("SELECT abs(-9223372036854775807 - 1)");
  EXPECT_FALSE(db.Next());
  EXPECT_EQ(SQLiteError([&] { db.FreeQuery(); }), "SQL error or missing database: integer overflow");
}

TEST_F(SQLiteDBTest, ResetAllowsReadingAgain) {
  TSQLiteDB db(DBPath());
  db.OpenQuery("SELECT ?");
  db.SetParamAsInt(1, 1);
  ASSERT_TRUE(db.Next());
  // Reset rewinds the statement so that it can be rebound and stepped again.
  db.Reset();
  db.SetParamAsInt(1, 2);
  ASSERT_TRUE(db.Next());
  EXPECT_EQ(db.GetFieldAsInt(0), 2);
  db.FreeQuery();
}

TEST_F(SQLiteDBTest, QueryGuardFreesOnFailure) {
  TSQLiteDB db(DBPath());
  db.ExecSQL("CREATE TABLE T (X UNIQUE)");
  try {
    // The exception leaves this scope, and the guard's destructor frees the statement. The
    // OpenQuery after the catch proves that no statement is left open.
    TSQLiteQuery query(db, "INSERT INTO T VALUES (1)");
    db.Exec();
    db.Exec(); // violates UNIQUE
    FAIL();
  } catch (const ESQLiteException&) {
  }
  EXPECT_FALSE(db.QueryOpen());
  db.OpenQuery("SELECT 1");
  db.FreeQuery();
}

TEST_F(SQLiteDBTest, TransactionsAndVersion) {
  TSQLiteDB db(DBPath());
  db.ExecSQL("CREATE TABLE T (X)");
  db.BeginTrans();
  EXPECT_TRUE(db.InTransaction());
  db.ExecSQL("INSERT INTO T VALUES (1)");
  db.RollbackTrans();
  EXPECT_FALSE(db.InTransaction());
  db.BeginTrans();
  db.ExecSQL("INSERT INTO T VALUES (2)");
  db.CommitTrans();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(TypeOf(db, "SELECT group_concat(X) FROM T"), "2");

  // A new database reports version 0, and SetVersion changes what GetVersion returns.
  EXPECT_EQ(db.GetVersion(), 0);
  db.SetVersion(7);
  EXPECT_EQ(db.GetVersion(), 7);
  db.Vacuum();
  EXPECT_EQ(db.FileName(), DBPath());
}

// SQLite ends a transaction by itself on some failures (a full disk, an I/O error, an OR
// ROLLBACK conflict): rolling back afterwards is no error, and the connection knows it is
// out of the transaction.
TEST_F(SQLiteDBTest, RollbackAfterSQLiteEndedTheTransaction) {
  TSQLiteDB db(DBPath());
  db.ExecSQL("CREATE TABLE T (X UNIQUE)");
  db.BeginTrans();
  db.ExecSQL("INSERT INTO T VALUES (1)");
  // OR ROLLBACK makes SQLite roll back the whole transaction itself, so the earlier insert of 1 is
  // undone as well.
  EXPECT_THROW(db.ExecSQL("INSERT OR ROLLBACK INTO T VALUES (1)"), ESQLiteException);
  EXPECT_NO_THROW(db.RollbackTrans());
  EXPECT_FALSE(db.InTransaction());
  db.BeginTrans();
  db.ExecSQL("INSERT INTO T VALUES (2)");
  db.CommitTrans();
  EXPECT_EQ(TypeOf(db, "SELECT group_concat(X) FROM T"), "2");
}

TEST_F(SQLiteDBTest, ResultTableCells) {
  TSQLiteDB db(DBPath());
  // Cells run row by row after a first row of column names: 0 and 1 are the names, 2 and 3 the
  // first row, 4 and 5 the second. NULL reads as "".
  db.FetchTable("SELECT 1 AS A, NULL AS B UNION ALL SELECT 3, 'x'");
  EXPECT_EQ(db.GetResultSet(0), "A");
  EXPECT_EQ(db.GetResultSet(1), "B");
  EXPECT_EQ(db.GetResultSet(2), "1");
  EXPECT_EQ(db.GetResultSet(3), "");
  EXPECT_EQ(db.GetResultSet(5), "x");
  // There are six cells (0 to 5), so index 6 is past the end.
  EXPECT_THROW(db.GetResultSet(6), Common::EAssertionFailed);
  db.CloseTable();
  EXPECT_THROW(db.CloseTable(), Common::EAssertionFailed);
  EXPECT_THROW(db.GetResultSet(0), Common::EAssertionFailed);
}

TEST_F(SQLiteDBTest, CloseReportsAndDestructorCleansUp) {
  TSQLiteDB db(DBPath());
  db.OpenQuery("SELECT 1");
  // A statement and a result table can be open at the same time, since they are held separately.
  db.FetchTable("SELECT 2");
  db.Close(); // frees both first, so the close succeeds
  // After Close the connection no longer has a handle.
  EXPECT_EQ(db.Handle(), nullptr);
}
