// The table's building blocks: packet queues, endpoints, connections, auto-block rules.

#include "Core/ProcessTable/AutoBlockItem.h"
#include "Core/ProcessTable/AutoBlockList.h"
#include "Core/ProcessTable/ConnectionEndpoint.h"
#include "Core/ProcessTable/ConnectionItem.h"
#include "Core/ProcessTable/DataBufferQueue.h"

#include "Common/Exceptions.h"
#include "Platform/Sim/PacketBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Core;
using Common::TIPAddr;

namespace {

PDataBuffer MakeBuffer(std::int32_t size) {
  PDataBuffer buffer = TDataBuffer::Allocate(size);
  buffer->Hash = static_cast<std::uint64_t>(size);
  return buffer;
}

} // namespace

TEST(DataBufferQueue, FifoAcrossGrowthAndWrapAround) {
  TDataBufferQueue queue;
  EXPECT_EQ(queue.Head(), nullptr);
  EXPECT_EQ(queue.Dequeue(), nullptr);
  // Interleave so the ring wraps before it grows, then grows while wrapped.
  std::int32_t next = 1, expected = 1;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 7; ++i) queue.Enqueue(MakeBuffer(next++));
    for (int i = 0; i < 5; ++i) {
      ASSERT_NE(queue.Head(), nullptr);
      EXPECT_EQ(queue.Head()->Size, expected);
      PDataBuffer buffer = queue.Dequeue();
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(buffer->Size, expected++);
    }
  }
  EXPECT_EQ(queue.Count(), 100);
  while (PDataBuffer buffer = queue.Dequeue()) EXPECT_EQ(buffer->Size, expected++);
  EXPECT_EQ(expected, next);
  EXPECT_TRUE(queue.Empty());
}

TEST(DataBufferQueue, KeepsItsCapacityAndFreesWhatItHolds) {
  TDataBufferQueue queue;
  for (int i = 0; i < 1000; ++i) queue.Enqueue(MakeBuffer(1500));
  const std::size_t capacity = queue.Capacity();
  EXPECT_GE(capacity, 1000u);
  queue.Clear(); // ASan reports the buffers if they leaked
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.Capacity(), capacity);
  for (int i = 0; i < 1000; ++i) queue.Enqueue(MakeBuffer(60));
  EXPECT_EQ(queue.Capacity(), capacity);
  // The rest goes with the queue.
}

TEST(ConnectionEndpoint, AddressAndPortAreSetOnce) {
  TConnectionEndpoint endpoint;
  endpoint.SetAddr(TIPAddr::Create("192.0.2.7"));
  endpoint.SetPort(443);
  try {
    endpoint.SetAddr(TIPAddr::Create("192.0.2.8"));
    FAIL() << "second address accepted";
  } catch (const Common::EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Core.ProcessTable"), std::string::npos) << e.what();
  }
  EXPECT_THROW(endpoint.SetPort(80), Common::EAssertionFailed);
  EXPECT_EQ(endpoint.Addr().ToString(), "192.0.2.7");
  EXPECT_EQ(endpoint.Port(), 443);
}

TEST(ConnectionItem, SniffsTheHostNameOfAnOutboundHttpRequestOnly) {
  const std::string request = "GET / HTTP/1.1\r\nHost: Example.COM \r\nAccept: */*\r\n\r\n";
  Platform::Sim::TPacketDesc desc;
  desc.Src = TIPAddr::Create("10.0.0.2");
  desc.Dst = TIPAddr::Create("93.184.216.34");
  desc.SrcPort = 50000;
  desc.DstPort = 80;
  desc.Payload.assign(request.begin(), request.end());
  const std::vector<std::uint8_t> frame = Platform::Sim::BuildPacket(desc);
  const auto size = static_cast<int>(frame.size());

  struct TCase {
    const char* Name;
    bool Outbound;
    std::uint8_t Protocol;
    std::uint64_t SentBefore; // send bytes counted before this frame
    const char* Expected;
  };
  const TCase cases[] = {
      {"outbound TCP, first bytes", true, TConnectionItem::ProtocolTCP, 0, "example.com"},
      {"opened inbound", false, TConnectionItem::ProtocolTCP, 0, "93.184.216.34"},
      {"UDP", true, TConnectionItem::ProtocolUDP, 0, "93.184.216.34"},
      {"past the first 2,048 bytes", true, TConnectionItem::ProtocolTCP, 2048, "93.184.216.34"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnectionItem connection(desc.Src, desc.SrcPort, desc.Dst, desc.DstPort, c.Protocol, c.Outbound);
    connection.AddSend(c.SentBefore + frame.size());
    connection.GetHostName(frame.data(), size);
    EXPECT_EQ(connection.Remote().HostName(), c.Expected);
    EXPECT_EQ(connection.Local().HostName(), "10.0.0.2");
  }
}

TEST(AutoBlockItem, Matches) {
  struct TCase {
    const char* Pattern;
    const char* FileName;
    bool Expected;
  };
  const TCase cases[] = {
      {"/opt/games/*", "/opt/games/doom/doom", true},
      {"/opt/games/*", "/OPT/Games/x", true},
      {"/opt/games/*", "/opt/games/", true},
      {"/opt/games/*", "/opt/game", false},
      {"/opt/games/*", "/usr/opt/games/x", false},
      {"/opt/été/*", "/OPT/ÉTÉ/bin", true}, // case mapping beyond ASCII
      {"/usr/bin/curl", "/usr/bin/curl", true},
      {"/usr/bin/curl", "/USR/BIN/CURL", true},
      {"/usr/bin/curl", "/usr/bin/curl2", false},
      {"/usr/bin/", "/usr/bin/curl", false}, // no "*": equality only
      {"*", "/anything", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TAutoBlockItem(c.Pattern).Matches(c.FileName), c.Expected) << c.Pattern << " vs " << c.FileName;
}

TEST(AutoBlockList, FirstMatchInListOrderAndRemoval) {
  TAutoBlockList list;
  list.Add(std::make_unique<TAutoBlockItem>("/opt/*"));
  list.Add(std::make_unique<TAutoBlockItem>("/opt/app/run"));
  ASSERT_NE(list.FindMatch("/opt/app/run"), nullptr);
  EXPECT_EQ(list.FindMatch("/opt/app/run")->FileName(), "/opt/*");
  EXPECT_EQ(list.FindMatch("/usr/bin/x"), nullptr);
  EXPECT_EQ(list.Remove("/opt/*"), 1);
  EXPECT_EQ(list.FindMatch("/opt/app/run")->FileName(), "/opt/app/run");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_THROW(list.Items(1), Common::EListError);
}
