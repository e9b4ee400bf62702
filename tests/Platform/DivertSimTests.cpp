// The simulated network behind the WinDivert operations: who sees a packet, who takes
// it, what reaches the stack, batches, shutdown, overlapped sends, flow events and
// concurrent use.

#include "DivertTestSupport.h"

#include "Platform/Sim/PacketBuilder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

using namespace Platform::Divert;
using namespace std::chrono_literals;
using DivertTest::kBaseFilter;
using DivertTest::kRecvFilter;
using Platform::Sim::BuildTcpPacket;
using Platform::Sim::BuildUdpPacket;
using Platform::Sim::TSimFlow;
using Platform::Sim::TSimNetwork;

namespace {

// One buffer of 254 full-size packets. A batch ends when either this buffer or the record array is
// full.
constexpr UINT kRecvBufferSize = 381000; // 254 * 1500
constexpr UINT kAddrArraySize = 20320;   // 254 records

// A receive of one batch into the engine's buffer sizes.
struct TBatch {
  std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(kRecvBufferSize);
  // One WINDIVERT_ADDRESS per packet, sized to the same 254 records as kAddrArraySize.
  std::vector<WINDIVERT_ADDRESS> Addr = std::vector<WINDIVERT_ADDRESS>(254);
  UINT RecvLen = 0;
  UINT AddrLen = 0;
  // AddrLen returns bytes, not records, so dividing by the record size gives the packet count.
  UINT Count() const { return AddrLen / sizeof(WINDIVERT_ADDRESS); }

  bool Recv(HANDLE handle, LPOVERLAPPED overlapped = nullptr) {
    RecvLen = 0;
    // AddrLen is both input (capacity) and output (bytes written), so it must be reset before
    // every receive.
    AddrLen = kAddrArraySize;
    return WinDivertRecvEx(handle, Buffer.data(), kRecvBufferSize, &RecvLen, 0, Addr.data(), &AddrLen, overlapped);
  }
  // Splits the batch as the engine does.
  std::vector<std::vector<std::uint8_t>> Packets() const {
    std::vector<std::vector<std::uint8_t>> result;
    const void* current = Buffer.data();
    UINT remaining = RecvLen;
    // Stops at the first packet the parser refuses, so a bad batch yields the packets before it.
    while (current && remaining > 0) {
      void* next = nullptr;
      UINT nextLen = 0;
      if (!WinDivertHelperParsePacket(current, remaining, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &next, &nextLen))
        break;
      const auto* bytes = static_cast<const std::uint8_t*>(current);
      // The packet's length is the remaining length before the parse minus what remains after it.
      result.emplace_back(bytes, bytes + (remaining - nextLen));
      current = next;
      remaining = nextLen;
    }
    return result;
  }
  // Re-injects the whole batch with its records.
  bool SendBack(HANDLE handle, LPOVERLAPPED overlapped = nullptr, UINT* sent = nullptr) {
    // Sends all RecvLen bytes with all AddrLen bytes of records, so each packet goes back with the
    // record it came in with.
    return WinDivertSendEx(handle, Buffer.data(), RecvLen, sent, 0, Addr.data(), AddrLen, overlapped);
  }
};

// A TCP packet whose 4-byte payload carries a number, to follow packets through.
std::vector<std::uint8_t> Numbered(std::uint32_t number, bool ipv6 = false, std::size_t size = 44) {
  Platform::Sim::TPacketDesc desc;
  desc.Src = Common::TIPAddr::Create(ipv6 ? "2001:db8::1" : "192.168.1.10");
  desc.Dst = Common::TIPAddr::Create(ipv6 ? "2a00:1450::1" : "93.184.216.34");
  desc.SrcPort = 50000;
  desc.DstPort = 443;
  // Headers are 40 bytes for IPv4 and 60 for IPv6 (40 + 20 TCP). The payload fills up to size, but
  // never drops below 4 bytes. For size 1500 on IPv4 it is 1460; for the default size 44 on IPv6
  // it is 4, so the packet is 64 bytes.
  const std::size_t headers = ipv6 ? 60 : 40;
  desc.Payload.assign(size > headers + 4 ? size - headers : 4, 0);
  // The number is stored in host byte order at the start of the payload, where NumberOf reads it
  // back.
  std::memcpy(desc.Payload.data(), &number, 4);
  return Platform::Sim::BuildPacket(desc);
}

std::uint32_t NumberOf(const std::vector<std::uint8_t>& packet) {
  std::uint32_t number;
  // The high nibble of byte 0 is the IP version, and it selects the same header length Numbered
  // used.
  const std::size_t headers = (packet[0] >> 4) == 6 ? 60 : 40;
  std::memcpy(&number, packet.data() + headers, 4);
  return number;
}

// A TCP flow of processId from 192.168.1.10:50000 to 93.184.216.34:443.
TSimFlow WebFlow(std::uint32_t processId) {
  TSimFlow flow;
  flow.ProcessId = processId;
  flow.LocalAddr = Common::TIPAddr::Create("192.168.1.10");
  flow.RemoteAddr = Common::TIPAddr::Create("93.184.216.34");
  flow.LocalPort = 50000;
  flow.RemotePort = 443;
  return flow;
}

class DivertSim : public DivertTest::TSimFixture {
protected:
  bool WaitFor(const std::function<bool(const Platform::Sim::TSimStats&)>& condition) {
    // Waits at most 10 seconds for the simulated network to reach the condition, so a hang fails
    // the test instead of stalling it.
    return FNet->WaitUntil(condition, 10s);
  }
};

} // namespace

