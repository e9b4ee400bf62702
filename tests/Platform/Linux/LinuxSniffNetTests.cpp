// Sniff-mode capture of real traffic between two network namespaces the tests create:
// the handle is opened inside side A, and side A's traffic with side B must arrive
// counted exactly, in the right direction, filtered as the handle's filter says.

#include "Core/HostSniff/HostSniff.h"
#include "Platform/Divert/Divert.h"
#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/LinuxSniffTestsSupport.h"
#include "Support/NetNamespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <net/if.h>

namespace {

using namespace Platform::Divert;
using namespace SniffTests;
using namespace std::chrono_literals;
using TestSupport::TNetNamespacePair;
using TestSupport::TNetNamespaceScope;

constexpr const char* kEngineFilter = "!impostor && !loopback && (tcp || udp)";

class LinuxSniffNet : public ::testing::Test {
protected:
  void SetUp() override {
    if (!TNetNamespacePair::Available()) GTEST_SKIP() << "needs root and the ip tool for network namespaces";
    FPair = std::make_unique<TNetNamespacePair>();
    SelectBackend(CreateLinuxDivertBackend());
  }

  // A capture of side A (opened in A's namespace), already reading.
  std::unique_ptr<TCapture> StartCapture(const std::string& filter = kEngineFilter, unsigned maxRecords = 254,
                                         unsigned bufferSize = 381'000, UINT64 extraFlags = 0) {
    TNetNamespaceScope scope(FPair->NameA());
    auto capture = std::make_unique<TCapture>(filter, maxRecords, bufferSize, extraFlags);
    capture->Start();
    return capture;
  }

  HANDLE OpenInA(const std::string& filter = kEngineFilter) {
    TNetNamespaceScope scope(FPair->NameA());
    const HANDLE handle = WinDivertOpen(filter.c_str(), WINDIVERT_LAYER_NETWORK, 0,
                                        WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_NO_INSTALL);
    if (handle == INVALID_HANDLE_VALUE) ADD_FAILURE() << GetLastErrorText();
    return handle;
  }

  unsigned IfIndexInA() {
    TNetNamespaceScope scope(FPair->NameA());
    return if_nametoindex(TNetNamespacePair::IfNameA);
  }

  // Lets the last packets of an exchange (the final ACKs) go by before counters are read.
  static void Settle() { std::this_thread::sleep_for(200ms); }

