/*
 * Maps command ordinals to their wire names and back through one table indexed by ordinal.
 */
#include "Common/Streaming/XMLCommand.h"

namespace Common {

namespace {

// Indexed by ordinal; the empty entry is the unassigned ordinal 10.
constexpr std::array<std::string_view, XMLCommandHigh + 1> CommandNames = {
    "XmlInvalidCommand",  "XmlSessionSetup",       "XmlGetProcessTable", "XmlGetProcessIcon",
    "XmlGetConnections",  "XmlSetProcessLimit",    "XmlSetSettings",     "XmlSetProcessPriority",
    "XmlGetLargeFlow",    "XmlEndProcess",         "",                   "XmlGetProcessUsage",
    "XmlGetUsageByDate",  "XmlGetUsageByHour",     "XmlGetAutoBlock",    "XmlSetProcessPinned",
    "XmlAddAutoBlock",    "XmlDelAutoBlock",       "XmlSetProcessSkipped", "XmlResetUsage",
    "XmlSetDeviceLimit",
};

} // namespace

std::string_view XMLCommandName(TXMLCommand command) {
  const int ordinal = static_cast<int>(command);
  // Values cast from outside 0..XMLCommandHigh would index past the table, so they get the empty
  // name, as ordinal 10 does.
  if (ordinal < 0 || ordinal > XMLCommandHigh) return {};
  return CommandNames[static_cast<std::size_t>(ordinal)];
}

TXMLCommand XMLCommandFromName(std::string_view name) {
  // The empty text must not match the unassigned ordinal's empty entry.
  if (name.empty()) return TXMLCommand::XmlInvalidCommand;
  for (int ordinal = 0; ordinal <= XMLCommandHigh; ++ordinal) {
    // A linear scan over 21 entries with an exact, case-sensitive comparison; the non-empty names
    // are distinct, so at most one ordinal matches.
    if (CommandNames[static_cast<std::size_t>(ordinal)] == name) return static_cast<TXMLCommand>(ordinal);
  }
  return TXMLCommand::XmlInvalidCommand;
}

} // namespace Common