TEST_F(DivertSim, SniffCopiesAndThePacketGoesOn) {
  const HANDLE sniff = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY);
  // The simulated clock; delivery times and record timestamps are taken from it.
  FNowMs = 5000;
  const auto packet = Numbered(1, /*ipv6=*/true);
  // A sniffing handle takes only a copy, so the packet must reach the stack at once, not
  // re-injected, at the current time.
  ASSERT_TRUE(FNet->InjectPacket(packet, /*outbound=*/true));

  // Delivered at once, un-diverted.
  const auto delivered = FNet->Delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].Data, packet);
  EXPECT_FALSE(delivered[0].Reinjected);
  EXPECT_EQ(delivered[0].TimeMs, 5000u);

  TBatch batch;
  ASSERT_TRUE(batch.Recv(sniff)) << GetLastErrorText();
  ASSERT_EQ(batch.Count(), 1u);
  EXPECT_EQ(batch.Packets(), std::vector<std::vector<std::uint8_t>>{packet});
  const WINDIVERT_ADDRESS& addr = batch.Addr[0];
  EXPECT_EQ(addr.Layer, WINDIVERT_LAYER_NETWORK);
  EXPECT_EQ(addr.Event, WINDIVERT_EVENT_NETWORK_PACKET);
  EXPECT_EQ(addr.Sniffed, 1u);
  EXPECT_EQ(addr.Outbound, 1u);
  EXPECT_EQ(addr.IPv6, 1u);
  EXPECT_EQ(addr.Loopback, 0u);
  // TCPChecksum is set and UDPChecksum is not, because the packet is TCP.
  EXPECT_EQ(addr.TCPChecksum, 1u);
  EXPECT_EQ(addr.UDPChecksum, 0u);
  EXPECT_EQ(addr.Timestamp, 5000);
  EXPECT_EQ(addr.Network.IfIdx, 1u);
  EXPECT_TRUE(WinDivertClose(sniff));
}

TEST_F(DivertSim, ShapingModeHandlesTakeAndReinject) {
  // The engine's shaping pair, plus two sniffers that show where the packet travels.
  const HANDLE high = OpenOrFail("true", WINDIVERT_LAYER_NETWORK, 5, WINDIVERT_FLAG_SNIFF);
  const HANDLE recv = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  const HANDLE send = OpenOrFail(kBaseFilter, WINDIVERT_LAYER_NETWORK, -1, WINDIVERT_FLAG_SEND_ONLY);
  const HANDLE low = OpenOrFail("true", WINDIVERT_LAYER_NETWORK, -5, WINDIVERT_FLAG_SNIFF);

  FNowMs = 1000;
  ASSERT_TRUE(FNet->InjectPacket(Numbered(1), false));
  ASSERT_TRUE(FNet->InjectPacket(Numbered(2), true));
  // An ICMP packet does not match the engine's filter and passes through.
  Platform::Sim::TPacketDesc icmp;
  icmp.Src = Common::TIPAddr::Create("1.1.1.1");
  icmp.Dst = Common::TIPAddr::Create("2.2.2.2");
  icmp.Protocol = 1;
  icmp.Payload.assign(8, 0);
  ASSERT_TRUE(FNet->InjectPacket(Platform::Sim::BuildPacket(icmp), true));

  auto stats = FNet->Stats();
  // The two TCP packets are held by recv. The ICMP packet fails kRecvFilter and goes straight on.
  EXPECT_EQ(stats.Diverted, 2u);
  EXPECT_EQ(stats.Delivered, 1u); // only the ICMP packet so far
  EXPECT_EQ(stats.Copied, 4u);    // "high" saw all three, "low" the ICMP one

  TBatch batch;
  ASSERT_TRUE(batch.Recv(recv));
  ASSERT_EQ(batch.Count(), 2u);
  EXPECT_EQ(batch.Addr[0].Sniffed, 0u);
  EXPECT_EQ(batch.Addr[0].Outbound, 0u);
  EXPECT_EQ(batch.Addr[1].Outbound, 1u);

  // The receive handle cannot send and the send handle cannot receive.
  EXPECT_FALSE(batch.SendBack(recv));
  // A receive-only handle refuses to send, and a send-only handle refuses to receive, both with
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  TBatch none;
  EXPECT_FALSE(none.Recv(send));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  FNowMs = 1500;
  UINT sent = 0;
  // Sending the whole batch back reports every byte sent.
  ASSERT_TRUE(batch.SendBack(send, nullptr, &sent)) << GetLastErrorText();
  EXPECT_EQ(sent, batch.RecvLen);

  // Re-injected below priority -1: "low" sees them, "recv" does not get them back.
  stats = FNet->Stats();
  // The re-injected packets enter below recv, so they are not diverted again and Diverted stays at
  // 2. Only the low sniffer adds two copies: 4 + 2 = 6.
  EXPECT_EQ(stats.Reinjected, 2u);
  EXPECT_EQ(stats.Delivered, 3u);
  EXPECT_EQ(stats.Diverted, 2u);
  EXPECT_EQ(stats.Copied, 6u);
  const auto delivered = FNet->Delivered();
  ASSERT_EQ(delivered.size(), 3u);
  // Delivery order is ICMP first, then the re-injected packets in batch order. Each takes the send
  // time 1500, not the injection time.
  EXPECT_EQ(NumberOf(delivered[1].Data), 1u);
  EXPECT_EQ(NumberOf(delivered[2].Data), 2u);
  EXPECT_TRUE(delivered[1].Reinjected);
  EXPECT_EQ(delivered[1].TimeMs, 1500u);
  EXPECT_FALSE(delivered[1].Outbound);
  EXPECT_TRUE(delivered[2].Outbound);

  const auto reinjected = FNet->Reinjected();
  ASSERT_EQ(reinjected.size(), 2u);
  // The record given to the stack is byte-for-byte the one the batch received.
  EXPECT_EQ(std::memcmp(&reinjected[0].Addr, &batch.Addr[0], sizeof(WINDIVERT_ADDRESS)), 0);
  EXPECT_EQ(reinjected[1].TimeMs, 1500u);

  TBatch lowBatch;
  ASSERT_TRUE(lowBatch.Recv(low));
  ASSERT_EQ(lowBatch.Count(), 3u);
  // The low sniffer saw ICMP first, then packet 1 at its re-injection time.
  EXPECT_EQ(lowBatch.Addr[1].Timestamp, 1500);
  // Sniffed copies carry no reference; the re-injection settled the diverted ones.
  EXPECT_EQ(lowBatch.Addr[0].Reserved2, 0u);
  // The re-injection settled both held packets, so nothing stays held.
  EXPECT_EQ(FNet->Stats().Held, 0u);
  for (const HANDLE h : {high, recv, send, low}) EXPECT_TRUE(WinDivertClose(h));
}

