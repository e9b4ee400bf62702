#include "Core/ProcessTable/AutoBlockItem.h"

#include "Cross/SQLite/SQLiteUnicode.h"

#include <string_view>

namespace Core {

namespace {

// The case mapper of the user's locale, the same one the database's "uupper" uses, so a
// rule matches here exactly the paths the AUTOBLOCK update statements match in SQL.
// Opened once; its const operations are safe from any thread.
const Cross::TSQLiteUnicode& Unicode() {
  static const Cross::TSQLiteUnicode unicode;
  return unicode;
}

} // namespace

bool TAutoBlockItem::Matches(const std::string& FileName) const {
  const Cross::TSQLiteUnicode& unicode = Unicode();
  const std::string_view pattern(FFileName);
  if (!pattern.empty() && pattern.back() == '*') {
    // Upper-case both before comparing lengths: case mapping may change the byte count.
    const std::string prefix = unicode.ToUpper(pattern.substr(0, pattern.size() - 1));
    const std::string name = unicode.ToUpper(FileName);
    return std::string_view(name).starts_with(prefix);
  }
  return unicode.ToUpper(pattern) == unicode.ToUpper(FileName);
}

} // namespace Core
