#include "Core/DBStatements.h"

namespace Core::SQL {

std::string ProcessClause(std::uint64_t rowId) {
  if (rowId == 0) return {};
  return "AND PROCESS_ID = " + std::to_string(rowId) + " ";
}

std::string UsageByDateSQL(std::uint64_t rowId) {
  return UsageByDateHead + ProcessClause(rowId) + UsageByDateTail;
}

std::string UsageByHourSQL(std::uint64_t rowId) {
  return UsageByHourHead + ProcessClause(rowId) + UsageByHourTail;
}

} // namespace Core::SQL