TEST_F(DivertSim, ReleasedPacketsAreSettledOnce) {
  const HANDLE recv = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  const HANDLE send = OpenOrFail(kBaseFilter, WINDIVERT_LAYER_NETWORK, -1, WINDIVERT_FLAG_SEND_ONLY);
  // Four inbound packets are all diverted, and a single receive takes all of them.
  for (std::uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(FNet->InjectPacket(Numbered(n), false));
  ASSERT_TRUE(FNet->InjectPacket(Numbered(4), false)); // stays queued until the close
  TBatch batch;
  ASSERT_TRUE(batch.Recv(recv));
  ASSERT_EQ(batch.Count(), 4u);
  EXPECT_EQ(FNet->Stats().Held, 4u);
  std::set<UINT32> references;
  for (UINT i = 0; i < batch.Count(); ++i) references.insert(batch.Addr[i].Reserved2);
  // Each held packet carries its own non-zero reference in Reserved2, which later release or
  // re-injection looks up.
  EXPECT_EQ(references.size(), 4u);
  EXPECT_EQ(references.count(0), 0u);

  // Records without a reference, or already settled, change nothing.
  WinDivertHelperReleasePacket(nullptr);
  WINDIVERT_ADDRESS none{};
  WinDivertHelperReleasePacket(&none);
  WinDivertHelperReleasePacket(&batch.Addr[0]);
  WinDivertHelperReleasePacket(&batch.Addr[0]);
  EXPECT_EQ(FNet->Stats().Released, 1u);
  EXPECT_EQ(FNet->Stats().Held, 3u);

  // Re-injecting the second settles it; releasing it afterwards is ignored.
  const std::vector<std::uint8_t> second = batch.Packets()[1];
  UINT sent = 0;
  ASSERT_TRUE(WinDivertSendEx(send, second.data(), static_cast<UINT>(second.size()), &sent, 0, &batch.Addr[1],
                              sizeof(WINDIVERT_ADDRESS), nullptr))
      << GetLastErrorText();
  // The send already settled this packet, so this release is ignored. Held drops to 2 and Released
  // stays at 1.
  WinDivertHelperReleasePacket(&batch.Addr[1]);
  EXPECT_EQ(FNet->Stats().Released, 1u);
  EXPECT_EQ(FNet->Stats().Held, 2u);
  EXPECT_TRUE(WinDivertClose(recv));
  EXPECT_TRUE(WinDivertClose(send));
}

TEST_F(DivertSim, DropsFiltersAndQueueLimits) {
  // The drop handle sits above recv at priority 10 and drops port-25 traffic before recv can see
  // it.
  const HANDLE drop = OpenOrFail("remotePort == 25", WINDIVERT_LAYER_NETWORK, 10, WINDIVERT_FLAG_DROP);
  const HANDLE recv = OpenOrFail("udp", WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  // With a queue limit of 3, only the first three UDP packets are queued; the next two are
  // dropped.
  FNet->SetQueueLimit(3);
  ASSERT_TRUE(FNet->InjectPacket(BuildTcpPacket("10.0.0.1", 1000, "8.8.8.8", 25), true)); // dropped
  ASSERT_TRUE(FNet->InjectPacket(BuildTcpPacket("10.0.0.1", 1000, "8.8.8.8", 80), true)); // passes
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(FNet->InjectPacket(BuildUdpPacket("10.0.0.1", 1000, "8.8.8.8", 53), true));
  // A three-byte packet is refused by InjectPacket and is not counted as injected, so Injected
  // stays at 7.
  EXPECT_FALSE(FNet->InjectPacket(std::vector<std::uint8_t>{0x45, 0, 0}, true));

  auto stats = FNet->Stats();
  EXPECT_EQ(stats.Injected, 7u);
  EXPECT_EQ(stats.Dropped, 3u); // port 25, and two UDP packets over the queue limit
  EXPECT_EQ(stats.Diverted, 3u);
  EXPECT_EQ(stats.Delivered, 1u);

  // Closing a diverting handle loses what it still holds.
  EXPECT_TRUE(WinDivertClose(recv));
  // Closing recv drops its three queued packets, so Dropped goes from 3 to 6. With no diverting
  // handle left, the next UDP packet is delivered.
  EXPECT_EQ(FNet->Stats().Dropped, 6u);
  ASSERT_TRUE(FNet->InjectPacket(BuildUdpPacket("10.0.0.1", 1000, "8.8.8.8", 53), true));
  EXPECT_EQ(FNet->Stats().Delivered, 2u);
  EXPECT_TRUE(WinDivertClose(drop));
}

TEST_F(DivertSim, BatchesRespectTheBufferAndRecordLimits) {
  const HANDLE recv = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  // 300 packets of 1,500 bytes: 254 records fill one batch, 46 the next.
  for (std::uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(FNet->InjectPacket(Numbered(i, i % 3 == 0, 1500), i % 2 == 0));
  TBatch batch;
  ASSERT_TRUE(batch.Recv(recv));
  EXPECT_EQ(batch.Count(), 254u);
  EXPECT_EQ(batch.AddrLen, kAddrArraySize);
  // 254 × 1500 = 381000, exactly the buffer, so buffer and record array fill at the same time.
  EXPECT_EQ(batch.RecvLen, 254u * 1500u);
  auto packets = batch.Packets();
  ASSERT_EQ(packets.size(), 254u);
  for (std::uint32_t i = 0; i < 254; ++i) {
    EXPECT_EQ(NumberOf(packets[i]), i);
    EXPECT_EQ(batch.Addr[i].Outbound, i % 2 == 0 ? 1u : 0u);
    EXPECT_EQ(batch.Addr[i].IPv6, i % 3 == 0 ? 1u : 0u);
  }
  ASSERT_TRUE(batch.Recv(recv));
  EXPECT_EQ(batch.Count(), 46u);
  EXPECT_EQ(NumberOf(batch.Packets().front()), 254u);

  // 1,600-byte packets: the buffer, not the record array, ends the batch.
  for (std::uint32_t i = 0; i < 254; ++i) ASSERT_TRUE(FNet->InjectPacket(Numbered(i, false, 1600), true));
  ASSERT_TRUE(batch.Recv(recv));
  // 381000 / 1600 = 238 whole packets (380800 bytes). The buffer ends this batch, and the other 16
  // packets come in the next receive.
  EXPECT_EQ(batch.Count(), kRecvBufferSize / 1600);
  EXPECT_EQ(batch.RecvLen, (kRecvBufferSize / 1600) * 1600);
  ASSERT_TRUE(batch.Recv(recv));
  EXPECT_EQ(batch.Count(), 254u - kRecvBufferSize / 1600);

  // A packet larger than the whole buffer: its first bytes and ERROR_INSUFFICIENT_BUFFER.
  ASSERT_TRUE(FNet->InjectPacket(Numbered(7, false, 200), true));
  std::uint8_t small[100];
  WINDIVERT_ADDRESS addr{};
  UINT recvLen = 0;
  // A 200-byte packet into a 100-byte buffer fails with ERROR_INSUFFICIENT_BUFFER but hands over
  // the first 100 bytes.
  EXPECT_FALSE(WinDivertRecv(recv, small, sizeof small, &recvLen, &addr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(recvLen, sizeof small);
  // The truncated packet counts as received: 300 + 254 + 1.
  EXPECT_EQ(FNet->Stats().Received, 300u + 254u + 1u);
  EXPECT_TRUE(WinDivertClose(recv));
}

TEST_F(DivertSim, ShutdownWakesABlockedReceiverAndDrainsTheQueue) {
  const HANDLE recv = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  UINT32 error = 0;
  bool result = true;
  std::thread receiver([&] {
    TBatch batch;
    result = batch.Recv(recv);
    error = GetLastError();
  });
  // Shutdown happens only after the thread is known to be blocked, so the test covers waking a
  // blocked receive rather than refusing a later one.
  ASSERT_TRUE(WaitFor([](const auto& s) { return s.BlockedReceivers == 1; }));
  EXPECT_TRUE(WinDivertShutdown(recv, WINDIVERT_SHUTDOWN_RECV));
  receiver.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, ERROR_NO_DATA);

  // After shutdown no packet is queued for it any more: it passes.
  ASSERT_TRUE(FNet->InjectPacket(Numbered(1), true));
  EXPECT_EQ(FNet->Stats().Delivered, 1u);
  EXPECT_TRUE(WinDivertClose(recv));

  // Packets queued before the shutdown are still handed out, then ERROR_NO_DATA.
  const HANDLE second = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  ASSERT_TRUE(FNet->InjectPacket(Numbered(2), true));
  EXPECT_TRUE(WinDivertShutdown(second, WINDIVERT_SHUTDOWN_RECV));
  TBatch batch;
  // Shutdown does not discard what was queued: the queued packet is still handed out, and only the
  // receive after it fails with ERROR_NO_DATA.
  ASSERT_TRUE(batch.Recv(second));
  EXPECT_EQ(batch.Count(), 1u);
  EXPECT_FALSE(batch.Recv(second));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  EXPECT_TRUE(WinDivertClose(second));
}

TEST_F(DivertSim, FlowThreadStyleReceiveAndShutdown) {
  const HANDLE flow = OpenOrFail(kBaseFilter + " && (remoteAddr < 10.0.0.0 || remoteAddr > 10.255.255.255)",
                                 WINDIVERT_LAYER_FLOW, 1, 0x15);
  TSimFlow v4 = WebFlow(4242);
  TSimFlow v6 = v4;
  v6.LocalAddr = Common::TIPAddr::Create("2001:db8::10");
  v6.RemoteAddr = Common::TIPAddr::Create("2a00:1450:4001:80b::200e");
  v6.Protocol = Platform::Sim::kProtocolUdp;
  v6.Outbound = false;
  TSimFlow lan = v4;
  lan.RemoteAddr = Common::TIPAddr::Create("10.1.1.1");
  TSimFlow loop = v4;
  loop.RemoteAddr = Common::TIPAddr::Create("127.0.0.1");

  FNowMs = 7000;
  // The returned endpoint id ties the later deleted event to this flow.
  const std::uint64_t id = FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, v4);
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, lan);  // filtered out
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, loop); // loopback, filtered out
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, v6);
  TSimFlow deleted = v4;
  deleted.EndpointId = id;
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_DELETED, deleted);
  // Three of the five events are counted: the 10/8 flow and the loopback flow fail the handle's
  // filter.
  EXPECT_EQ(FNet->Stats().FlowEvents, 3u);

  WINDIVERT_ADDRESS addr{};
  // On the flow layer a receive needs no packet buffer: the record is the whole event.
  ASSERT_TRUE(WinDivertRecv(flow, nullptr, 0, nullptr, &addr)) << GetLastErrorText();
  EXPECT_EQ(addr.Layer, WINDIVERT_LAYER_FLOW);
  EXPECT_EQ(addr.Event, WINDIVERT_EVENT_FLOW_ESTABLISHED);
  EXPECT_EQ(addr.Sniffed, 1u);
  EXPECT_EQ(addr.Outbound, 1u);
  EXPECT_EQ(addr.IPv6, 0u);
  EXPECT_EQ(addr.Timestamp, 7000);
  EXPECT_EQ(addr.Flow.ProcessId, 4242u);
  EXPECT_EQ(addr.Flow.EndpointId, id);
  // Words in host order, converted by the engine: IPv4 word 0 byte-swapped.
  EXPECT_EQ(htonl(addr.Flow.DataTuple.LocalAddr[0]), v4.LocalAddr.V4Addr);
  EXPECT_EQ(htonl(addr.Flow.DataTuple.RemoteAddr[0]), v4.RemoteAddr.V4Addr);
  EXPECT_EQ(addr.Flow.DataTuple.LocalPort, 50000);
  EXPECT_EQ(addr.Flow.DataTuple.RemotePort, 443);
  EXPECT_EQ(addr.Flow.DataTuple.Protocol, 6);

  ASSERT_TRUE(WinDivertRecv(flow, nullptr, 0, nullptr, &addr));
  EXPECT_EQ(addr.IPv6, 1u);
  EXPECT_EQ(addr.Outbound, 0u);
  EXPECT_EQ(addr.Flow.DataTuple.Protocol, 17);
  // IPv6: words 3, 2, 1, 0, each byte-swapped, give the address bytes in order.
  std::uint8_t remote[16];
  // IPv6 words are stored least significant first, so reading words 3 down to 0, each
  // byte-swapped, rebuilds the 16 address bytes in order.
  for (int i = 0; i < 4; ++i) {
    const UINT32 word = htonl(addr.Flow.DataTuple.RemoteAddr[3 - i]);
    std::memcpy(remote + 4 * i, &word, 4);
  }
  EXPECT_EQ(std::memcmp(remote, v6.RemoteAddr.V6Addr.Byte, 16), 0);

  ASSERT_TRUE(WinDivertRecv(flow, nullptr, 0, nullptr, &addr));
  // The deleted event carries the same endpoint id as the established event it ends.
  EXPECT_EQ(addr.Event, WINDIVERT_EVENT_FLOW_DELETED);
  EXPECT_EQ(addr.Flow.EndpointId, id);

  // The flow thread blocks in WinDivertRecv until its owner shuts the handle down.
  UINT32 error = 0;
  std::thread flowThread([&] {
    WINDIVERT_ADDRESS a{};
    if (!WinDivertRecv(flow, nullptr, 0, nullptr, &a)) error = GetLastError();
  });
  // As for packet receives, the shutdown waits until the flow thread is blocked, and the blocked
  // receive then ends with ERROR_NO_DATA.
  ASSERT_TRUE(WaitFor([](const auto& s) { return s.BlockedReceivers == 1; }));
  EXPECT_TRUE(WinDivertShutdown(flow, WINDIVERT_SHUTDOWN_RECV));
  flowThread.join();
  EXPECT_EQ(error, ERROR_NO_DATA);
  EXPECT_TRUE(WinDivertClose(flow));
}

