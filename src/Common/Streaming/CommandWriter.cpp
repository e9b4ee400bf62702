/*
 * Save appends the command name and the status block under root after any payload, then
 * serialises.
 */
#include "Common/Streaming/CommandWriter.h"

#include "Common/Exceptions.h"

namespace Common {

void TCommandWriter::Save() {
  const std::string_view name = XMLCommandName(FCommand);
  // An unassigned or out-of-range command has no wire name.
  QL_ASSERT("Common.Streaming", !name.empty());
  GoRoot();
  WriteString("command", name);
  GoRoot();
  OpenNode("status");
  WriteBool("value", FStatus);
  WriteString("message", FMessage);
  TXMLWriter::Save();
}

} // namespace Common
