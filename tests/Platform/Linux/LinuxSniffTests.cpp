// The sniff-mode copy of a captured packet (how a short capture is handed to the engine
// so that it counts the original length), and opening sniff handles without the rights
// to capture.

#include "Platform/Divert/Divert.h"
#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/Divert/Sniff/SniffedPacket.h"
#include "Platform/Sim/PacketBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace Platform::Divert;
using Platform::Divert::Linux::SniffedFields;
using Platform::Divert::Linux::SniffedLength;
using Platform::Divert::Linux::TCapturedPacket;
using Platform::Divert::Linux::WriteSniffedCopy;

std::vector<std::uint8_t> Tcp(const char* src, const char* dst, std::size_t payload, std::uint16_t dstPort = 443) {
  return Platform::Sim::BuildTcpPacket(src, 40000, dst, dstPort, payload);
}

void SetBE16(std::vector<std::uint8_t>& p, std::size_t at, unsigned value) {
  p[at] = static_cast<std::uint8_t>(value >> 8);
  p[at + 1] = static_cast<std::uint8_t>(value);
}

// The engine's walk over a batch: the length it counts for each packet.
std::vector<UINT> EngineLengths(const std::vector<std::uint8_t>& batch) {
  std::vector<UINT> lengths;
  const void* packet = batch.data();
  UINT remaining = static_cast<UINT>(batch.size());
  while (packet != nullptr && remaining > 0) {
    void* next = nullptr;
    UINT nextLen = 0;
    if (!WinDivertHelperParsePacket(packet, remaining, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &next, &nextLen))
      break;
    lengths.push_back(remaining - nextLen);
    packet = next;
    remaining = nextLen;
  }
  return lengths;
}

struct TLengthCase {
  const char* Name;
  std::vector<std::uint8_t> Packet; // the packet as the kernel holds it (wire bytes)
  UINT Captured;                    // snap length applied
  UINT WireLen;                     // tp_len
  UINT Expected;                    // what the engine must count; 0 = skipped
};