// A flow's packets, seen from either direction, name the same ends as its flow record:
// what lets the engine meet a packet and its flow under one key.
TEST_F(DivertSim, FlowPacketsAgreeWithTheFlowRecord) {
  const HANDLE flowHandle = OpenOrFail("true", WINDIVERT_LAYER_FLOW, 1, 5);
  for (const bool ipv6 : {false, true}) {
    TSimFlow flow;
    flow.ProcessId = 77;
    flow.LocalAddr = Common::TIPAddr::Create(ipv6 ? "2001:db8::5" : "192.168.7.5");
    flow.RemoteAddr = Common::TIPAddr::Create(ipv6 ? "2a00:1450::9" : "203.0.113.9");
    flow.LocalPort = 41000;
    flow.RemotePort = 8443;
    flow.Protocol = ipv6 ? Platform::Sim::kProtocolUdp : Platform::Sim::kProtocolTcp;
    FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, flow);
    WINDIVERT_ADDRESS record{};
    ASSERT_TRUE(WinDivertRecv(flowHandle, nullptr, 0, nullptr, &record));
    const TFilterFields fromFlow = TFilterFields::FromFlow(record);

    // FromPacket uses the direction flag to decide which end is local. The same flow read outbound
    // or inbound must therefore give the record's local and remote addresses and ports.
    for (const bool outbound : {true, false}) {
      const auto packet = flow.Packet(outbound, 20);
      WINDIVERT_ADDRESS addr{};
      addr.Outbound = outbound;
      TFilterFields fromPacket;
      ASSERT_TRUE(TFilterFields::FromPacket(packet.data(), static_cast<UINT>(packet.size()), addr, fromPacket));
      EXPECT_EQ(fromPacket.LocalAddr, fromFlow.LocalAddr) << ipv6 << outbound;
      EXPECT_EQ(fromPacket.RemoteAddr, fromFlow.RemoteAddr) << ipv6 << outbound;
      EXPECT_EQ(fromPacket.LocalPort, 41000) << ipv6 << outbound;
      EXPECT_EQ(fromPacket.RemotePort, 8443) << ipv6 << outbound;
      EXPECT_EQ(fromPacket.Protocol, flow.Protocol);
      EXPECT_EQ(fromPacket.IPv6, ipv6);
    }
  }
  EXPECT_TRUE(WinDivertClose(flowHandle));
}

