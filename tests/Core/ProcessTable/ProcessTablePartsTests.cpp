// The table's building blocks: packet queues, endpoints, connections, auto-block rules.

#include "Core/ProcessTable/AutoBlockItem.h"
#include "Core/ProcessTable/AutoBlockList.h"
#include "Core/ProcessTable/ConnectionEndpoint.h"
#include "Core/ProcessTable/ConnectionItem.h"
#include "Core/ProcessTable/DataBufferQueue.h"
#include "Core/ProcessTable/FlowTally.h"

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

// ---- Flow tally: bytes of flows whose owner is not (or no longer) in the table

TEST(FlowTally, UnknownBytesAreKeptPerFlowAndDirectionUntilTakenOrOld) {
  TFlowTally tally;
  tally.AddUnknown(11, false, 1000, 100);
  tally.AddUnknown(11, true, 60, 150);
  tally.AddUnknown(11, false, 500, 1900);
  tally.AddUnknown(22, false, 7, 100);
  tally.AddUnknown(0, false, 99, 100); // no flow at all: nobody's
  EXPECT_EQ(tally.UnknownCount(), 2u);

  std::uint64_t recv = 0, send = 0;
  // Each packet keeps its flow's tally alive: 11 was touched at 1900.
  ASSERT_TRUE(tally.TakeUnknown(11, 1900 + TFlowTally::LifetimeMs, recv, send));
  EXPECT_EQ(recv, 1500u);
  EXPECT_EQ(send, 60u);
  EXPECT_FALSE(tally.TakeUnknown(11, 1900 + TFlowTally::LifetimeMs, recv, send)) << "taken once only";
  // 22 was last touched at 100: too old to be the flow that is now starting.
  EXPECT_FALSE(tally.TakeUnknown(22, 101 + TFlowTally::LifetimeMs, recv, send));
  EXPECT_EQ(tally.UnknownCount(), 0u);

  // An old tally of a hash starts again from 0 when the hash is seen again.
  tally.AddUnknown(33, false, 40, 0);
  tally.AddUnknown(33, false, 2, 1 + TFlowTally::LifetimeMs);
  ASSERT_TRUE(tally.TakeUnknown(33, 2 + TFlowTally::LifetimeMs, recv, send));
  EXPECT_EQ(recv, 2u);
}

TEST(FlowTally, ClosedFlowsAndDepartedProcessesAreRememberedForAWhile) {
  TFlowTally tally;
  tally.FlowClosed(11, 1001, 1000);
  Platform::TProcessId owner = 0;
  ASSERT_TRUE(tally.FindClosed(11, 1000 + TFlowTally::LifetimeMs, owner));
  EXPECT_EQ(owner, 1001u);
  // A late packet keeps the entry alive from its own arrival on.
  EXPECT_TRUE(tally.FindClosed(11, 1000 + 2 * TFlowTally::LifetimeMs, owner));
  tally.FlowOpened(11); // the addresses and ports are in use again
  EXPECT_FALSE(tally.FindClosed(11, 1000 + 2 * TFlowTally::LifetimeMs, owner));

  tally.ProcessDeparted(1001, 42, 5000);
  tally.ProcessDeparted(1002, 0, 5000); // no PROCESS row: nothing to file its bytes under
  EXPECT_TRUE(tally.AddDeparted(1001, false, 300, 5100));
  EXPECT_TRUE(tally.AddDeparted(1001, true, 20, 5200));
  EXPECT_TRUE(tally.AddDeparted(1002, false, 5, 5200));
  EXPECT_FALSE(tally.AddDeparted(1003, false, 5, 5200));
  std::vector<std::string> submitted;
  auto submit = [&](std::int64_t row, std::uint64_t recv, std::uint64_t send) {
    submitted.push_back(std::to_string(row) + "|" + std::to_string(recv) + "|" + std::to_string(send));
  };
  tally.TakeDepartedUsage(submit);
  tally.TakeDepartedUsage(submit); // nothing new: nothing twice
  EXPECT_EQ(submitted, (std::vector<std::string>{"42|300|20"}));
  // The id is a new process's now.
  tally.ProcessArrived(1001);
  EXPECT_FALSE(tally.AddDeparted(1001, false, 1, 5300));

  tally.Expire(5200 + TFlowTally::LifetimeMs + 1);
  EXPECT_EQ(tally.ClosedCount(), 0u);
  EXPECT_EQ(tally.DepartedCount(), 0u);
}

TEST(FlowTally, EachTableHoldsABoundedNumberOfEntries) {
  TFlowTally tally;
  for (std::uint64_t hash = 1; hash <= TFlowTally::MaxUnknownFlows + 10; ++hash) tally.AddUnknown(hash, false, 1, 0);
  EXPECT_EQ(tally.UnknownCount(), TFlowTally::MaxUnknownFlows);
  std::uint64_t recv = 0, send = 0;
  EXPECT_FALSE(tally.TakeUnknown(TFlowTally::MaxUnknownFlows + 5, 0, recv, send)) << "beyond the bound: not kept";
  // Once the old ones have expired, new flows find room again.
  tally.AddUnknown(1u << 30, false, 9, TFlowTally::LifetimeMs + 1);
  EXPECT_EQ(tally.UnknownCount(), 1u);
}

TEST(FlowTally, ATimeReadBeforeAnotherThreadsIsNotTakenForAnOldOne) {
  // The receive thread reads the clock, then waits for the table lock while the flow
  // thread stores a later time.
  TFlowTally tally;
  tally.FlowClosed(11, 1001, 5000);
  Platform::TProcessId owner = 0;
  EXPECT_TRUE(tally.FindClosed(11, 4999, owner));
  tally.AddUnknown(22, false, 10, 5000);
  std::uint64_t recv = 0, send = 0;
  EXPECT_TRUE(tally.TakeUnknown(22, 4998, recv, send));
  tally.ProcessDeparted(1001, 42, 5000);
  EXPECT_TRUE(tally.AddDeparted(1001, false, 1, 4999));
  tally.Expire(4990);
  EXPECT_EQ(tally.ClosedCount(), 1u);
}
