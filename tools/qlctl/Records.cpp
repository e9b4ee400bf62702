/*
 * Turns a service reply, read through a command reader, into plain record structs, and supplies
 * the sort and naming helpers the views print with. The list readers all go through ReadList: it
 * saves the cursor, enters the named list, runs a per-item lambda with the cursor on each child in
 * turn, and restores the cursor. Because of that, several readers can run one after another on the
 * same reply. Every text taken from the reply passes through TerminalSafe before it is stored, and
 * rates come from the flow histories through RateOf. ReadSessionSetup reads two root fields, then
 * the optional settings node and the required limits node, returning to root after each.
 */
#include "qlctl/Records.h"

#include "qlctl/Table.h"

#include "Common/Shaping.h"
#include "Common/Streaming/StreamError.h"
#include "Common/Streaming/XMLValues.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace Qlctl {

namespace {

// Calls readItem with the cursor on each `item` of the list `listName`; the cursor is
// back at root afterwards, also when the list is missing.
template <class T>
std::vector<T> ReadList(Common::TCommandReader& reply, const char* listName,
                        const std::function<void(Common::TCommandReader&, T&)>& readItem) {
  std::vector<T> records;
  reply.PushNode();
  try {
    reply.EnterNode(listName);
  } catch (const Common::Exception&) {
    // The pop in the handler restores the saved position before the exception goes on, so a
    // missing list reaches the caller as an error, never as an empty vector.
    reply.PopNode();
    throw;
  }
  // Children are entered by position, so every child of the list node is read as an item, whatever
  // its name.
  const int count = reply.ChildCount();
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Each item gets its own push and pop, so readItem may move the cursor freely within the item
    // without disturbing the walk over the list.
    reply.PushNode();
    reply.EnterNodeByIndex(i);
    // emplace_back default-constructs the record, and the lambda fills it in place; fields the
    // lambda does not read keep the struct's defaults.
    readItem(reply, records.emplace_back());
    reply.PopNode();
  }
  reply.PopNode();
  return records;
}

// The five-second rate of a two-minute history in its text form; 0 when absent.
std::uint64_t RateOf(const std::string& flowText) {
  // The service sends no history for an idle process, so an empty text means a rate of 0 and no
  // flow object is built.
  if (flowText.empty()) return 0;
  Common::TFlowInfo flow = Common::TFlowInfo::CreateSmall();
  flow.SetAsString(flowText);
  return flow.GetRate();
}

} // namespace