TEST_F(DivertSim, OverlappedSendCompletionModes) {
  const HANDLE recv = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  const HANDLE send = OpenOrFail(kBaseFilter, WINDIVERT_LAYER_NETWORK, -1, WINDIVERT_FLAG_SEND_ONLY);
  // Manual reset: the event stays signalled until it is reset, so each case resets it before its
  // send.
  Common::TEvent ioComplete(/*ManualReset=*/true);
  OVERLAPPED overlapped;
  overlapped.hEvent = &ioComplete;

  struct Case {
    TSimNetwork::TSendCompletion mode;
    bool result;
    bool deliveredAtOnce;
  };
  // Immediate returns true at once. PendingCompleted returns ERROR_IO_PENDING although the packets
  // are already delivered. Deferred stays pending until CompletePendingSends runs.
  const Case cases[] = {
      {TSimNetwork::TSendCompletion::Immediate, true, true},
      {TSimNetwork::TSendCompletion::PendingCompleted, false, true},
      {TSimNetwork::TSendCompletion::Deferred, false, false},
  };
  std::uint32_t number = 0;
  for (const auto& c : cases) {
    FNet->SetSendCompletion(c.mode);
    ASSERT_TRUE(FNet->InjectPacket(Numbered(number++), true));
    ASSERT_TRUE(FNet->InjectPacket(Numbered(number++), false));
    TBatch batch;
    ASSERT_TRUE(batch.Recv(recv));
    ASSERT_EQ(batch.Count(), 2u);
    ioComplete.Reset();
    const std::uint64_t before = FNet->Stats().Delivered;

    UINT sent = 0;
    EXPECT_EQ(batch.SendBack(send, &overlapped, &sent), c.result);
    // A pending send reports zero bytes sent, and the count arrives later through InternalHigh.
    if (!c.result) {
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
      EXPECT_EQ(sent, 0u);
    } else {
      EXPECT_EQ(sent, batch.RecvLen);
    }
    EXPECT_EQ(FNet->Stats().Delivered - before, c.deliveredAtOnce ? 2u : 0u);
    if (c.deliveredAtOnce) {
      // Once complete, Internal holds success (0), InternalHigh holds the bytes sent, and the
      // event is signalled.
      EXPECT_EQ(overlapped.Internal.load(), 0u);
      EXPECT_EQ(overlapped.InternalHigh.load(), batch.RecvLen);
      EXPECT_EQ(ioComplete.WaitFor(0), Common::TWaitResult::Signaled);
      continue;
    }

    // Deferred: pending until the network completes it, from another thread here.
    EXPECT_EQ(overlapped.Internal.load(), STATUS_PENDING);
    EXPECT_EQ(ioComplete.WaitFor(0), Common::TWaitResult::Timeout);
    FNowMs = 9000;
    // Completion comes from another thread. Delivery happens then, so the packets carry the time
    // 9000.
    std::thread completer([&] { EXPECT_EQ(FNet->CompletePendingSends(), 1u); });
    EXPECT_EQ(ioComplete.WaitFor(10000), Common::TWaitResult::Signaled);
    completer.join();
    EXPECT_EQ(overlapped.Internal.load(), 0u);
    EXPECT_EQ(overlapped.InternalHigh.load(), batch.RecvLen);
    EXPECT_EQ(FNet->Stats().Delivered - before, 2u);
    EXPECT_EQ(FNet->Delivered().back().TimeMs, 9000u);
  }
  EXPECT_TRUE(WinDivertClose(recv));
  EXPECT_TRUE(WinDivertClose(send));
}