  std::unique_ptr<TNetNamespacePair> FPair;
};

// Picks the packets exchanged with peer over protocol.
auto With(const std::string& peer, std::uint8_t protocol, bool outbound) {
  return [=](const TSeenPacket& p) {
    return p.Protocol == protocol && p.Outbound == outbound && (outbound ? p.Dst == peer : p.Src == peer);
  };
}

// ---------------------------------------------------------------------------------------

class LinuxSniffFamilies : public LinuxSniffNet, public ::testing::WithParamInterface<bool> {};

TEST_P(LinuxSniffFamilies, TcpBothWaysCountedAsTheKernelCountsThem) {
  const bool ipv6 = GetParam();
  const std::string peer = ipv6 ? FPair->AddrB6() : FPair->AddrB4();
  TKernelCounters kernel(FPair->NameA());
  auto capture = StartCapture();

  const std::uint64_t up = 300'000, down = 1'000'000;
  const TTcpResult result = TcpExchange(FPair->NameA(), FPair->NameB(), peer, 8080, up, down);
  ASSERT_EQ(result.ServerReceived, up);
  ASSERT_EQ(result.ClientReceived, down);
  Settle();
  const auto expected = kernel.Read(ipv6, "tcp");
  capture->Finish();

  EXPECT_EQ(capture->LastError(), ERROR_NO_DATA);
  EXPECT_FALSE(capture->WalkFailed());
  const std::uint64_t sent = capture->Bytes(With(peer, 6, true));
  const std::uint64_t received = capture->Bytes(With(peer, 6, false));
  EXPECT_EQ(sent, expected.OutBytes);
  EXPECT_EQ(received, expected.InBytes);
  // And against the generator: its bytes plus at most 120 header bytes per packet.
  EXPECT_GE(sent, up);
  EXPECT_GE(received, down);
  EXPECT_LE(sent, up + 120 * expected.OutPackets);
  EXPECT_LE(received, down + 120 * expected.InPackets);

  const unsigned ifIndex = IfIndexInA();
  for (const TSeenPacket& p : capture->Packets()) {
    ASSERT_EQ(p.Addr.Layer, WINDIVERT_LAYER_NETWORK);
    ASSERT_EQ(p.Addr.Event, WINDIVERT_EVENT_NETWORK_PACKET);
    ASSERT_EQ(p.Addr.Sniffed, 1u);
    ASSERT_EQ(p.Addr.Loopback, 0u);
    ASSERT_EQ(p.IPv6, ipv6 || p.Src.find(':') != std::string::npos);
    ASSERT_EQ(p.IfIdx, ifIndex);
  }
}

TEST_P(LinuxSniffFamilies, UdpCountedToTheByte) {
  const bool ipv6 = GetParam();
  const std::string peer = ipv6 ? FPair->AddrB6() : FPair->AddrB4();
  auto capture = StartCapture();
  const unsigned count = 200, size = 100;
  ASSERT_EQ(UdpPingPong(FPair->NameA(), FPair->NameB(), peer, 9000, count, size), count);
  capture->Finish();

  // Each datagram: IP header, 8 bytes of UDP header, the payload.
  const std::uint64_t each = (ipv6 ? 40 : 20) + 8 + size;
  EXPECT_EQ(capture->Bytes(With(peer, 17, true)), count * each);
  EXPECT_EQ(capture->Bytes(With(peer, 17, false)), count * each);
}

INSTANTIATE_TEST_SUITE_P(Family, LinuxSniffFamilies, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

// A bulk transfer: TCP hands the device 64 KiB segmentation-offload frames, captured with
// their headers only; the engine still counts every byte of them. The senders are paced
// to 1 Gbit/s: the receive loop zero-fills each copy's uncaptured tail, work that grows
// with the bytes, and a sanitizer's instrumented memset falls behind an unpaced veth
// (~18 Gbit/s), so the ring would overflow and lose frames; a release build keeps up
// with the unpaced rate (see bench/SniffCostBench).
TEST_F(LinuxSniffNet, LargeTransferCountsEveryByteOfOffloadFrames) {
  TKernelCounters kernel(FPair->NameA());
  auto capture = StartCapture();
  const std::uint64_t up = 128ull << 20, down = 16ull << 20;
  const TTcpResult result =
      TcpExchange(FPair->NameA(), FPair->NameB(), FPair->AddrB4(), 5201, up, down, {}, 1'000'000'000ull / 8);
  ASSERT_EQ(result.ServerReceived, up);
  ASSERT_EQ(result.ClientReceived, down);
  Settle();
  const auto expected = kernel.Read(false, "tcp");
  capture->Finish();

  const std::uint64_t sent = capture->Bytes(With(FPair->AddrB4(), 6, true));
  const std::uint64_t received = capture->Bytes(With(FPair->AddrB4(), 6, false));
  EXPECT_EQ(sent, expected.OutBytes);
  EXPECT_EQ(received, expected.InBytes);
  // Headers are a small part of a bulk transfer: under 1 % (40 to 120 bytes per frame,
  // frames of up to 64 KiB; more, smaller ones when the receiver's window is short).
  EXPECT_GE(sent, up);
  EXPECT_LT(sent, up + up / 100);
  const auto largest = std::max_element(capture->Packets().begin(), capture->Packets().end(),
                                        [](const TSeenPacket& a, const TSeenPacket& b) { return a.Length < b.Length; });
  ASSERT_NE(largest, capture->Packets().end());
  EXPECT_GT(largest->Length, 1500u) << "no offload frame was seen; the test proves less than it should";
}

// The same transfer, unpaced, with copies cut to their headers: every byte counted from
// the lengths in the records, a copy takes no more room in a batch than its headers (and
// the first 2,048 payload bytes to ports 80 and 443), and a batch holds many of them.
TEST_F(LinuxSniffNet, HeaderCopiesCarryTheLengthsOfTheirPackets) {
  TKernelCounters kernel(FPair->NameA());
  auto capture = StartCapture(kEngineFilter, 254, 381'000, WINDIVERT_FLAG_HEADERS);
  const std::uint64_t up = 256ull << 20, down = 16ull << 20;
  const TTcpResult result = TcpExchange(FPair->NameA(), FPair->NameB(), FPair->AddrB4(), 5201, up, down);
  ASSERT_EQ(result.ServerReceived, up);
  ASSERT_EQ(result.ClientReceived, down);
  Settle();
  const auto expected = kernel.Read(false, "tcp");
  capture->Finish();

  EXPECT_EQ(capture->Bytes(With(FPair->AddrB4(), 6, true)), expected.OutBytes);
  EXPECT_EQ(capture->Bytes(With(FPair->AddrB4(), 6, false)), expected.InBytes);
  std::uint32_t largest = 0, largestExtent = 0;
  for (const TSeenPacket& packet : capture->Packets()) {
    largest = std::max(largest, packet.Length);
    largestExtent = std::max(largestExtent, packet.Extent);
    EXPECT_EQ(packet.Addr.Reserved2 == 0, packet.Extent == packet.Length);
  }
  EXPECT_GT(largest, 1500u) << "no offload frame was seen; the test proves less than it should";
  EXPECT_LE(largestExtent, 128u);
  EXPECT_GT(*std::max_element(capture->BatchSizes().begin(), capture->BatchSizes().end()), 10u);
}

TEST_F(LinuxSniffNet, LanRangeInTheFilterRemovesThePeer) {
  const std::string b4 = FPair->AddrB4();
  auto capture = StartCapture(std::string(kEngineFilter) + " && (remoteAddr < " + b4 + " || remoteAddr > " + b4 + ")");
  ASSERT_EQ(UdpPingPong(FPair->NameA(), FPair->NameB(), b4, 9001, 20, 50), 20u);
  ASSERT_EQ(UdpPingPong(FPair->NameA(), FPair->NameB(), FPair->AddrB6(), 9002, 20, 50), 20u);
  TcpExchange(FPair->NameA(), FPair->NameB(), b4, 8081, 10'000, 10'000);
  capture->Finish();

  for (const TSeenPacket& p : capture->Packets()) ASSERT_TRUE(p.Src != b4 && p.Dst != b4) << p.Src << " -> " << p.Dst;
  EXPECT_EQ(capture->Bytes(With(FPair->AddrB6(), 17, true)), 20u * (40 + 8 + 50));
}

// Side A's veth becomes a port of a bridge that carries A's addresses: every packet then
// crosses two devices (the port and the bridge) and must still be counted once, by a
// capture opened before the bridge existed (it learns of the port from the link
// notifications) and by one opened after (it reads the port from the link list).
TEST_F(LinuxSniffNet, BridgePortAndBridgeCountEachPacketOnce) {
  auto before = StartCapture();
  const std::string a4 = FPair->AddrA4();
  ASSERT_EQ(TNetNamespacePair::Run(FPair->NameA(), "ip addr flush dev qa && ip link add qbr type bridge && "
                                                   "ip link set qa master qbr && ip addr add " + a4 +
                                                   "/24 dev qbr && ip link set qbr up"),
            0);
  auto after = StartCapture();
  const unsigned count = 50, size = 100;
  ASSERT_EQ(UdpPingPong(FPair->NameA(), FPair->NameB(), FPair->AddrB4(), 9006, count, size), count);
  before->Finish();
  after->Finish();

  unsigned bridgeIndex = 0;
  {
    TNetNamespaceScope scope(FPair->NameA());
    bridgeIndex = if_nametoindex("qbr");
  }
  ASSERT_NE(bridgeIndex, 0u);
  const std::uint64_t each = 20 + 8 + size;
  for (TCapture* capture : {before.get(), after.get()}) {
    SCOPED_TRACE(capture == before.get() ? "opened before the bridge" : "opened after the bridge");
    EXPECT_EQ(capture->Bytes(With(FPair->AddrB4(), 17, true)), count * each);
    EXPECT_EQ(capture->Bytes(With(FPair->AddrB4(), 17, false)), count * each);
    for (const TSeenPacket& p : capture->Packets()) {
      if (p.SrcPort == 9006 || p.DstPort == 9006) {
        ASSERT_EQ(p.IfIdx, bridgeIndex);
      }
    }
  }
}

TEST_F(LinuxSniffNet, TrafficInsideTheMachineNeverAppears) {
  auto capture = StartCapture();
  const std::string a4 = FPair->AddrA4(), a6 = FPair->AddrA6();
  ASSERT_EQ(UdpPingPong(FPair->NameA(), FPair->NameA(), "127.0.0.1", 9003, 20, 50), 20u);
  ASSERT_EQ(UdpPingPong(FPair->NameA(), FPair->NameA(), "::1", 9004, 20, 50), 20u);
  TcpExchange(FPair->NameA(), FPair->NameA(), a4, 8082, 100'000, 100'000);
  TcpExchange(FPair->NameA(), FPair->NameA(), a6, 8083, 100'000, 100'000);
  // A marker that does leave the machine, so the capture demonstrably ran.
  ASSERT_EQ(UdpPingPong(FPair->NameA(), FPair->NameB(), FPair->AddrB4(), 9005, 1, 10), 1u);
  capture->Finish();

  unsigned markers = 0;
  for (const TSeenPacket& p : capture->Packets()) {
    const bool local = (p.Src == a4 || p.Src == a6 || p.Src == "127.0.0.1" || p.Src == "::1") &&
                       (p.Dst == a4 || p.Dst == a6 || p.Dst == "127.0.0.1" || p.Dst == "::1");
    ASSERT_FALSE(local) << p.Src << " -> " << p.Dst;
    if (p.SrcPort == 9005 || p.DstPort == 9005) ++markers;
  }
  EXPECT_EQ(markers, 2u);
}

struct THostNameCase {
  const char* Name;
  std::uint16_t Port;
  bool IPv6;
};

class LinuxSniffHostNames : public LinuxSniffNet, public ::testing::WithParamInterface<THostNameCase> {};

// The first request of a connection to port 443 or 80 arrives whole, so the engine's
// host-name sniffers find the name in it.
TEST_P(LinuxSniffHostNames, FirstRequestArrivesIntact) {
  const THostNameCase& c = GetParam();
  const std::string peer = c.IPv6 ? FPair->AddrB6() : FPair->AddrB4();
  std::vector<std::uint8_t> request;
  if (c.Port == 443) {
    request = FakeClientHello("sniff.example.org", 1400);
  } else {
    const std::string text = "GET / HTTP/1.1\r\nUser-Agent: " + std::string(900, 'x') +
                             "\r\nHost: sniff.example.org\r\n\r\n";
    request.assign(text.begin(), text.end());
  }
  auto capture = StartCapture();
  TcpExchange(FPair->NameA(), FPair->NameB(), peer, c.Port, request.size(), 0, request);
  capture->Finish();

  const TSeenPacket* first = nullptr;
  for (const TSeenPacket& p : capture->Packets())
    if (p.Outbound && p.DstPort == c.Port && !p.Payload.empty()) {
      first = &p;
      break;
    }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Payload, request);
  EXPECT_EQ(Core::SniffHostName(c.Port, first->Payload), "sniff.example.org");
}

INSTANTIATE_TEST_SUITE_P(Requests, LinuxSniffHostNames,
                         ::testing::Values(THostNameCase{"TlsIPv4", 443, false}, THostNameCase{"TlsIPv6", 443, true},
                                           THostNameCase{"HttpIPv4", 80, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------
// Batches, buffers, shutdown and close.

struct TBatchCase {
  unsigned MaxRecords;
  unsigned BufferSize;
  unsigned ExpectedLargest; // largest batch the call may return
};

class LinuxSniffBatches : public LinuxSniffNet, public ::testing::WithParamInterface<TBatchCase> {};

TEST_P(LinuxSniffBatches, BatchesHoldWholePacketsUpToTheCallersLimits) {
  const TBatchCase& c = GetParam();
  auto capture = [&] {
    TNetNamespaceScope scope(FPair->NameA());
    auto result = std::make_unique<TCapture>(kEngineFilter, c.MaxRecords, c.BufferSize);
    // A burst waiting in the ring when reading starts: the first batches are full.
    UdpBurst(FPair->AddrB4(), 9006, 1000, 10);
    return result;
  }();
  std::this_thread::sleep_for(50ms);
  capture->Start();
  capture->Finish();

  EXPECT_FALSE(capture->WalkFailed());
  ASSERT_FALSE(capture->BatchSizes().empty());
  EXPECT_EQ(*std::max_element(capture->BatchSizes().begin(), capture->BatchSizes().end()), c.ExpectedLargest);
  unsigned burst = 0;
  for (const TSeenPacket& p : capture->Packets())
    if (p.Outbound && p.DstPort == 9006) {
      ++burst;
      EXPECT_EQ(p.Length, 20u + 8 + 10);
    }
  EXPECT_EQ(burst, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Limits, LinuxSniffBatches,
                         ::testing::Values(TBatchCase{254, 381'000, 254}, TBatchCase{7, 381'000, 7},
                                           // 38-byte packets: 7 fit in 300 bytes
                                           TBatchCase{254, 300, 7}));

TEST_F(LinuxSniffNet, ShutdownHandsOutWhatWasCapturedThenNoData) {
  const HANDLE handle = OpenInA();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  {
    TNetNamespaceScope scope(FPair->NameA());
    UdpBurst(FPair->AddrB4(), 9007, 50, 20);
  }
  ASSERT_TRUE(WinDivertShutdown(handle, WINDIVERT_SHUTDOWN_RECV));
  // Sent after the shutdown: not captured.
  {
    TNetNamespaceScope scope(FPair->NameA());
    UdpBurst(FPair->AddrB4(), 9008, 50, 20);
  }

  std::vector<std::uint8_t> buffer(381'000);
  std::vector<WINDIVERT_ADDRESS> addrs(254);
  std::vector<TSeenPacket> seen;
  for (;;) {
    UINT recvLen = 0;
    UINT addrLen = 254 * sizeof(WINDIVERT_ADDRESS);
    if (!WinDivertRecvEx(handle, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, 0, addrs.data(), &addrLen,
                         nullptr)) {
      EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
      break;
    }
    ASSERT_TRUE(WalkBatch(buffer.data(), recvLen, addrs.data(), addrLen / sizeof(WINDIVERT_ADDRESS), seen));
  }
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const TSeenPacket& p) { return p.DstPort == 9007; }), 50);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const TSeenPacket& p) { return p.DstPort == 9008; }), 0);
  EXPECT_TRUE(WinDivertClose(handle));
}

struct TWakeCase {
  const char* Name;
  bool Close; // else Shutdown
  UINT32 Expected;
};

class LinuxSniffWake : public LinuxSniffNet, public ::testing::WithParamInterface<TWakeCase> {};

TEST_P(LinuxSniffWake, BlockedReceiveReturnsAtOnce) {
  const TWakeCase& c = GetParam();
  const HANDLE handle = OpenInA();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  auto receive = std::async(std::launch::async, [handle] {
    std::vector<std::uint8_t> buffer(65'575);
    WINDIVERT_ADDRESS addr{};
    UINT recvLen = 0;
    const bool ok = WinDivertRecv(handle, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, &addr);
    return ok ? ERROR_SUCCESS : GetLastError();
  });
  ASSERT_EQ(receive.wait_for(300ms), std::future_status::timeout) << "returned without traffic";
  if (c.Close)
    ASSERT_TRUE(WinDivertClose(handle));
  else
    ASSERT_TRUE(WinDivertShutdown(handle, WINDIVERT_SHUTDOWN_RECV));
  ASSERT_EQ(receive.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(receive.get(), c.Expected);
  if (!c.Close) WinDivertClose(handle);
}

INSTANTIATE_TEST_SUITE_P(Wake, LinuxSniffWake,
                         ::testing::Values(TWakeCase{"Shutdown", false, ERROR_NO_DATA},
                                           TWakeCase{"Close", true, ERROR_OPERATION_ABORTED}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LinuxSniffNet, FirstPacketLargerThanTheBufferIsTruncatedAndConsumed) {
  const HANDLE handle = OpenInA();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  {
    TNetNamespaceScope scope(FPair->NameA());
    UdpBurst(FPair->AddrB4(), 9009, 1, 100);
  }
  std::vector<std::uint8_t> buffer(50);
  WINDIVERT_ADDRESS addr{};
  UINT recvLen = 0;
  EXPECT_FALSE(WinDivertRecv(handle, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, &addr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(recvLen, 50u);
  EXPECT_EQ(buffer[0] >> 4, 4);

  WinDivertShutdown(handle, WINDIVERT_SHUTDOWN_RECV);
  EXPECT_FALSE(WinDivertRecv(handle, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, &addr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  WinDivertClose(handle);
}

TEST_F(LinuxSniffNet, OverlappedReceiveCompletesBeforeReturning) {
  const HANDLE handle = OpenInA();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  {
    TNetNamespaceScope scope(FPair->NameA());
    UdpBurst(FPair->AddrB4(), 9010, 3, 10);
  }
  std::vector<std::uint8_t> buffer(381'000);
  std::vector<WINDIVERT_ADDRESS> addrs(254);
  UINT recvLen = 0;
  UINT addrLen = 254 * sizeof(WINDIVERT_ADDRESS);
  Common::TEvent done(true);
  OVERLAPPED overlapped;
  overlapped.hEvent = &done;
  ASSERT_TRUE(WinDivertRecvEx(handle, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, 0, addrs.data(),
                              &addrLen, &overlapped));
  EXPECT_GT(recvLen, 0u);
  EXPECT_EQ(overlapped.Internal.load(), 0u);
  EXPECT_EQ(overlapped.InternalHigh.load(), recvLen);
  EXPECT_EQ(done.WaitFor(0), Common::TWaitResult::Signaled);
  WinDivertClose(handle);
}

} // namespace
