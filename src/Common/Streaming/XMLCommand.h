#pragma once

#include <array>
#include <string_view>

namespace Common {

// The commands of the console-service protocol. Only the names travel (the `command`
// element carries the enumerator's name); the ordinals are internal and index dispatch
// tables and command queues. Ordinal 10 is unassigned.
enum class TXMLCommand : int {
  XmlInvalidCommand = 0,
  XmlSessionSetup = 1,
  XmlGetProcessTable = 2,
  XmlGetProcessIcon = 3,
  XmlGetConnections = 4,
  XmlSetProcessLimit = 5,
  XmlSetSettings = 6,
  XmlSetProcessPriority = 7,
  XmlGetLargeFlow = 8,
  XmlEndProcess = 9,
  XmlGetProcessUsage = 11,
  XmlGetUsageByDate = 12,
  XmlGetUsageByHour = 13,
  XmlGetAutoBlock = 14,
  XmlSetProcessPinned = 15,
  XmlAddAutoBlock = 16,
  XmlDelAutoBlock = 17,
  XmlSetProcessSkipped = 18,
  XmlResetUsage = 19,
  XmlSetDeviceLimit = 20,
};

// Highest ordinal; dispatch tables have XMLCommandHigh + 1 entries.
inline constexpr int XMLCommandHigh = 20;

// Every command in ordinal order, XmlInvalidCommand included.
inline constexpr std::array<TXMLCommand, 20> XMLCommands = {
    TXMLCommand::XmlInvalidCommand,     TXMLCommand::XmlSessionSetup,
    TXMLCommand::XmlGetProcessTable,    TXMLCommand::XmlGetProcessIcon,
    TXMLCommand::XmlGetConnections,     TXMLCommand::XmlSetProcessLimit,
    TXMLCommand::XmlSetSettings,        TXMLCommand::XmlSetProcessPriority,
    TXMLCommand::XmlGetLargeFlow,       TXMLCommand::XmlEndProcess,
    TXMLCommand::XmlGetProcessUsage,    TXMLCommand::XmlGetUsageByDate,
    TXMLCommand::XmlGetUsageByHour,     TXMLCommand::XmlGetAutoBlock,
    TXMLCommand::XmlSetProcessPinned,   TXMLCommand::XmlAddAutoBlock,
    TXMLCommand::XmlDelAutoBlock,       TXMLCommand::XmlSetProcessSkipped,
    TXMLCommand::XmlResetUsage,         TXMLCommand::XmlSetDeviceLimit,
};

// The wire name ("XmlGetProcessTable"); empty for a value that names no command
// (ordinal 10, or anything cast from outside 0..20).
std::string_view XMLCommandName(TXMLCommand command);

// The command whose name equals the text exactly, letter case included; XmlInvalidCommand
// for any other text.
TXMLCommand XMLCommandFromName(std::string_view name);

} // namespace Common