TEST_F(DivertSim, LoopbackAndImpostorPackets) {
  const HANDLE recv = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_SNIFF);
  // The loopback address and the loopback flag on a non-loopback address both make a packet
  // loopback, just as impostor marks the third. kRecvFilter excludes all four, so none is copied
  // and all are delivered.
  ASSERT_TRUE(FNet->InjectPacket(BuildTcpPacket("127.0.0.1", 1, "127.0.0.1", 2), true));
  ASSERT_TRUE(FNet->InjectPacket(BuildTcpPacket("::1", 1, "::1", 2), true));
  Platform::Sim::TSimInjectOptions impostor;
  impostor.Impostor = true;
  ASSERT_TRUE(FNet->InjectPacket(BuildTcpPacket("10.0.0.1", 1, "8.8.8.8", 2), true, impostor));
  Platform::Sim::TSimInjectOptions loopbackIf;
  loopbackIf.Loopback = true;
  ASSERT_TRUE(FNet->InjectPacket(BuildTcpPacket("10.0.0.1", 1, "10.0.0.1", 2), true, loopbackIf));
  EXPECT_EQ(FNet->Stats().Copied, 0u);
  EXPECT_EQ(FNet->Stats().Delivered, 4u);
  const auto delivered = FNet->Delivered();
  EXPECT_EQ(delivered[0].Addr.Loopback, 1u);
  EXPECT_EQ(delivered[2].Addr.Impostor, 1u);
  EXPECT_TRUE(WinDivertClose(recv));
}

