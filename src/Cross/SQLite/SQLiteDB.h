#pragma once

// The one wrapper of SQLite's C interface (unit General.SQLiteDB). TSQLiteDB is a
// connection that owns at most one prepared statement and at most one fetched result table
// at a time; TSQLiteDBEx is the same connection guarded by a re-entrant lock with a lock
// counter, shared by all threads of the service.
//
// Calling order of a query: Lock; OpenQuery; set parameters; Exec (possibly several times)
// or Next in a loop with field getters; FreeQuery; Unlock, with FreeQuery and Unlock on
// every path (TSQLiteQuery and TSQLiteLock below do that). A one-value query: Lock;
// FetchTable; GetResultSet(1); CloseTable; Unlock.
//
// Every SQLite result goes through one check that accepts SQLITE_OK, SQLITE_ROW and
// SQLITE_DONE and raises ESQLiteException "<text for the code>: <sqlite3_errmsg>" for
// anything else. Programming errors (a second OpenQuery, a column or parameter index out
// of range) fail a QL_ASSERT naming this unit.
//
// TSQLiteDB itself is not thread-safe: shared between threads, all of its state is
// guarded by TSQLiteDBEx's lock.

#include "Common/Exceptions.h"
#include "Cross/SQLite/DateTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Cross {

using TSQLiteDBHandle = sqlite3*;
using TSQLiteStmtHandle = sqlite3_stmt*;

class TSQLiteUnicode;

// The one exception class of the layer. ErrorCode is SQLite's primary result code, or 0
// for the layer's own access-check failures.
class ESQLiteException : public Common::Exception {
public:
  explicit ESQLiteException(const std::string& message, int errorCode = 0)
      : Exception(message), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

class TSQLiteDB {
public:
  // Opens (or creates) the file, registers the "USER"/"USERNOCASE" collations and the
  // "uupper"/"ulower" functions, then runs TSQLiteDB::AfterOpen. A C++ base constructor
  // cannot reach an override, so a class that overrides AfterOpen calls it at the end of
  // its own constructor; a failure there destroys the object and closes the file.
  explicit TSQLiteDB(const std::string& fileName);
  // Frees a statement or table left open and closes the connection. Errors of the close
  // cannot be raised from here; call Close first to see them.
  virtual ~TSQLiteDB();

  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;

  // Closes the connection now, raising a failed close. The object stays usable only for
  // destruction.
  void Close();

  const std::string& FileName() const { return FFileName; }
  bool InTransaction() const { return FInTransaction; }
  bool NullEmptyStrings() const { return FNullEmptyStrings; }
  void SetNullEmptyStrings(bool value) { FNullEmptyStrings = value; }
  bool NullZeroDateTime() const { return FNullZeroDateTime; }
  void SetNullZeroDateTime(bool value) { FNullZeroDateTime = value; }
  // Column names of the open statement in result order; empty when none is open.
  const std::vector<std::string>& Columns() const { return FColumns; }
  // The raw connection, for what the layer does not wrap (limits, hooks in tests).
  TSQLiteDBHandle Handle() const { return FDBHandle; }

  // Connection.
  void SetBusyTimeout(int timeOutMs);
  void ExecSQL(const std::string& sql);
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  void Vacuum();
  int GetVersion();
  void SetVersion(int value);
  int GetRowsAffected();
  std::int64_t GetLastInsertRowId();

  // Result tables, for one-value queries. Cells 0..columns-1 hold the column names, then
  // the rows follow row by row; a NULL cell reads as the empty string.
  void FetchTable(const std::string& sql);
  std::string GetResultSet(int index);
  void CloseTable();

  // Prepared statement.
  void OpenQuery(const std::string& sql);
  // True while sqlite3_step delivers a row; an error ends the rows silently (FreeQuery
  // then reports it).
  bool Next();
  // Steps once and resets, so the statement can be bound and run again.
  void Exec();
  void Reset();
  void FreeQuery();
  bool QueryOpen() const { return FPrepStmt != nullptr; }

  // Field getters: zero-based column index, or a column name compared case-insensitively.
  int GetFieldAsInt(int index);
  int GetFieldByNameAsInt(const std::string& name);
  std::int64_t GetFieldAsInt64(int index);
  std::int64_t GetFieldByNameAsInt64(const std::string& name);
  bool GetFieldAsBool(int index);
  bool GetFieldByNameAsBool(const std::string& name);
  double GetFieldAsDouble(int index);
  // NULL reads as the empty string.
  std::string GetFieldAsString(int index);
  std::string GetFieldByNameAsString(const std::string& name);
  // The stored text's day (see SQLTextToDate); NULL or unreadable text reads as 0.
  TDateTime GetFieldAsDate(int index);
  TDateTime GetFieldByNameAsDate(const std::string& name);
  bool GetFieldIsNull(int index);

