/*
 * Wraps SQLite's C interface around one connection, one prepared-statement slot and one
 * result-table slot. Each operation that touches the connection calls CheckAccess first, and each
 * SQLite result goes through Check or CheckWithMessage, which turn any code other than OK, ROW or
 * DONE into ESQLiteException. ReleaseStatementAndTable is the shared cleanup behind the
 * constructor's failure path, Close and the destructor. TSQLiteDBEx adds a recursive mutex with a
 * counter over all threads that CheckAccess reads, and the scope helpers at the end roll back a
 * transaction and free a statement when their scope is left.
 */
#include "Cross/SQLite/SQLiteDB.h"

#include "Cross/SQLite/SQLiteUnicode.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace Cross {

namespace {

// Unit name reported by every QL_ASSERT of this file.
constexpr const char* kSQLiteDBUnit = "General.SQLiteDB";

// Texts of the result codes 0..23, by code.
constexpr const char* kErrorTexts[] = {
    "Successful result",
    "SQL error or missing database",
    "An internal logic error in SQLite",
    "Access permission denied",
    "Callback routine requested an abort",
    "The database file is locked",
    "A table in the database is locked",
    "A malloc() failed",
    "Attempt to write a readonly database",
    "Operation terminated by sqlite_interrupt()",
    "Disk I/O error occurred",
    "The database disk image is malformed",
    "(Internal Only) Table or record not found",
    "Insertion failed because database is full",
    "Unable to open the database file",
    "Database lock protocol error",
    "(Internal Only) Database table is empty",
    "The database schema changed",
    "Too much data for one row of a table",
    "Abort due to constraint violation",
    "Data type mismatch",
    "Library used incorrectly",
    "Used OS features not supported on host",
    "Authorization denied",
};

// SQLITE_ROW and SQLITE_DONE are the normal outcomes of sqlite3_step, so a step that returns
// either passes Check.
bool Accepted(int code) { return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE; }

// Values within 1e-12 of zero count as "no date" when NullZeroDateTime decides whether to bind
// NULL.
bool IsZeroDate(TDateTime value) { return std::fabs(value) <= 1e-12; }

} // namespace

std::string TSQLiteDB::ErrorText(int code) {
  // Codes 0..23 index kErrorTexts directly; ROW and DONE lie outside that range and get texts of
  // their own below.
  if (code >= 0 && code < int(std::size(kErrorTexts))) return kErrorTexts[code];
  if (code == SQLITE_ROW) return "sqlite_step() has another row ready";
  if (code == SQLITE_DONE) return "sqlite_step() has finished executing";
  return "Unknown DB error (" + std::to_string(code) + ")";
}

// ---------------------------------------------------------------------------------------
// Connection

TSQLiteDB::TSQLiteDB(const std::string& fileName) : FFileName(fileName) {
  // If anything here throws, the constructor never completes and the destructor will not run, so
  // the catch block must close the handle itself.
  try {
    // Created before the connection opens, so Register has the collators ready; it is destroyed
    // only after the catch block has closed the connection.
    FUnicode = std::make_unique<TSQLiteUnicode>();
    // sqlite3_open hands out a connection even when it fails; it carries the error message.
    Check(sqlite3_open(FFileName.c_str(), &FDBHandle));
    Check(FUnicode->Register(FDBHandle));
    // A virtual call from the base constructor runs TSQLiteDB::AfterOpen, not an override.
    AfterOpen();
  } catch (...) {
    ReleaseStatementAndTable();
    if (FDBHandle != nullptr) sqlite3_close(FDBHandle);
    FDBHandle = nullptr;
    throw;
  }
}

TSQLiteDB::~TSQLiteDB() {
  // The result of sqlite3_close is ignored here; Close is the way to see it.
  ReleaseStatementAndTable();
  if (FDBHandle != nullptr) sqlite3_close(FDBHandle);
}

// Shared by the destructor and the constructor's failure path, so it must not throw; the results
// of finalize and free_table are ignored.
void TSQLiteDB::ReleaseStatementAndTable() noexcept {
  if (FPrepStmt != nullptr) sqlite3_finalize(FPrepStmt);
  FPrepStmt = nullptr;
  FColumns.clear();
  if (FResultSet != nullptr) sqlite3_free_table(FResultSet);
  FResultSet = nullptr;
  FResultCells = 0;
}

