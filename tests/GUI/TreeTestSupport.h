/*
 * Builds the text of reply documents that tests feed to the tree as if the service had answered: a
 * process table from a list of TProc and a connection list from a list of TConn. Both run
 * GuiTest::ReplyText with a callback that writes one "item" node per entry through
 * Common::TCommandWriter. Each entry is wrapped in PushNode and PopNode, so its fields stay inside
 * its own item. Flow turns one rate into the flow-history string that both builders write for the
 * receive and send directions.
 */
#pragma once

// Reply documents with every field of a process or connection that the tree shows, for
// the presentation's tests.

#include "Common/Shaping.h"
#include "GuiTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TreeTest {

// The five newest seconds at Rate (the tree's rate is their mean), older ones at Older.
inline std::string Flow(std::uint64_t Rate, std::uint64_t Older = 0) {
  Common::TFlowInfo flow = Common::TFlowInfo::CreateSmall();
  // With Flow(300), items 0 to 4 hold 300 and every later item holds Older (0 by default), so the
  // tree's rate, the mean of the five newest, is 300. If Size() were under 5, every item would
  // hold Rate.
  for (std::size_t i = 0; i < flow.Size(); ++i) flow.SetItem(i, i < 5 ? Rate : Older);
  return flow.AsString();
}

// One process row. Every field has a default, so a test sets only the ones it checks, e.g. {.Pid =
// 7, .Service = true}.
struct TProc {
  std::uint64_t Row = 1;
  std::uint32_t Pid = 100;
  std::string Name = "/usr/bin/app";
  std::string Desc;
  bool Service = false;
  bool Connected = false;
  std::uint64_t RecvBytes = 0;
  std::uint64_t SendBytes = 0;
  std::uint64_t RecvRate = 0;
  std::uint64_t SendRate = 0;
  std::int32_t CtrlType = Common::ctRegular;
  std::int32_t Priority = Common::prNormal;
  std::int32_t RecvLimit = 0;
  std::int32_t SendLimit = 0;
  std::int32_t RecvDelay = 0;
  std::int32_t SendDelay = 0;
  bool Pinned = false;
  bool Skipped = false;
};

// One connection under a process. Hash is what tells connections apart, so two entries in one list
// need different hashes.
struct TConn {
  std::uint64_t Hash = 1;
  std::string Remote = "example.org: 443";
  std::string Location = "XX";
  std::uint64_t RecvRate = 0;
  std::uint64_t SendRate = 0;
  std::uint64_t RecvBytes = 0;
  std::uint64_t SendBytes = 0;
};

inline std::string ProcessTable(const std::vector<TProc>& Processes) {
  return GuiTest::ReplyText([&](Common::TCommandWriter& w) {
    w.OpenNode("process");
    for (const TProc& p : Processes) {
      w.PushNode();
      w.OpenNode("item");
      w.WriteCardinal("pid", p.Pid);
      w.WriteUInt64("row", p.Row);
      w.WriteString("name", p.Name);
      w.WriteString("desc", p.Desc);
      w.WriteBool("service", p.Service);
      // Fields with no member in TProc get fixed values: "critical" here is always false.
      w.WriteBool("critical", false);
      w.WriteBool("connected", p.Connected);
      w.WriteUInt64("recv-bytes", p.RecvBytes);
      w.WriteUInt64("send-bytes", p.SendBytes);
      w.WriteString("recv-flow", Flow(p.RecvRate));
      w.WriteString("send-flow", Flow(p.SendRate));
      w.WriteInteger("ctrl-type", p.CtrlType);
      w.WriteInteger("priority", p.Priority);
      w.WriteInteger("recv-limit", p.RecvLimit);
      w.WriteInteger("send-limit", p.SendLimit);
      w.WriteInteger("recv-delay", p.RecvDelay);
      w.WriteInteger("send-delay", p.SendDelay);
      w.WriteBool("pinned", p.Pinned);
      w.WriteBool("skipped", p.Skipped);
      w.PopNode();
    }
  });
}

// Unlike ProcessTable, this passes XmlGetConnections as the command kind, so the reply reads as an
// answer to a connections request.
inline std::string Connections(const std::vector<TConn>& List) {
  return GuiTest::ReplyText(
      [&](Common::TCommandWriter& w) {
        w.OpenNode("connection");
        for (const TConn& c : List) {
          w.PushNode();
          w.OpenNode("item");
          w.WriteUInt64("hash", c.Hash);
          w.WriteString("remote", c.Remote);
          w.WriteString("location", c.Location);
          // Address and direction are the same for every connection: a fixed address and outbound.
          w.WriteString("address", "192.0.2.1");
          w.WriteBool("outbound", true);
          w.WriteString("recv-flow", Flow(c.RecvRate));
          w.WriteString("send-flow", Flow(c.SendRate));
          w.WriteUInt64("recv-bytes", c.RecvBytes);
          w.WriteUInt64("send-bytes", c.SendBytes);
          w.PopNode();
        }
      },
      Common::TXMLCommand::XmlGetConnections);
}

} // namespace TreeTest