std::vector<TLengthCase> LengthCases() {
  std::vector<TLengthCase> cases;
  auto v4 = Tcp("10.1.0.1", "10.1.0.2", 1400);
  cases.push_back({"IPv4 cut to its headers", v4, 128, static_cast<UINT>(v4.size()), static_cast<UINT>(v4.size())});
  cases.push_back({"IPv4 captured whole", v4, static_cast<UINT>(v4.size()), static_cast<UINT>(v4.size()),
                   static_cast<UINT>(v4.size())});
  auto v6 = Tcp("fd00::1", "fd00::2", 1400);
  cases.push_back({"IPv6 cut to its headers", v6, 128, static_cast<UINT>(v6.size()), static_cast<UINT>(v6.size())});

  // A driver padded a 40-byte ACK to the Ethernet minimum: the padding is not counted.
  auto ack = Tcp("10.1.0.1", "10.1.0.2", 0);
  auto padded = ack;
  padded.resize(46, 0);
  cases.push_back({"padded short frame", padded, 46, 46, static_cast<UINT>(ack.size())});

  // Segmentation offload beyond 64 KiB: the length field holds 0; counted as the largest
  // length a header can say.
  auto big4 = Tcp("10.1.0.1", "10.1.0.2", 1000);
  SetBE16(big4, 2, 0);
  cases.push_back({"IPv4 BIG TCP (length 0)", big4, 128, 90'000, 0xFFFF});
  auto big6 = Tcp("fd00::1", "fd00::2", 1000);
  SetBE16(big6, 4, 0);
  cases.push_back({"IPv6 BIG TCP (length 0)", big6, 128, 90'000, 0xFFFF});
  // A length field larger than the packet the kernel saw is not trusted.
  auto lying = Tcp("10.1.0.1", "10.1.0.2", 100);
  SetBE16(lying, 2, 9000);
  cases.push_back({"IPv4 length beyond tp_len", lying, static_cast<UINT>(lying.size()), static_cast<UINT>(lying.size()),
                   static_cast<UINT>(lying.size())});

  auto notIp = v4;
  notIp[0] = 0x55;
  cases.push_back({"not IP", notIp, 128, static_cast<UINT>(notIp.size()), 0});
  cases.push_back({"IPv4 header cut", v4, 12, static_cast<UINT>(v4.size()), 0});
  cases.push_back({"IPv6 header cut", v6, 39, static_cast<UINT>(v6.size()), 0});
  return cases;
}

TEST(LinuxSniffCopy, EngineCountsTheOriginalLengthOfEveryCapture) {
  for (const TLengthCase& c : LengthCases()) {
    SCOPED_TRACE(c.Name);
    const TCapturedPacket captured{c.Packet.data(), std::min<UINT>(c.Captured, static_cast<UINT>(c.Packet.size())),
                                   c.WireLen};
    const UINT length = SniffedLength(captured);
    EXPECT_EQ(length, c.Expected);
    if (length == 0) continue;

    // Three copies back to back, as a batch: the engine's walk finds each one whole and
    // counts its original length.
    std::vector<std::uint8_t> batch(3 * static_cast<std::size_t>(length), 0xEE);
    for (int i = 0; i < 3; ++i) WriteSniffedCopy(captured, length, batch.data() + i * length, length);
    EXPECT_EQ(EngineLengths(batch), std::vector<UINT>(3, length));
    // The captured bytes are kept (the length field aside), the rest is zero.
    const UINT kept = std::min(captured.CapturedLen, length);
    for (UINT i = 6; i < kept; ++i) ASSERT_EQ(batch[i], c.Packet[i]) << "byte " << i;
    for (UINT i = kept; i < length; ++i) ASSERT_EQ(batch[i], 0) << "byte " << i;
  }
}

TEST(LinuxSniffCopy, BufferShorterThanThePacketGetsOnlyItsBytes) {
  const auto packet = Tcp("10.1.0.1", "10.1.0.2", 1000);
  const TCapturedPacket captured{packet.data(), 128, static_cast<UINT>(packet.size())};
  // Exactly 60 bytes: ASan reports any write past them.
  std::vector<std::uint8_t> out(60);
  WriteSniffedCopy(captured, SniffedLength(captured), out.data(), static_cast<UINT>(out.size()));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), packet.begin()));
}

TEST(LinuxSniffCopy, FilterFieldsComeFromTheCapturedHeaders) {
  WINDIVERT_ADDRESS outbound{};
  outbound.Outbound = 1;

  auto v4 = Tcp("10.1.0.1", "192.168.7.9", 3000, 443);
  TFilterFields fields;
  ASSERT_TRUE(SniffedFields({v4.data(), 128, static_cast<UINT>(v4.size())}, static_cast<UINT>(v4.size()), outbound,
                            fields));
  EXPECT_EQ(fields.Protocol, 6);
  EXPECT_EQ(fields.RemotePort, 443);
  EXPECT_EQ(fields.LocalPort, 40000);
  EXPECT_EQ(fields.RemoteAddr, TFilterAddr::FromIPAddr(Common::TIPAddr::Create("192.168.7.9")));
  const auto lan = TDivertFilter::Parse("(remoteAddr < 192.168.0.0 || remoteAddr > 192.168.255.255)",
                                        WINDIVERT_LAYER_NETWORK);
  ASSERT_TRUE(lan);
  EXPECT_FALSE(lan->Match(fields));

  // IPv6 with a hop-by-hop and a destination-options header in front of UDP.
  Platform::Sim::TPacketDesc desc;
  desc.Src = Common::TIPAddr::Create("fd00::1");
  desc.Dst = Common::TIPAddr::Create("fd00::2");
  desc.SrcPort = 5353;
  desc.DstPort = 53;
  desc.Protocol = Platform::Sim::kProtocolUdp;
  desc.Payload.assign(500, 1);
  desc.IPv6ExtHeaders = {0, 60};
  const auto v6 = Platform::Sim::BuildPacket(desc);
  ASSERT_TRUE(SniffedFields({v6.data(), 256, static_cast<UINT>(v6.size())}, static_cast<UINT>(v6.size()), outbound,
                            fields));
  EXPECT_EQ(fields.Protocol, 17);
  EXPECT_EQ(fields.RemotePort, 53);

  // A TCP header the capture cut short cannot be read: the packet is skipped.
  EXPECT_FALSE(SniffedFields({v4.data(), 30, static_cast<UINT>(v4.size())}, static_cast<UINT>(v4.size()), outbound,
                             fields));
}

// ---------------------------------------------------------------------------------------
// Rights.

// Drops CAP_NET_RAW from the calling thread only (the raw system call changes one
// thread's credentials), so the rest of the test process keeps its rights.
bool DropNetRawFromThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

class LinuxSniffRights : public ::testing::Test {
protected:
  void SetUp() override { SelectBackend(CreateLinuxDivertBackend()); }
};

TEST_F(LinuxSniffRights, CaptureWithoutCapNetRawFailsNamingIt) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  UINT32 error = 0;
  std::string text;
  std::thread([&] {
    if (!DropNetRawFromThisThread() && geteuid() == 0) return;
    handle = WinDivertOpen("!loopback && (tcp || udp)", WINDIVERT_LAYER_NETWORK, 0,
                           WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_NO_INSTALL);
    error = GetLastError();
    text = GetLastErrorText();
  }).join();
  ASSERT_EQ(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_NE(text.find("CAP_NET_RAW"), std::string::npos) << text;
}

TEST_F(LinuxSniffRights, SendOnlySniffHandleOpensWithoutRightsAndSendsNothing) {
  std::thread([] {
    DropNetRawFromThisThread();
    const HANDLE handle = WinDivertOpen("!loopback && (tcp || udp)", WINDIVERT_LAYER_NETWORK, -1,
                                        WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_SEND_ONLY | WINDIVERT_FLAG_NO_INSTALL);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastErrorText();

    const auto packet = Tcp("10.1.0.1", "10.1.0.2", 10);
    WINDIVERT_ADDRESS addr{};
    addr.Outbound = 1;
    UINT sent = 0;
    Common::TEvent done(true);
    OVERLAPPED overlapped;
    overlapped.hEvent = &done;
    EXPECT_TRUE(WinDivertSendEx(handle, packet.data(), static_cast<UINT>(packet.size()), &sent, 0, &addr,
                                sizeof addr, &overlapped));
    EXPECT_EQ(sent, packet.size());
    EXPECT_EQ(overlapped.InternalHigh.load(), packet.size());
    EXPECT_EQ(done.WaitFor(0), Common::TWaitResult::Signaled);

    std::vector<std::uint8_t> buffer(1500);
    UINT recvLen = 0;
    EXPECT_FALSE(WinDivertRecv(handle, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, &addr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(WinDivertClose(handle));
  }).join();
}

} // namespace