void TSQLiteDB::Close() {
  // A second Close, or a Close after a failed open, does nothing.
  if (FDBHandle == nullptr) return;
  // The statement and table are freed first, since sqlite3_close fails while a statement is still
  // unfinalized.
  ReleaseStatementAndTable();
  // When the close fails, Check raises before FDBHandle is cleared, so the destructor tries to
  // close again.
  Check(sqlite3_close(FDBHandle));
  FDBHandle = nullptr;
}

void TSQLiteDB::Check(int code) {
  if (Accepted(code)) return;
  // An open connection gives its detailed last message; without one only the generic text for the
  // code is available.
  const char* message = FDBHandle != nullptr ? sqlite3_errmsg(FDBHandle) : sqlite3_errstr(code);
  throw ESQLiteException(ErrorText(code) + ": " + (message != nullptr ? message : ""), code);
}

void TSQLiteDB::CheckWithMessage(int code, char* message) {
  // The message is freed on both paths, and a null message is fine for sqlite3_free.
  if (Accepted(code)) {
    sqlite3_free(message);
    return;
  }
  std::string text = ErrorText(code);
  if (message != nullptr) {
    text += ": ";
    text += message;
    sqlite3_free(message);
  }
  throw ESQLiteException(text, code);
}

void TSQLiteDB::SetBusyTimeout(int timeOutMs) {
  CheckAccess();
  Check(sqlite3_busy_timeout(FDBHandle, timeOutMs));
}

void TSQLiteDB::ExecSQL(const std::string& sql) {
  CheckAccess();
  char* message = nullptr;
  // Runs every statement in the text; with no callback, any rows they produce are discarded.
  const int code = sqlite3_exec(FDBHandle, sql.c_str(), nullptr, nullptr, &message);
  CheckWithMessage(code, message);
}

void TSQLiteDB::BeginTrans() {
  ExecSQL("BEGIN");
  // The flag is set only after BEGIN succeeded; CommitTrans likewise clears it only after COMMIT
  // succeeded, so a failed COMMIT leaves the transaction for TSQLiteTransaction's destructor to
  // roll back.
  FInTransaction = true;
}

void TSQLiteDB::CommitTrans() {
  ExecSQL("COMMIT");
  FInTransaction = false;
}

void TSQLiteDB::RollbackTrans() {
  // SQLite ends a transaction by itself on some errors (a full disk, an I/O error); the
  // transaction is over then, and ROLLBACK would only fail with "no transaction is active".
  CheckAccess();
  // A nonzero autocommit means no transaction is open, so there is nothing to roll back.
  if (FDBHandle != nullptr && sqlite3_get_autocommit(FDBHandle) != 0) {
    FInTransaction = false;
    return;
  }
  // Cleared before ROLLBACK, so the flag is false even when the rollback itself raises.
  FInTransaction = false;
  ExecSQL("ROLLBACK");
}

void TSQLiteDB::Vacuum() { ExecSQL("VACUUM"); }