// rfind takes the last slash: "/usr/bin/curl" gives "curl". A path ending in "/" gives an empty
// name, which ShownName replaces with "[pid N]".
std::string TProcessRecord::ExeName() const {
  const auto slash = FileName.rfind('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

std::vector<TProcessRecord> ReadProcessTable(Common::TCommandReader& reply) {
  return ReadList<TProcessRecord>(reply, "process", [](Common::TCommandReader& r, TProcessRecord& p) {
    // The pid is read as a signed 64-bit value; the cast keeps its low 32 bits.
    p.Pid = static_cast<std::uint32_t>(r.ReadInt64("pid"));
    p.Row = r.ReadUInt64("row");
    // Names and descriptions come from the service and end up on the terminal, so they are made
    // terminal-safe here, once, rather than in each view.
    p.FileName = TerminalSafe(r.ReadString("name"));
    p.Description = TerminalSafe(r.ReadString("desc"));
    p.IsService = r.ReadBool("service");
    p.IsCritical = r.ReadBool("critical");
    p.Connected = r.ReadBool("connected");
    p.RecvBytes = r.ReadUInt64("recv-bytes");
    p.SendBytes = r.ReadUInt64("send-bytes");
    // An empty history, which is the idle case, gives 0 through RateOf.
    p.RecvRate = RateOf(r.ReadString("recv-flow"));
    p.SendRate = RateOf(r.ReadString("send-flow"));
    p.CtrlType = r.ReadInteger("ctrl-type");
    p.Priority = r.ReadInteger("priority");
    p.RecvLimit = r.ReadInteger("recv-limit");
    p.SendLimit = r.ReadInteger("send-limit");
    p.RecvDelay = r.ReadInteger("recv-delay");
    p.SendDelay = r.ReadInteger("send-delay");
    p.Pinned = r.ReadBool("pinned");
    p.Skipped = r.ReadBool("skipped");
  });
}

std::vector<TConnectionRecord> ReadConnections(Common::TCommandReader& reply) {
  return ReadList<TConnectionRecord>(reply, "connection", [](Common::TCommandReader& r, TConnectionRecord& c) {
    c.Hash = r.ReadUInt64("hash");
    c.Remote = TerminalSafe(r.ReadString("remote"));
    c.Location = TerminalSafe(r.ReadString("location"));
    c.Address = TerminalSafe(r.ReadString("address"));
    c.Outbound = r.ReadBool("outbound");
    c.RecvRate = RateOf(r.ReadString("recv-flow"));
    c.SendRate = RateOf(r.ReadString("send-flow"));
    c.RecvBytes = r.ReadUInt64("recv-bytes");
    c.SendBytes = r.ReadUInt64("send-bytes");
  });
}

std::vector<TProgramUsageRecord> ReadProgramUsage(Common::TCommandReader& reply) {
  return ReadList<TProgramUsageRecord>(reply, "usage", [](Common::TCommandReader& r, TProgramUsageRecord& u) {
    u.Row = r.ReadUInt64("row");
    u.Flags = r.ReadInteger("flags");
    u.FileDesc = TerminalSafe(r.ReadString("filedesc"));
    u.FileName = TerminalSafe(r.ReadString("filename"));
    u.RecvTotal = r.ReadUInt64("recv-total");
    u.SendTotal = r.ReadUInt64("send-total");
  });
}

std::vector<TUsageSliceRecord> ReadUsageByDate(Common::TCommandReader& reply) {
  return ReadList<TUsageSliceRecord>(reply, "usage", [](Common::TCommandReader& r, TUsageSliceRecord& u) {
    u.Date = r.ReadDate("date");
    u.RecvTotal = r.ReadUInt64("recv-total");
    u.SendTotal = r.ReadUInt64("send-total");
  });
}

std::vector<TUsageSliceRecord> ReadUsageByHour(Common::TCommandReader& reply) {
  return ReadList<TUsageSliceRecord>(reply, "usage", [](Common::TCommandReader& r, TUsageSliceRecord& u) {
    u.Hour = r.ReadInteger("hour");
    u.RecvTotal = r.ReadUInt64("recv-total");
    u.SendTotal = r.ReadUInt64("send-total");
  });
}

std::vector<TAutoBlockRecord> ReadAutoBlock(Common::TCommandReader& reply) {
  return ReadList<TAutoBlockRecord>(reply, "autoblock", [](Common::TCommandReader& r, TAutoBlockRecord& a) {
    a.FileName = TerminalSafe(r.ReadString("filename"));
    a.Status = r.ReadBool("status");
  });
}

TDeviceRecord ReadSessionSetup(Common::TCommandReader& reply) {
  TDeviceRecord device;
  // version and nodename sit at the root of the reply, so they are read before any node is
  // entered.
  device.Version = TerminalSafe(reply.ReadString("version"));
  device.NodeName = TerminalSafe(reply.ReadString("nodename"));
  reply.PushNode();
  bool hasSettings = true;
  // A reply that has no settings node makes EnterNode throw EStreamError. It is caught so that the
  // limits can still be read, and any other exception type passes through. SettingsKnown then
  // stays false, and the settings fields keep their defaults, such as MonthStarts 1.
  try {
    reply.EnterNode("settings");
  } catch (const Common::EStreamError&) {
    hasSettings = false; // a reply that carries the limits only
  }
  if (hasSettings) {
    device.SettingsKnown = true;
    device.Filtered = reply.ReadBool("filtered");
    device.MonthStarts = reply.ReadInteger("mstarts");
    // Empty when the service does not say.
    const std::string passwordSet = reply.ReadString("password-set");
    // An empty text leaves PasswordSet as nullopt, which the views show as "unknown" or leave out
    // of the JSON.
    if (!passwordSet.empty()) device.PasswordSet = Common::XMLTextToBool(passwordSet);
  }
  // This runs whether or not settings was entered, matching the push above, and it puts the cursor
  // back at root because limits is a sibling of settings.
  reply.PopNode();
  reply.PushNode();
  // Unlike settings, limits is required: a reply without it throws here.
  reply.EnterNode("limits");
  device.CtrlType = reply.ReadInteger("ctrl-type");
  device.RecvLimit = reply.ReadInteger("recv-limit");
  device.SendLimit = reply.ReadInteger("send-limit");
  device.RecvDelay = reply.ReadInteger("recv-delay");
  device.SendDelay = reply.ReadInteger("send-delay");
  reply.PopNode();
  return device;
}

void SortBusiestFirst(std::vector<TProcessRecord>& records) {
  // The tuples compare lexicographically, so the rate sum decides first and the byte total only
  // breaks ties.
  const auto key = [](const TProcessRecord& p) {
    // Sums of two 64-bit counters: real values stay far below the wrap.
    return std::make_tuple(p.RecvRate + p.SendRate, p.RecvBytes + p.SendBytes);
  };
  // The comparison is descending on the key, then ascending on pid. For example, a process at rate
  // 10 with 0 bytes comes before one at rate 0 with 500 bytes. stable_sort keeps the incoming
  // order only for records equal on all three.
  std::stable_sort(records.begin(), records.end(), [&](const TProcessRecord& a, const TProcessRecord& b) {
    const auto ka = key(a);
    const auto kb = key(b);
    if (ka != kb) return ka > kb;
    return a.Pid < b.Pid;
  });
}

std::string CtrlTypeName(std::int32_t ctrlType) {
  switch (ctrlType) {
  case Common::ctRegular: return "regular";
  case Common::ctLimited: return "limited";
  case Common::ctDelayed: return "delayed";
  case Common::ctBlocked: return "blocked";
  // An ordinal with no name, for example one from a newer service, still prints as its decimal
  // number.
  default: return std::to_string(ctrlType);
  }
}

std::string PriorityName(std::int32_t priority) {
  switch (priority) {
  case Common::prNormal: return "normal";
  case Common::prHigh: return "high";
  case Common::prLow: return "low";
  default: return std::to_string(priority);
  }
}

std::string ControlText(std::int32_t ctrlType, std::int32_t recvLimit, std::int32_t sendLimit,
                        std::int32_t recvDelay, std::int32_t sendDelay) {
  // one() shows a positive value as a number and 0 or a negative value as "-". So limits 100 and 0
  // give "limited 100/- KiB/s", and delays 20 and 0 give "delayed 20/- ms".
  const auto pair = [](std::int32_t recv, std::int32_t send) {
    const auto one = [](std::int32_t v) { return v > 0 ? std::to_string(v) : std::string("-"); };
    return one(recv) + "/" + one(send);
  };
  switch (ctrlType) {
  case Common::ctLimited: return "limited " + pair(recvLimit, sendLimit) + " KiB/s";
  case Common::ctDelayed: return "delayed " + pair(recvDelay, sendDelay) + " ms";
  // Regular, blocked and unknown types carry no values, so they print as their bare name or
  // number.
  default: return CtrlTypeName(ctrlType);
  }
}

} // namespace Qlctl