// Run under ThreadSanitizer: injectors, a diverting receiver that re-injects through a
// send handle, a sniffer, and the owner shutting everything down.
TEST_F(DivertSim, ConcurrentUse) {
  // Recording is off, so the long run keeps no per-packet history. The large queue limit means no
  // packet is dropped for lack of room.
  FNet->SetRecording(false);
  FNet->SetQueueLimit(100000);
  const HANDLE sniff = OpenOrFail("true", WINDIVERT_LAYER_NETWORK, 10, WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY);
  const HANDLE recv = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  const HANDLE send = OpenOrFail(kBaseFilter, WINDIVERT_LAYER_NETWORK, -1, WINDIVERT_FLAG_SEND_ONLY);
  static constexpr int kPerInjector = 2000;

  std::atomic<std::uint64_t> sniffed{0};
  std::thread sniffer([&] {
    TBatch batch;
    while (batch.Recv(sniff)) sniffed += batch.Count();
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  });
  std::thread shaper([&] {
    TBatch batch;
    Common::TEvent ioComplete(true);
    OVERLAPPED overlapped;
    overlapped.hEvent = &ioComplete;
    while (batch.Recv(recv)) {
      // A send that returns false must be pending. The thread waits for the event only while
      // Internal still shows STATUS_PENDING.
      if (!batch.SendBack(send, &overlapped)) {
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        if (overlapped.Internal.load() == STATUS_PENDING) ioComplete.WaitFor(Common::TEvent::Infinite);
      }
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  });
  std::thread completer([&] {
    // Completes deferred sends while they come; stops once everything is delivered.
    FNet->SetSendCompletion(TSimNetwork::TSendCompletion::Deferred);
    // Keeps completing deferred sends until every injected packet has been delivered. The 100 ms
    // wait bounds each round.
    while (FNet->Stats().Delivered < 2 * kPerInjector) {
      FNet->WaitUntil([](const auto& s) { return s.PendingSends > 0 || s.Delivered >= 2 * kPerInjector; }, 100ms);
      FNet->CompletePendingSends();
    }
  });
  std::vector<std::thread> injectors;
  for (int t = 0; t < 2; ++t)
    injectors.emplace_back([&, t] {
      // The second injector sends IPv6 packets. Both alternate direction, and the numbers repeat
      // across injectors, since only counts are checked.
      for (int i = 0; i < kPerInjector; ++i) ASSERT_TRUE(FNet->InjectPacket(Numbered(i, t == 1), i % 2 == 0));
    });
  for (auto& injector : injectors) injector.join();
  // Waits for every delivery before joining the completer, whose loop ends on the same count.
  ASSERT_TRUE(WaitFor([](const auto& s) { return s.Delivered == 2 * kPerInjector; }));
  completer.join();

  // The owner shuts both receivers down from here while they block.
  ASSERT_TRUE(WaitFor([](const auto& s) { return s.BlockedReceivers == 2; }));
  EXPECT_TRUE(WinDivertShutdown(recv, WINDIVERT_SHUTDOWN_RECV));
  EXPECT_TRUE(WinDivertShutdown(sniff, WINDIVERT_SHUTDOWN_RECV));
  sniffer.join();
  shaper.join();
  for (const HANDLE h : {sniff, recv, send}) EXPECT_TRUE(WinDivertClose(h));

  const auto stats = FNet->Stats();
  EXPECT_EQ(stats.Injected, 2u * kPerInjector);
  EXPECT_EQ(stats.Reinjected, 2u * kPerInjector);
  EXPECT_EQ(stats.Dropped, 0u);
  EXPECT_EQ(sniffed.load(), 2u * kPerInjector);
  EXPECT_EQ(stats.OpenHandles, 0u);
}

// A choice by process and direction: only the chosen direction of the chosen process's flow
// is diverted, the rest is copied; a process named twice gets both entries' directions; a
// direction of none or of unknown bits is refused and the choice in force stays.
TEST_F(DivertSim, DivertingByProcessAndDirection) {
  const HANDLE recv = OpenOrFail(kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
  const HANDLE send = OpenOrFail(kBaseFilter, WINDIVERT_LAYER_NETWORK, -1, WINDIVERT_FLAG_SEND_ONLY);
  const TSimFlow flow = WebFlow(4321);
  // The flow event links the web flow's packets to process 4321. Without it, packets could not be
  // matched to that process.
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, flow);

  struct TCase {
    const char* Name;
    std::vector<UINT32> Ids;
    std::vector<UINT8> Directions;
    std::uint8_t Chosen; // directions in force for the flow's process
  };
  const std::vector<TCase> cases{
      {"inbound", {4321}, {WINDIVERT_DIVERT_INBOUND}, WINDIVERT_DIVERT_INBOUND},
      {"outbound", {4321, 7}, {WINDIVERT_DIVERT_OUTBOUND, WINDIVERT_DIVERT_BOTH}, WINDIVERT_DIVERT_OUTBOUND},
      {"named twice", {4321, 4321}, {WINDIVERT_DIVERT_OUTBOUND, WINDIVERT_DIVERT_INBOUND}, WINDIVERT_DIVERT_BOTH},
      {"another process", {7}, {WINDIVERT_DIVERT_BOTH}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The choice is set through the send handle. The simulation then diverts only the chosen
    // directions of listed processes and copies the rest.
    ASSERT_TRUE(WinDivertHelperDivertProcessesEx(send, c.Ids.data(), c.Directions.data(),
                                                 static_cast<UINT>(c.Ids.size())))
        << GetLastErrorText();
    std::vector<UINT32> ids;
    std::vector<UINT8> directions;
    // A choice is in force, so not everything is diverted. The listed ids come back sorted with no
    // duplicates, so a process named twice appears once with both directions merged.
    EXPECT_FALSE(FNet->DivertsAll(&ids, &directions));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    const auto before = FNet->Stats();
    ASSERT_TRUE(FNet->InjectPacket(flow.Packet(false, 10), false));
    ASSERT_TRUE(FNet->InjectPacket(flow.Packet(true, 10), true));
    const auto after = FNet->Stats();
    // The number of diverted packets is the number of direction bits chosen: 0, 1 or 2 of the two
    // packets injected.
    const std::uint64_t diverted = ((c.Chosen & WINDIVERT_DIVERT_INBOUND) ? 1 : 0) + ((c.Chosen & WINDIVERT_DIVERT_OUTBOUND) ? 1 : 0);
    EXPECT_EQ(after.Diverted - before.Diverted, diverted);
    EXPECT_EQ(after.Copied - before.Copied, 2 - diverted);
    TBatch batch;
    ASSERT_TRUE(batch.Recv(recv));
    ASSERT_EQ(batch.Count(), 2u);
    for (UINT i = 0; i < 2; ++i) {
      const std::uint8_t direction = batch.Addr[i].Outbound ? WINDIVERT_DIVERT_OUTBOUND : WINDIVERT_DIVERT_INBOUND;
      // Whichever way a packet was taken, recv gets it. The Sniffed flag shows which: set exactly
      // when its direction was not chosen.
      EXPECT_EQ(batch.Addr[i].Sniffed != 0, (c.Chosen & direction) == 0) << i;
    }
  }

  const UINT32 id = 4321;
  // A direction of 0, a value with no known bit, or a known bit mixed with unknown bits is refused
  // with ERROR_INVALID_PARAMETER. The last choice, process 7, stays in force.
  for (const UINT8 wrong : {UINT8{0}, UINT8{4}, UINT8{0x83}}) {
    EXPECT_FALSE(WinDivertHelperDivertProcessesEx(send, &id, &wrong, 1)) << int{wrong};
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  std::vector<UINT32> ids;
  EXPECT_FALSE(FNet->DivertsAll(&ids));
  EXPECT_EQ(ids, std::vector<UINT32>{7});
  // Without directions every process listed is diverted both ways, as the older call does.
  ASSERT_TRUE(WinDivertHelperDivertProcessesEx(send, &id, nullptr, 1));
  std::vector<UINT8> directions;
  FNet->DivertsAll(&ids, &directions);
  EXPECT_EQ(directions, std::vector<UINT8>{WINDIVERT_DIVERT_BOTH});
  // No ids and a count of 0 clear the choice, so every matching packet is diverted again.
  ASSERT_TRUE(WinDivertHelperDivertProcessesEx(send, nullptr, nullptr, 0));
  EXPECT_TRUE(FNet->DivertsAll());
  EXPECT_TRUE(WinDivertClose(recv));
  EXPECT_TRUE(WinDivertClose(send));
}