int TSQLiteDB::GetVersion() {
  // One row and one column give two cells: cell 0 holds the column name and cell 1 the value,
  // hence GetResultSet(1); std::atoi gives 0 for text that is not a number.
  FetchTable("PRAGMA user_version");
  int version = 0;
  // Whatever GetResultSet raises, the table is freed before rethrowing, so the next FetchTable's
  // assert still holds.
  try {
    version = std::atoi(GetResultSet(1).c_str());
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
  return version;
}

// std::to_string of an int, so only a number is added to the SQL text.
void TSQLiteDB::SetVersion(int value) { ExecSQL("PRAGMA user_version = " + std::to_string(value)); }

int TSQLiteDB::GetRowsAffected() {
  CheckAccess();
  // sqlite3_changes gives the row count of the connection's most recent INSERT, UPDATE or DELETE.
  return sqlite3_changes(FDBHandle);
}

std::int64_t TSQLiteDB::GetLastInsertRowId() {
  CheckAccess();
  return sqlite3_last_insert_rowid(FDBHandle);
}

// ---------------------------------------------------------------------------------------
// Result tables

void TSQLiteDB::FetchTable(const std::string& sql) {
  CheckAccess();
  // Only one result table at a time; CloseTable must come between two FetchTable calls.
  QL_ASSERT(kSQLiteDBUnit, FResultSet == nullptr);
  char* message = nullptr;
  int rows = 0, columns = 0;
  const int code = sqlite3_get_table(FDBHandle, sql.c_str(), &FResultSet, &rows, &columns, &message);
  if (!Accepted(code)) {
    // On failure any partial table is freed and FResultCells keeps the 0 that CloseTable left.
    if (FResultSet != nullptr) sqlite3_free_table(FResultSet);
    FResultSet = nullptr;
  } else {
    // Counts the header row of column names too: 3 rows of 2 columns give 8 cells.
    FResultCells = (rows + 1) * columns;
  }
  CheckWithMessage(code, message);
}

std::string TSQLiteDB::GetResultSet(int index) {
  CheckAccess();
  QL_ASSERT(kSQLiteDBUnit, FResultSet != nullptr);
  QL_ASSERT(kSQLiteDBUnit, index >= 0 && index < FResultCells);
  const char* cell = FResultSet[index];
  // SQLite stores NULL cells as null pointers; they are read as the empty string.
  return cell != nullptr ? std::string(cell) : std::string();
}

void TSQLiteDB::CloseTable() {
  CheckAccess();
  QL_ASSERT(kSQLiteDBUnit, FResultSet != nullptr);
  sqlite3_free_table(FResultSet);
  FResultSet = nullptr;
  FResultCells = 0;
}

// ---------------------------------------------------------------------------------------
// Prepared statement

void TSQLiteDB::OpenQuery(const std::string& sql) {
  CheckAccess();
  QL_ASSERT(kSQLiteDBUnit, FPrepStmt == nullptr);
  sqlite3_stmt* statement = nullptr;
  // The length includes the terminating nul that c_str supplies; only the first statement is
  // compiled, because the tail pointer is not asked for and any text after it is not run.
  Check(sqlite3_prepare_v2(FDBHandle, sql.c_str(), int(sql.size()) + 1, &statement, nullptr));
  // Stored only after Check succeeded, so a failed prepare leaves the slot empty and OpenQuery may
  // be called again.
  FPrepStmt = statement;
  FColumns.clear();
  if (FPrepStmt == nullptr) return; // the text held no statement (blanks or a comment)
  const int count = sqlite3_column_count(FPrepStmt);
  // Names are copied once at open, so name lookups during Next loops need no calls into SQLite.
  FColumns.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(FPrepStmt, i);
    FColumns.emplace_back(name != nullptr ? name : "");
  }
}

bool TSQLiteDB::Next() {
  CheckAccess();
  QL_ASSERT(kSQLiteDBUnit, FPrepStmt != nullptr);
  // DONE and any error both return false; the error surfaces later through FreeQuery.
  return sqlite3_step(FPrepStmt) == SQLITE_ROW;
}

void TSQLiteDB::Exec() {
  CheckAccess();
  QL_ASSERT(kSQLiteDBUnit, FPrepStmt != nullptr);
  // For a statement that yields rows, only the first row is stepped and then dropped by the reset;
  // when the step fails, Check raises before the reset runs.
  Check(sqlite3_step(FPrepStmt));
  Check(sqlite3_reset(FPrepStmt));
}

void TSQLiteDB::Reset() {
  CheckAccess();
  QL_ASSERT(kSQLiteDBUnit, FPrepStmt != nullptr);
  // sqlite3_reset rewinds the statement but keeps its bindings, so only the changed parameters
  // need setting before the next run.
  Check(sqlite3_reset(FPrepStmt));
}

void TSQLiteDB::FreeQuery() {
  CheckAccess();
  QL_ASSERT(kSQLiteDBUnit, FPrepStmt != nullptr);
  // Detached before finalizing, so even when finalize raises the slot is empty and QueryOpen
  // reports false.
  sqlite3_stmt* statement = FPrepStmt;
  FPrepStmt = nullptr;
  FColumns.clear();
  // sqlite3_finalize repeats the error of the statement's last failed step, if any.
  Check(sqlite3_finalize(statement));
}

// ---------------------------------------------------------------------------------------
// Field getters

int TSQLiteDB::FieldIndex(const std::string& name) const {
  // Linear search with ASCII case folding; with duplicate names the first column wins, and no
  // match gives -1, which CheckField's assert rejects.
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (strcasecmp(FColumns[i].c_str(), name.c_str()) == 0) return int(i);
  return -1;
}

