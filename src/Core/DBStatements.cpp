/*
 * Builds the few SQL texts that vary: the optional process filter of the usage queries and the
 * LIKE form of an auto-block pattern.
 */
#include "Core/DBStatements.h"

namespace Core::SQL {

std::string ProcessClause(std::uint64_t rowId) {
  // Row 0 means every program.
  if (rowId == 0) return {};
  return "AND PROCESS_ID = " + std::to_string(rowId) + " ";
}

std::string UsageByDateSQL(std::uint64_t rowId) {
  return UsageByDateHead + ProcessClause(rowId) + UsageByDateTail;
}

std::string UsageByHourSQL(std::uint64_t rowId) {
  return UsageByHourHead + ProcessClause(rowId) + UsageByHourTail;
}

std::string AutoBlockLikePattern(const std::string& pattern) {
  // Example: "C:\App_1\*" becomes "C:\\App\_1\\%", and a lone "*" becomes "%", which matches every
  // name.
  const bool prefix = !pattern.empty() && pattern.back() == '*';
  const std::size_t literal = prefix ? pattern.size() - 1 : pattern.size();
  std::string result;
  result.reserve(pattern.size() + 8);
  for (std::size_t i = 0; i < literal; ++i) {
    const char c = pattern[i];
    if (c == '\\' || c == '%' || c == '_') result += '\\';
    result += c;
  }
  if (prefix) result += '%';
  return result;
}

} // namespace Core::SQL
