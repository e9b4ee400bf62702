#pragma once

// Every SQL statement the service runs, in one place. Values always travel as bound
// parameters (":NAME" set by name, "?" by index); the one exception is the process clause
// of the usage-by-date and usage-by-hour queries, built by UsageByDateSQL/UsageByHourSQL
// from an unsigned 64-bit row id, so no text can reach the SQL that way.
//
// Dates are bound as "yyyy-mm-dd" text, date-times as "yyyy-mm-dd hh:nn:ss", booleans as
// 0 or 1, ids and byte counts as 64-bit integers, strings as UTF-8 with "" bound as NULL.

#include <cstdint>
#include <string>

namespace Core::SQL {

// ---- Schema. DDL lines end with CR LF, as the files written by earlier versions have them.

inline constexpr const char* CreateEvent =
    "CREATE TABLE IF NOT EXISTS EVENT (\r\n"
    "ID INTEGER PRIMARY KEY NOT NULL,\r\n"
    "MESSAGE_TEXT TEXT NOT NULL,\r\n"
    "MESSAGE_TIME TIMESTAMP NOT NULL,\r\n"
    "MESSAGE_TYPE INTEGER NOT NULL)\r\n";

inline constexpr const char* CreateConfig =
    "CREATE TABLE IF NOT EXISTS CONFIG (\r\n"
    "PARAM_NAME TEXT NOT NULL PRIMARY KEY,\r\n"
    "PARAM_VALUE VARIANT)\r\n";

inline constexpr const char* CreateProcess =
    "CREATE TABLE IF NOT EXISTS PROCESS (\r\n"
    "ID INTEGER PRIMARY KEY NOT NULL,\r\n"
    "FILE_NAME TEXT UNIQUE NOT NULL,\r\n"
    "FILE_DESC TEXT,\r\n"
    "FLAGS INTEGER NOT NULL DEFAULT 0,\r\n"
    "PRIORITY INTEGER NOT NULL DEFAULT 0,\r\n"
    "CTRL_TYPE INTEGER NOT NULL DEFAULT 0,\r\n"
    "RECV_LIMIT INTEGER NOT NULL DEFAULT 0,\r\n"
    "SEND_LIMIT INTEGER NOT NULL DEFAULT 0,\r\n"
    "RECV_DELAY INTEGER NOT NULL DEFAULT 0,\r\n"
    "SEND_DELAY INTEGER NOT NULL DEFAULT 0)\r\n";

inline constexpr const char* CreateUsage =
    "CREATE TABLE IF NOT EXISTS USAGE (\r\n"
    "DATE DATE NOT NULL,\r\n"
    "HOUR NOT NULL,\r\n"
    "PROCESS_ID INTEGER NOT NULL,\r\n"
    "RECV_BYTES BIGINT NOT NULL DEFAULT 0,\r\n"
    "SEND_BYTES BIGINT NOT NULL DEFAULT 0,\r\n"
    "CHECK(HOUR BETWEEN 0 AND 23),\r\n"
    "PRIMARY KEY(DATE, HOUR, PROCESS_ID),\r\n"
    "FOREIGN KEY(PROCESS_ID) REFERENCES PROCESS(ID)\r\n"
    "ON UPDATE CASCADE ON DELETE CASCADE)\r\n";

// Upgrade steps, by the user_version they start from.
inline constexpr const char* UpgradeFrom0 = // PROCESS.PINNED
    "ALTER TABLE PROCESS ADD COLUMN PINNED BOOLEAN\r\n"
    "NOT NULL CHECK (PINNED IN (0, 1)) DEFAULT 0\r\n";

inline constexpr const char* UpgradeFrom1 = // AUTOBLOCK
    "CREATE TABLE AUTOBLOCK (\r\n"
    "FILE_NAME TEXT PRIMARY KEY NOT NULL)\r\n";

inline constexpr const char* UpgradeFrom2 = // PROCESS.SKIPPED
    "ALTER TABLE PROCESS ADD COLUMN SKIPPED BOOLEAN\r\n"
    "NOT NULL CHECK (SKIPPED IN (0, 1)) DEFAULT 0\r\n";

inline constexpr const char* UpgradeFrom3 = // DEVICE
    "CREATE TABLE DEVICE (\r\n"
    "ID INTEGER PRIMARY KEY NOT NULL,\r\n"
    "CTRL_TYPE INTEGER NOT NULL DEFAULT 0,\r\n"
    "RECV_LIMIT INTEGER NOT NULL DEFAULT 0,\r\n"
    "SEND_LIMIT INTEGER NOT NULL DEFAULT 0,\r\n"
    "RECV_DELAY INTEGER NOT NULL DEFAULT 0,\r\n"
    "SEND_DELAY INTEGER NOT NULL DEFAULT 0)\r\n";

inline constexpr int CurrentVersion = 4;

// Connection set-up, run in this order when the database opens.
inline constexpr const char* PragmaTempStore = "PRAGMA temp_store = 2"; // temporary tables in memory
inline constexpr const char* PragmaForeignKeys = "PRAGMA foreign_keys = ON";
inline constexpr const char* PragmaJournalMode = "PRAGMA journal_mode = WAL";
inline constexpr const char* PragmaSynchronous = "PRAGMA synchronous = NORMAL";

// Milliseconds a statement waits for an outside reader or writer of the file.
inline constexpr int BusyTimeoutMs = 10'000;

// ---- Event log (Core.Logger). Positional: text, date-time, type (0 error, 1 warning,
// 2 information). Prepared once per flush, executed once per message.
inline constexpr const char* InsertEvent =
    "INSERT INTO EVENT (MESSAGE_TEXT, MESSAGE_TIME, MESSAGE_TYPE) VALUES (?, ?, ?)";

// ---- Usage (Core.UsageQueue). Named; one execution per queued record, one transaction
// per flush. The upsert adds to the row of that date, hour and program.
inline constexpr const char* UpsertUsage =
    "INSERT INTO USAGE (DATE, HOUR, PROCESS_ID, RECV_BYTES, SEND_BYTES) VALUES (:DATE, :HOUR, "
    ":PROCESS_ID, :RECV_BYTES, :SEND_BYTES) ON CONFLICT(DATE, HOUR, PROCESS_ID) DO UPDATE SET "
    "RECV_BYTES = RECV_BYTES + excluded.RECV_BYTES, SEND_BYTES = SEND_BYTES + excluded.SEND_BYTES";

// ---- Settings (Core.Settings). Positional: key, then value.
inline constexpr const char* SelectConfig = "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?";
inline constexpr const char* ReplaceConfig =
    "INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)";

// ---- Process table (Core.ProcessTable). Named.
// Columns read by name: ID, PINNED, SKIPPED, PRIORITY, CTRL_TYPE, RECV_LIMIT, SEND_LIMIT,
// RECV_DELAY, SEND_DELAY.
inline constexpr const char* SelectProcess = "SELECT * FROM PROCESS WHERE FILE_NAME = :FILE_NAME";
// When SelectProcess found nothing; the new row id becomes the process's RowId.
inline constexpr const char* InsertProcess =
    "INSERT INTO PROCESS (FILE_NAME, FILE_DESC, FLAGS) VALUES (:FILE_NAME, :FILE_DESC, :FLAGS)";
inline constexpr const char* UpdateProcess =
    "UPDATE PROCESS SET RECV_LIMIT = :RECV_LIMIT, SEND_LIMIT = :SEND_LIMIT, RECV_DELAY = "
    ":RECV_DELAY, SEND_DELAY = :SEND_DELAY, CTRL_TYPE = :CTRL_TYPE, PRIORITY = :PRIORITY, PINNED = "
    ":PINNED, SKIPPED = :SKIPPED WHERE ID = :ID";
// Machine-wide limits; no row leaves the defaults. Columns: CTRL_TYPE, RECV_LIMIT,
// SEND_LIMIT, RECV_DELAY, SEND_DELAY.
inline constexpr const char* SelectDevice = "SELECT * FROM DEVICE WHERE ID = 0";
inline constexpr const char* ReplaceDevice =
    "INSERT OR REPLACE INTO DEVICE (ID, CTRL_TYPE, RECV_LIMIT, SEND_LIMIT, RECV_DELAY, SEND_DELAY) "
    "VALUES (0, :CTRL_TYPE, :RECV_LIMIT, :SEND_LIMIT, :RECV_DELAY, :SEND_DELAY)";
// Column FILE_NAME: a program path or a folder prefix ending with "*".
inline constexpr const char* SelectAutoBlock = "SELECT * FROM AUTOBLOCK";

// ---- Packet threads: fetched as tables, the count is ResultSet[1]. Both zero means no
// shaping is configured anywhere.
inline constexpr const char* CountShapedProcesses =
    "SELECT COUNT(*) FROM PROCESS WHERE (CTRL_TYPE <> 0) OR (PRIORITY <> 0)";
inline constexpr const char* CountShapedDevice =
    "SELECT COUNT(*) FROM DEVICE WHERE (ID = 0) AND (CTRL_TYPE <> 0)";

// ---- Command handlers. Named; :DF and :DT are the first and last date, inclusive.
inline constexpr const char* UsageByProcess =
    "SELECT PROCESS_ID, FILE_NAME, FILE_DESC, FLAGS, SUM(RECV_BYTES) AS RECV_TOTAL, SUM(SEND_BYTES) "
    "AS SEND_TOTAL FROM USAGE JOIN PROCESS ON USAGE.PROCESS_ID = PROCESS.ID WHERE DATE BETWEEN :DF "
    "AND :DT GROUP BY PROCESS_ID ORDER BY RECV_TOTAL + SEND_TOTAL DESC";
// Use UsageByDateSQL / UsageByHourSQL, which add the optional process clause.
inline constexpr const char* UsageByDateHead =
    "SELECT DATE, SUM(RECV_BYTES) AS RECV_TOTAL, SUM(SEND_BYTES) AS SEND_TOTAL FROM USAGE WHERE DATE "
    "BETWEEN :DF AND :DT ";
inline constexpr const char* UsageByDateTail = "GROUP BY DATE ORDER BY DATE DESC";
inline constexpr const char* UsageByHourHead =
    "SELECT HOUR, SUM(RECV_BYTES) AS RECV_TOTAL, SUM(SEND_BYTES) AS SEND_TOTAL FROM USAGE WHERE DATE = "
    ":DATE ";
inline constexpr const char* UsageByHourTail = "GROUP BY HOUR ORDER BY HOUR";
inline constexpr const char* InsertAutoBlock = "INSERT INTO AUTOBLOCK (FILE_NAME) VALUES (:FILE_NAME)";
inline constexpr const char* DeleteAutoBlock = "DELETE FROM AUTOBLOCK WHERE FILE_NAME = :FILE_NAME";
// :FILE_NAME is AutoBlockLikePattern of the auto-block pattern; :CTRL_TYPE is 3 (blocked)
// when the pattern is added and 0 when it is removed. The escape character keeps "%" and
// "_" of a path literal, as the in-memory match takes them.
inline constexpr const char* UpdateAutoBlocked =
    "UPDATE PROCESS SET CTRL_TYPE = :CTRL_TYPE WHERE UUPPER(FILE_NAME) LIKE UUPPER(:FILE_NAME) ESCAPE '\\'";
// The blocked programs a removed pattern matched (:FILE_NAME as for UpdateAutoBlocked):
// each goes back to regular unless another rule still matches it.
inline constexpr const char* SelectAutoBlocked =
    "SELECT ID, FILE_NAME FROM PROCESS WHERE CTRL_TYPE = 3 AND UUPPER(FILE_NAME) LIKE UUPPER(:FILE_NAME) ESCAPE '\\'";
inline constexpr const char* UpdateProcessCtrlType = "UPDATE PROCESS SET CTRL_TYPE = :CTRL_TYPE WHERE ID = :ID";
// Followed by TSQLiteDB::Vacuum.
inline constexpr const char* DeleteUsage = "DELETE FROM USAGE";
// The reset in slices, so that other writers get the database between them: repeated
// until it deletes nothing, then Vacuum and CheckpointTruncate.
inline constexpr const char* DeleteUsageSlice =
    "DELETE FROM USAGE WHERE ROWID IN (SELECT ROWID FROM USAGE LIMIT 5000)";
// Copies the log into the file and empties it (the reset leaves a log as large as the
// rows it deleted).
inline constexpr const char* CheckpointTruncate = "PRAGMA wal_checkpoint(TRUNCATE)";
// The usage reports' own connections only read.
inline constexpr const char* PragmaQueryOnly = "PRAGMA query_only = ON";

// The LIKE form of an auto-block pattern for UpdateAutoBlocked: backslash, "%" and "_"
// escaped with a backslash, and a trailing "*" (only that one) turned into "%"; a "*"
// elsewhere stays a literal star, as in TAutoBlockItem::Matches.
std::string AutoBlockLikePattern(const std::string& pattern);
// "AND PROCESS_ID = <rowId> " for a row other than 0, else "".
std::string ProcessClause(std::uint64_t rowId);
// The usage-by-date query (:DF, :DT), limited to one program when rowId is not 0.
std::string UsageByDateSQL(std::uint64_t rowId);
// The usage-by-hour query (:DATE), limited to one program when rowId is not 0.
std::string UsageByHourSQL(std::uint64_t rowId);

} // namespace Core::SQL
