#pragma once

// All rows of a query as "a|b|c" lines, for comparing what a table holds; the caller holds
// the database lock if the connection is shared.

#include "Cross/SQLite/SQLiteDB.h"

#include <string>
#include <vector>

namespace CoreTest {

inline std::vector<std::string> Rows(Cross::TSQLiteDB& db, const std::string& sql) {
  std::vector<std::string> rows;
  Cross::TSQLiteQuery query(db, sql);
  while (db.Next()) {
    std::string row;
    for (int i = 0; i < int(db.Columns().size()); ++i) row += (i ? "|" : "") + db.GetFieldAsString(i);
    rows.push_back(row);
  }
  query.Free();
  return rows;
}

} // namespace CoreTest