  // Parameter setters: one-based index, or a name that the SQL text writes with a leading
  // colon (":NAME" is set by name "NAME"); "?" parameters are set by index only.
  void SetParamAsInt(int index, int value);
  void SetParamByNameAsInt(const std::string& name, int value);
  void SetParamAsInt64(int index, std::int64_t value);
  void SetParamByNameAsInt64(const std::string& name, std::int64_t value);
  void SetParamAsBool(int index, bool value);
  void SetParamByNameAsBool(const std::string& name, bool value);
  void SetParamAsDouble(int index, double value);
  // The empty string binds NULL when NullEmptyStrings is set.
  void SetParamAsString(int index, const std::string& value);
  void SetParamByNameAsString(const std::string& name, const std::string& value);
  // "yyyy-mm-dd"; 0 binds NULL when NullZeroDateTime is set.
  void SetParamAsDate(int index, TDateTime value);
  void SetParamByNameAsDate(const std::string& name, TDateTime value);
  // "yyyy-mm-dd hh:nn:ss"; 0 binds NULL when NullZeroDateTime is set.
  void SetParamAsDateTime(int index, TDateTime value);
  void ParamSetNull(int index);

  // The layer's text for a result code: "Abort due to constraint violation" for 19, and
  // "Unknown DB error (26)" for a code outside its table.
  static std::string ErrorText(int code);

protected:
  // Called first by every operation that touches the connection, its statement or its
  // table. Does nothing here; TSQLiteDBEx checks its lock.
  virtual void CheckAccess() {}
  // Runs once after the file is open and the collations and functions are registered.
  // Does nothing here.
  virtual void AfterOpen() {}

private:
  // Raises ESQLiteException for a code other than OK, ROW or DONE.
  void Check(int code);
  // Raises with a message handed out (and now freed) by sqlite3_exec/sqlite3_get_table.
  void CheckWithMessage(int code, char* message);
  int FieldIndex(const std::string& name) const;
  void CheckField(int index) const;
  void CheckParam(int index) const;
  int ParamIndex(const std::string& name) const;
  void ReleaseStatementAndTable() noexcept;

  char** FResultSet = nullptr;          // cells of FetchTable, owned by SQLite
  int FResultCells = 0;                 // number of cells in FResultSet
  TSQLiteStmtHandle FPrepStmt = nullptr; // the one open statement
  std::vector<std::string> FColumns;    // column names of FPrepStmt
  TSQLiteDBHandle FDBHandle = nullptr;
  bool FInTransaction = false;
  std::string FFileName;
  bool FNullEmptyStrings = false;
  bool FNullZeroDateTime = false;
  // Collators and case mappers behind the registered collations and functions; must
  // outlive FDBHandle, which refers to it.
  std::unique_ptr<TSQLiteUnicode> FUnicode;
};

// The connection shared by threads: every operation requires some Lock in force.
class TSQLiteDBEx : public TSQLiteDB {
public:
  explicit TSQLiteDBEx(const std::string& fileName) : TSQLiteDB(fileName) {}

  // Re-entrant: a thread holding the lock may lock again.
  void Lock();
  // An Unlock without a matching Lock of this thread only drives the counter negative;
  // the next operation then raises "Database locking is not balanced".
  void Unlock();

protected:
  // "Database access requires locking" when no Lock is in force, "Database locking is
  // not balanced" when the counter went negative.
  void CheckAccess() override;

private:
  std::recursive_mutex FCriticalSection;
  // Balance of Lock and Unlock over all threads. Changed inside FCriticalSection only
  // (an unbalanced Unlock aside); read without it by CheckAccess, hence atomic.
  std::atomic<std::int32_t> FLockCount{0};
  // The thread inside FCriticalSection and its nesting depth, so that an unbalanced
  // Unlock never releases a mutex its thread does not hold. FOwnerDepth is guarded by
  // FCriticalSection.
  std::atomic<std::thread::id> FOwner{};
  int FOwnerDepth = 0;
};

// Holds a TSQLiteDBEx's lock for a scope.
class TSQLiteLock {
public:
  explicit TSQLiteLock(TSQLiteDBEx& db) : FDB(db) { FDB.Lock(); }
  ~TSQLiteLock() { FDB.Unlock(); }
  TSQLiteLock(const TSQLiteLock&) = delete;
  TSQLiteLock& operator=(const TSQLiteLock&) = delete;

private:
  TSQLiteDBEx& FDB;
};

// A transaction for a scope: Commit ends it; leaving the scope without Commit (on an
// exception) rolls it back. Declare it before the scope's TSQLiteQuery, so the statement
// is freed first. A failed rollback is swallowed: the first failure is the one to report.
class TSQLiteTransaction {
public:
  explicit TSQLiteTransaction(TSQLiteDB& db) : FDB(db) { FDB.BeginTrans(); }
  ~TSQLiteTransaction();
  TSQLiteTransaction(const TSQLiteTransaction&) = delete;
  TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;
  void Commit() { FDB.CommitTrans(); }

private:
  TSQLiteDB& FDB;
};

// Opens a statement for a scope and frees it on every path. Free reports a failed
// finalize; the destructor, on an exception path, swallows it.
class TSQLiteQuery {
public:
  TSQLiteQuery(TSQLiteDB& db, const std::string& sql) : FDB(db) { FDB.OpenQuery(sql); }
  ~TSQLiteQuery();
  TSQLiteQuery(const TSQLiteQuery&) = delete;
  TSQLiteQuery& operator=(const TSQLiteQuery&) = delete;
  void Free();

private:
  TSQLiteDB& FDB;
  bool FFreed = false;
};

} // namespace Cross
