#pragma once

// Reply documents as a service would send them, for feeding qlctl's readers and its
// command runner without a service.

#include "Common/Shaping.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"

#include <cstdint>
#include <functional>
#include <string>

namespace QlctlTest {

// One process item with the wire's element names and order. recvRate/sendRate: when
// either is not 0, two-minute histories whose last five seconds average to them.
struct TProcessItem {
  std::uint32_t Pid = 0;
  std::string Name;
  std::uint64_t RecvBytes = 0;
  std::uint64_t SendBytes = 0;
  std::uint64_t RecvRate = 0;
  std::uint64_t SendRate = 0;
  std::int32_t CtrlType = 0;
  std::int32_t Priority = 0;
  std::int32_t RecvLimit = 0;
  std::int32_t SendLimit = 0;
  std::int32_t RecvDelay = 0;
  std::int32_t SendDelay = 0;
};

inline std::string FlowText(std::uint64_t rate) {
  Common::TFlowInfo flow = Common::TFlowInfo::CreateSmall();
  for (int i = 0; i < 5; ++i) flow.SetItem(static_cast<std::size_t>(i), rate);
  return flow.AsString();
}

inline void WriteProcessItem(Common::TCommandWriter& w, const TProcessItem& p) {
  w.PushNode();
  w.OpenNode("item");
  w.WriteCardinal("pid", p.Pid);
  w.WriteUInt64("row", p.Pid + 1000ULL);
  w.WriteString("name", p.Name);
  w.WriteString("desc", "");
  w.WriteBool("service", false);
  w.WriteBool("critical", false);
  w.WriteBool("connected", p.RecvRate + p.SendRate > 0);
  w.WriteUInt64("recv-bytes", p.RecvBytes);
  w.WriteUInt64("send-bytes", p.SendBytes);
  if (p.RecvRate != 0 || p.SendRate != 0) {
    w.WriteString("recv-flow", FlowText(p.RecvRate));
    w.WriteString("send-flow", FlowText(p.SendRate));
  }
  w.WriteInteger("ctrl-type", p.CtrlType);
  w.WriteInteger("priority", p.Priority);
  w.WriteInteger("recv-limit", p.RecvLimit);
  w.WriteInteger("send-limit", p.SendLimit);
  w.WriteInteger("recv-delay", p.RecvDelay);
  w.WriteInteger("send-delay", p.SendDelay);
  w.WriteBool("pinned", false);
  w.WriteBool("skipped", false);
  w.PopNode();
}

// A loaded reply: the payload written by fill at root, then status success.
class TReply {
public:
  explicit TReply(const std::function<void(Common::TCommandWriter&)>& fill,
                  Common::TXMLCommand command = Common::TXMLCommand::XmlGetProcessTable) {
    Common::TCommandWriter writer(FStream);
    writer.SetCommand(command);
    writer.SetStatus(true);
    fill(writer);
    writer.GoRoot();
    writer.Save();
    FReader.Load();
  }
  Common::TCommandReader& Reader() { return FReader; }

private:
  Common::TMemoryStream FStream;
  Common::TCommandReader FReader{FStream};
};

} // namespace QlctlTest
