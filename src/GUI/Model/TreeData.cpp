/*
 * Reads process and connection records from a service reply and merges a fresh record into the one
 * a node already shows. Read fills every field through the reader; helpers check ranges and
 * enumerations and throw EConvertError. Update copies only the changing fields and swaps the
 * histories, so identity fields stay as first read. The identity hash, name texts and find and
 * search tests serve the model's matching and filtering.
 */
#include "GUI/Model/TreeData.h"

#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "GUI/Device/NodeDevice.h"

#include <QHash>
#include <QLocale>

#include <limits>
#include <utility>

namespace GUI {

namespace {

const char* const UNIT_NAME = "GUI.TreeData";

QString ReadText(const Common::TCommandReader& reader, const char* name) {
  return QString::fromStdString(reader.ReadString(name));
}

std::uint32_t ReadCardinal(const Common::TCommandReader& reader, const char* name) {
  const std::uint64_t value = reader.ReadUInt64(name);
  // The reader gives 64 bits; anything above the 32-bit maximum throws instead of being truncated,
  // so 4294967296 fails rather than becoming 0.
  if (value > std::numeric_limits<std::uint32_t>::max())
    throw Common::EConvertError(std::string("Value of \"") + name + "\" is out of range");
  return static_cast<std::uint32_t>(value);
}

Common::TCtrlType ReadCtrlType(const Common::TCommandReader& reader) {
  const std::int32_t value = reader.ReadInteger("ctrl-type");
  // Only values from ctRegular to ctBlocked inclusive reach the cast; anything else throws.
  if (value < Common::ctRegular || value > Common::ctBlocked)
    throw Common::EConvertError("Invalid control type " + std::to_string(value));
  return static_cast<Common::TCtrlType>(value);
}

Common::TPriority ReadPriority(const Common::TCommandReader& reader) {
  const std::int32_t value = reader.ReadInteger("priority");
  if (value < Common::prNormal || value > Common::prLow)
    throw Common::EConvertError("Invalid priority " + std::to_string(value));
  return static_cast<Common::TPriority>(value);
}

} // namespace

std::int64_t TFlowHoldingClass::TotalBytes() const {
  // Adding as unsigned makes an overflow wrap instead of being signed overflow; the sum is then
  // converted back to signed.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(FRecvBytes) + static_cast<std::uint64_t>(FSendBytes));
}

void TFlowHoldingClass::ReadFlows(const Common::TCommandReader& reader) {
  FRecvFlow.SetAsString(reader.ReadString("recv-flow"));
  FSendFlow.SetAsString(reader.ReadString("send-flow"));
}

void TFlowHoldingClass::TakeFlowsFrom(TFlowHoldingClass& source) {
  FRecvBytes = source.FRecvBytes;
  FSendBytes = source.FSendBytes;
  // Counters are copied but histories swapped, so source ends up holding this record's former
  // histories.
  std::swap(FRecvFlow, source.FRecvFlow);
  std::swap(FSendFlow, source.FSendFlow);
}

std::size_t TProcessIdentityHash::operator()(const TProcessIdentity& id) const noexcept {
  std::size_t seed = std::hash<std::uint64_t>()(id.RowId);
  // Uses all five fields that operator== compares, so equal identities always hash equally.
  seed = seed * 31 + id.ProcessID;
  seed = seed * 31 + (id.IsService ? 1 : 0);
  seed ^= qHash(id.FileName) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
  seed ^= qHash(id.Description) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
  return seed;
}

void TNodeProcess::Read(const Common::TCommandReader& reader) {
  FRowId = reader.ReadUInt64("row");
  FProcessID = ReadCardinal(reader, "pid");
  FFileName = ReadText(reader, "name");
  FDescription = ReadText(reader, "desc");
  FIsService = reader.ReadBool("service");
  FIsCritical = reader.ReadBool("critical");
  FConnected = reader.ReadBool("connected");
  // Unsigned counters are stored as signed; values past the signed maximum read as negative, and
  // TotalBytes adds them as unsigned again.
  FRecvBytes = static_cast<std::int64_t>(reader.ReadUInt64("recv-bytes"));
  FSendBytes = static_cast<std::int64_t>(reader.ReadUInt64("send-bytes"));
  ReadFlows(reader);
  FRecvLimit = reader.ReadInteger("recv-limit");
  FSendLimit = reader.ReadInteger("send-limit");
  FRecvDelay = reader.ReadInteger("recv-delay");
  FSendDelay = reader.ReadInteger("send-delay");
  FCtrlType = ReadCtrlType(reader);
  FPriority = ReadPriority(reader);
  FPinned = reader.ReadBool("pinned");
  FSkipped = reader.ReadBool("skipped");
}

void TNodeProcess::Update(TNodeProcess&& source) {
  // Row, pid, service flag, file name and description are never overwritten; only the fields below
  // are taken.
  QL_ASSERT(UNIT_NAME, Identity() == source.Identity());
  FConnected = source.FConnected;
  TakeFlowsFrom(source);
  FRecvLimit = source.FRecvLimit;
  FSendLimit = source.FSendLimit;
  FRecvDelay = source.FRecvDelay;
  FSendDelay = source.FSendDelay;
  FCtrlType = source.FCtrlType;
  FPriority = source.FPriority;
  FIsCritical = source.FIsCritical;
  FPinned = source.FPinned;
  FSkipped = source.FSkipped;
}

QString TNodeProcess::GetExeName() const {
  // The service may run on another system: either delimiter ends a folder name.
  const qsizetype slash = std::max(FFileName.lastIndexOf(QLatin1Char('/')), FFileName.lastIndexOf(QLatin1Char('\\')));
  return slash < 0 ? FFileName : FFileName.mid(slash + 1);
}

QString TNodeProcess::ToString() const {
  if (FViewAsName && !FDescription.isEmpty()) return FDescription;
  return GetExeName();
}

QString TNodeProcess::NodeDeviceName() const { return FNodeDevice != nullptr ? FNodeDevice->ToString() : QString(); }

void TNodeConnection::Read(const Common::TCommandReader& reader) {
  FHash = reader.ReadUInt64("hash");
  FValue = ReadText(reader, "remote");
  FOutbound = reader.ReadBool("outbound");
  FAddress = ReadText(reader, "address");
  FLocation = ReadText(reader, "location");
  FRecvBytes = static_cast<std::int64_t>(reader.ReadUInt64("recv-bytes"));
  FSendBytes = static_cast<std::int64_t>(reader.ReadUInt64("send-bytes"));
  ReadFlows(reader);
}

void TNodeConnection::Update(TNodeConnection&& source) {
  // Connections match by Hash alone, so Hash is the one field not copied.
  QL_ASSERT(UNIT_NAME, FHash == source.FHash);
  FValue = source.FValue;
  FAddress = source.FAddress;
  FOutbound = source.FOutbound;
  FLocation = source.FLocation;
  TakeFlowsFrom(source);
}

QString TNodeConnection::NodeProcessName() const {
  return FNodeProcess != nullptr ? FNodeProcess->ToString() : QString();
}

bool MatchesFindText(const QString& name, const QString& findText) {
  if (findText.isEmpty()) return true;
  // Upper-cases both texts with the default locale, so matching follows that locale's case rules.
  const QLocale locale;
  return locale.toUpper(name).contains(locale.toUpper(findText));
}

bool MatchesSearchText(const QString& name, const QString& typed) {
  // Unlike the find test, this uses Qt's case folding rather than the locale, and needs a prefix
  // match.
  return name.startsWith(typed, Qt::CaseInsensitive);
}

} // namespace GUI