void TSQLiteDB::CheckField(int index) const {
  QL_ASSERT(kSQLiteDBUnit, FPrepStmt != nullptr);
  // Columns are counted from the copy made by OpenQuery.
  QL_ASSERT(kSQLiteDBUnit, index >= 0 && index < int(FColumns.size()));
}

int TSQLiteDB::GetFieldAsInt(int index) {
  CheckAccess();
  CheckField(index);
  return sqlite3_column_int(FPrepStmt, index);
}

int TSQLiteDB::GetFieldByNameAsInt(const std::string& name) { return GetFieldAsInt(FieldIndex(name)); }

std::int64_t TSQLiteDB::GetFieldAsInt64(int index) {
  CheckAccess();
  CheckField(index);
  return sqlite3_column_int64(FPrepStmt, index);
}

std::int64_t TSQLiteDB::GetFieldByNameAsInt64(const std::string& name) {
  return GetFieldAsInt64(FieldIndex(name));
}

bool TSQLiteDB::GetFieldAsBool(int index) { return GetFieldAsInt(index) != 0; }

bool TSQLiteDB::GetFieldByNameAsBool(const std::string& name) {
  return GetFieldAsBool(FieldIndex(name));
}

double TSQLiteDB::GetFieldAsDouble(int index) {
  CheckAccess();
  CheckField(index);
  return sqlite3_column_double(FPrepStmt, index);
}

std::string TSQLiteDB::GetFieldAsString(int index) {
  CheckAccess();
  CheckField(index);
  // The text is fetched before the byte count, so the count is that of the UTF-8 text; using the
  // count keeps embedded nul bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FPrepStmt, index));
  if (text == nullptr) return {};
  return std::string(text, std::size_t(sqlite3_column_bytes(FPrepStmt, index)));
}

std::string TSQLiteDB::GetFieldByNameAsString(const std::string& name) {
  return GetFieldAsString(FieldIndex(name));
}

TDateTime TSQLiteDB::GetFieldAsDate(int index) {
  CheckAccess();
  CheckField(index);
  // NULL is caught before any conversion and reads as the "no date" value 0.
  if (sqlite3_column_type(FPrepStmt, index) == SQLITE_NULL) return 0;
  return SQLTextToDate(GetFieldAsString(index));
}

TDateTime TSQLiteDB::GetFieldByNameAsDate(const std::string& name) {
  return GetFieldAsDate(FieldIndex(name));
}

bool TSQLiteDB::GetFieldIsNull(int index) {
  CheckAccess();
  CheckField(index);
  return sqlite3_column_type(FPrepStmt, index) == SQLITE_NULL;
}

// ---------------------------------------------------------------------------------------
// Parameter setters

void TSQLiteDB::CheckParam(int index) const {
  QL_ASSERT(kSQLiteDBUnit, FPrepStmt != nullptr);
  // Parameters are numbered from 1 up to the statement's count; the 0 that an unknown name gives
  // fails here.
  QL_ASSERT(kSQLiteDBUnit, index >= 1 && index <= sqlite3_bind_parameter_count(FPrepStmt));
}

int TSQLiteDB::ParamIndex(const std::string& name) const {
  QL_ASSERT(kSQLiteDBUnit, FPrepStmt != nullptr);
  // 0 when the text has no ":NAME", which then fails the index check of the setter.
  return sqlite3_bind_parameter_index(FPrepStmt, (":" + name).c_str());
}

void TSQLiteDB::SetParamAsInt(int index, int value) {
  CheckAccess();
  CheckParam(index);
  Check(sqlite3_bind_int(FPrepStmt, index, value));
}

void TSQLiteDB::SetParamByNameAsInt(const std::string& name, int value) {
  CheckAccess();
  // CheckAccess runs before ParamIndex because ParamIndex reads the statement.
  SetParamAsInt(ParamIndex(name), value);
}

void TSQLiteDB::SetParamAsInt64(int index, std::int64_t value) {
  CheckAccess();
  CheckParam(index);
  Check(sqlite3_bind_int64(FPrepStmt, index, value));
}

void TSQLiteDB::SetParamByNameAsInt64(const std::string& name, std::int64_t value) {
  CheckAccess();
  SetParamAsInt64(ParamIndex(name), value);
}

// Stored as the integer 1 or 0; GetFieldAsBool reads any nonzero value back as true.
void TSQLiteDB::SetParamAsBool(int index, bool value) { SetParamAsInt(index, value ? 1 : 0); }

