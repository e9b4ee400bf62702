#pragma once

// The service's replies as plain records: what qlctl prints, independent of how it is
// printed. Readers take a reply document with the cursor at root and leave it there.

#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/XMLValues.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Qlctl {

// One item of XmlGetProcessTable. Rates are bytes per second over the last five seconds
// of the two-minute histories (0 when the service sent no histories: an idle process).
struct TProcessRecord {
  std::uint32_t Pid = 0;
  std::uint64_t Row = 0;
  std::string FileName; // full image path
  std::string Description;
  bool IsService = false;
  bool IsCritical = false;
  bool Connected = false;
  std::uint64_t RecvBytes = 0; // session totals
  std::uint64_t SendBytes = 0;
  std::uint64_t RecvRate = 0;
  std::uint64_t SendRate = 0;
  std::int32_t CtrlType = 0; // TCtrlType ordinal as sent
  std::int32_t Priority = 0; // TPriority ordinal as sent
  std::int32_t RecvLimit = 0; // KiB per second
  std::int32_t SendLimit = 0;
  std::int32_t RecvDelay = 0; // milliseconds
  std::int32_t SendDelay = 0;
  bool Pinned = false;
  bool Skipped = false;

  // The file-name part of FileName, the name the console shows; the whole text when it
  // has no "/".
  std::string ExeName() const;
};

struct TConnectionRecord {
  std::uint64_t Hash = 0;
  std::string Remote;   // "host: port"
  std::string Location; // country code, may be empty
  std::string Address;
  bool Outbound = false;
  std::uint64_t RecvRate = 0;
  std::uint64_t SendRate = 0;
  std::uint64_t RecvBytes = 0;
  std::uint64_t SendBytes = 0;
};

// One program of XmlGetProcessUsage.
struct TProgramUsageRecord {
  std::uint64_t Row = 0;
  std::int32_t Flags = 0;
  std::string FileDesc;
  std::string FileName;
  std::uint64_t RecvTotal = 0;
  std::uint64_t SendTotal = 0;
};

// One day of XmlGetUsageByDate (Hour unused) or one hour of XmlGetUsageByHour (Date
// unused).
struct TUsageSliceRecord {
  Common::TDateTime Date = 0;
  std::int32_t Hour = 0;
  std::uint64_t RecvTotal = 0;
  std::uint64_t SendTotal = 0;
};

struct TAutoBlockRecord {
  std::string FileName;
  bool Status = false; // the named file or folder exists now
};

// The machine-wide shaping values of XmlSessionSetup, with the service's identity.
struct TDeviceRecord {
  std::string Version;
  std::string NodeName;
  std::int32_t CtrlType = 0;
  std::int32_t RecvLimit = 0;
  std::int32_t SendLimit = 0;
  std::int32_t RecvDelay = 0;
  std::int32_t SendDelay = 0;
  // The service's settings; SettingsKnown false when the reply had none.
  bool SettingsKnown = false;
  bool Filtered = false;          // the LAN filter: traffic inside the local network is not counted
  std::int32_t MonthStarts = 1;   // first day of the accounting month
  std::optional<bool> PasswordSet; // absent from services that do not say
};

std::vector<TProcessRecord> ReadProcessTable(Common::TCommandReader& reply);
std::vector<TConnectionRecord> ReadConnections(Common::TCommandReader& reply);
std::vector<TProgramUsageRecord> ReadProgramUsage(Common::TCommandReader& reply);
std::vector<TUsageSliceRecord> ReadUsageByDate(Common::TCommandReader& reply);
std::vector<TUsageSliceRecord> ReadUsageByHour(Common::TCommandReader& reply);
std::vector<TAutoBlockRecord> ReadAutoBlock(Common::TCommandReader& reply);
TDeviceRecord ReadSessionSetup(Common::TCommandReader& reply);

// Busiest first: by download plus upload rate, then by session total, then by process id.
void SortBusiestFirst(std::vector<TProcessRecord>& records);

// "regular", "limited", "delayed", "blocked"; the number for anything else.
std::string CtrlTypeName(std::int32_t ctrlType);
// "normal", "high", "low"; the number for anything else.
std::string PriorityName(std::int32_t priority);
// The control type with its values: "limited 100/50 KiB/s" (download/upload, "-" for no
// limit in a direction), "delayed 20/0 ms", "blocked", "regular".
std::string ControlText(std::int32_t ctrlType, std::int32_t recvLimit, std::int32_t sendLimit,
                        std::int32_t recvDelay, std::int32_t sendDelay);

} // namespace Qlctl