void TSQLiteDB::SetParamByNameAsBool(const std::string& name, bool value) {
  SetParamByNameAsInt(name, value ? 1 : 0);
}

void TSQLiteDB::SetParamAsDouble(int index, double value) {
  CheckAccess();
  CheckParam(index);
  Check(sqlite3_bind_double(FPrepStmt, index, value));
}

void TSQLiteDB::SetParamAsString(int index, const std::string& value) {
  CheckAccess();
  CheckParam(index);
  if (value.empty() && FNullEmptyStrings)
    Check(sqlite3_bind_null(FPrepStmt, index));
  else
    Check(sqlite3_bind_text(FPrepStmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT));
}

void TSQLiteDB::SetParamByNameAsString(const std::string& name, const std::string& value) {
  CheckAccess();
  SetParamAsString(ParamIndex(name), value);
}

void TSQLiteDB::SetParamAsDate(int index, TDateTime value) {
  CheckAccess();
  CheckParam(index);
  // Otherwise the date's text goes through SetParamAsString; that text is never empty, so
  // NullEmptyStrings cannot turn it into NULL.
  if (FNullZeroDateTime && IsZeroDate(value))
    Check(sqlite3_bind_null(FPrepStmt, index));
  else
    SetParamAsString(index, DateToSQLText(value));
}

void TSQLiteDB::SetParamByNameAsDate(const std::string& name, TDateTime value) {
  CheckAccess();
  SetParamAsDate(ParamIndex(name), value);
}

void TSQLiteDB::SetParamAsDateTime(int index, TDateTime value) {
  CheckAccess();
  CheckParam(index);
  if (FNullZeroDateTime && IsZeroDate(value))
    Check(sqlite3_bind_null(FPrepStmt, index));
  else
    SetParamAsString(index, DateTimeToSQLText(value));
}

void TSQLiteDB::ParamSetNull(int index) {
  CheckAccess();
  CheckParam(index);
  Check(sqlite3_bind_null(FPrepStmt, index));
}

// ---------------------------------------------------------------------------------------
// TSQLiteDBEx

void TSQLiteDBEx::Lock() {
  // The mutex is taken first, so the owner and depth below are changed only by the thread that
  // holds it.
  FCriticalSection.lock();
  // Only the outermost Lock of a thread records it as the owner; nested Locks just deepen the
  // count.
  if (FOwnerDepth++ == 0) FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  FLockCount.fetch_add(1, std::memory_order_relaxed);
}

void TSQLiteDBEx::Unlock() {
  // Decremented before the owner test, so an Unlock from a thread that does not hold the lock
  // still shows up in the counter.
  FLockCount.fetch_sub(1, std::memory_order_relaxed);
  // Only the thread inside the section may leave it; an unbalanced Unlock (from a thread
  // that does not hold it) leaves the counter negative for CheckAccess to report.
  if (FOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  // The owner is cleared before the mutex is released, so the next thread's Lock never sees a
  // stale owner.
  if (--FOwnerDepth == 0) FOwner.store(std::thread::id(), std::memory_order_relaxed);
  FCriticalSection.unlock();
}

void TSQLiteDBEx::CheckAccess() {
  // The counter is a total over all threads: it tells whether some Lock is in force, not which
  // thread holds it.
  const std::int32_t count = FLockCount.load(std::memory_order_relaxed);
  if (count == 0) throw ESQLiteException("Database access requires locking");
  if (count < 0) throw ESQLiteException("Database locking is not balanced");
}

// ---------------------------------------------------------------------------------------
// TSQLiteQuery

TSQLiteTransaction::~TSQLiteTransaction() {
  // After a successful Commit the flag is false, so only a scope left before Commit rolls back.
  if (!FDB.InTransaction()) return;
  try {
    FDB.RollbackTrans();
  } catch (...) {
  }
}

TSQLiteQuery::~TSQLiteQuery() {
  // Nothing is freed after Free, or when OpenQuery found no statement in its text.
  if (FFreed || !FDB.QueryOpen()) return;
  try {
    FDB.FreeQuery();
  } catch (...) {
    // Already on a failure path or the caller did not ask; the statement is gone either way.
  }
}

void TSQLiteQuery::Free() {
  // Set before FreeQuery, so when the finalize raises, the destructor does not free a second time.
  FFreed = true;
  FDB.FreeQuery();
}

} // namespace Cross
