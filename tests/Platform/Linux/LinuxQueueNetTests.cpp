// The shaping queue against the real kernel, in a pair of namespaces joined by a veth:
// rules, re-injection through the two handles, drop verdicts, holds, raw re-sends,
// loopback, the LAN filter and the close. Skipped unless root.

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/Divert/Queue/PacketChecksum.h"
#include "Platform/Linux/LinuxQueueTestsSupport.h"
#include "Platform/Sim/PacketBuilder.h"
#include "Support/NetNamespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Platform::Divert;
using namespace QueueTests;
using TestSupport::TNetNamespacePair;
using TestSupport::TNetNamespaceScope;

class LinuxQueueNet : public ::testing::Test {
protected:
  void SetUp() override {
    if (!TNetNamespacePair::Available()) GTEST_SKIP() << "needs root and the ip tool";
    SelectBackend(TDivertBackendKind::Linux);
    FPair = std::make_unique<TNetNamespacePair>();
  }
  void TearDown() override { SelectBackend(IDivertBackendPtr()); }

  std::string Rules(const std::string& tool = "iptables-legacy") const {
    return Capture(FPair->NameA(), tool + " -t mangle -S");
  }

  std::unique_ptr<TNetNamespacePair> FPair;
};

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(LinuxQueueNet, RulesExistWhileOpenAndGoAtClose) {
  {
    TMiniEngine engine(FPair->NameA());
    for (const char* tool : {"iptables-legacy", "ip6tables-legacy"}) {
      const std::string rules = Rules(tool);
      SCOPED_TRACE(rules);
      EXPECT_EQ(CountOf(rules, "-A INPUT ! -i lo -j QUILLON-IN"), 1);
      EXPECT_EQ(CountOf(rules, "-A OUTPUT ! -o lo -j QUILLON-OUT"), 1);
      EXPECT_EQ(CountOf(rules, "-A QUILLON-OUT -m mark --mark 0x514c -j RETURN"), 1);
      EXPECT_EQ(CountOf(rules, "-p tcp -j NFQUEUE --queue-num 8703 --queue-bypass"), 1); // outbound TCP: taken
      EXPECT_EQ(CountOf(rules, "--queue-num 8702 --queue-bypass"), 3);
      // Everything held until the engine chooses: the copies' rules are not used yet.
      EXPECT_EQ(CountOf(rules, "-A QUILLON-IN -g QUILLON-HOLD-IN"), 1);
      EXPECT_EQ(CountOf(rules, "-A QUILLON-OUT -g QUILLON-HOLD-OUT"), 1);
      EXPECT_EQ(CountOf(rules, "-j NFLOG --nflog-group 8702"), 5);
    }
    std::vector<std::uint32_t> none;
    std::string error;
    ASSERT_TRUE(engine.Divert(&none, &error)) << error;
    for (const char* tool : {"iptables-legacy", "ip6tables-legacy"}) {
      const std::string rules = Rules(tool);
      SCOPED_TRACE(rules);
      EXPECT_EQ(CountOf(rules, "-A QUILLON-IN -g QUILLON-PICK-IN"), 1);
      EXPECT_EQ(CountOf(rules, "-A QUILLON-OUT -g QUILLON-PICK-OUT"), 1);
    }
  }
  EXPECT_EQ(Rules().find("QUILLON"), std::string::npos) << Rules();
  EXPECT_EQ(Rules("ip6tables-legacy").find("QUILLON"), std::string::npos);
}

TEST_F(LinuxQueueNet, StaleRulesOfACrashedRunAreRemovedAtOpen) {
  for (const char* tool : {"iptables-legacy", "ip6tables-legacy"}) {
    const std::string t = std::string(tool) + " -w -t mangle ";
    ASSERT_EQ(TNetNamespacePair::Run(FPair->NameA(), t + "-N QUILLON-IN && " + t + "-N QUILLON-OUT && " + t +
                                                         "-A QUILLON-IN -p udp -j DROP && " + t +
                                                         "-A INPUT -j QUILLON-IN && " + t + "-A INPUT -p tcp -j QUILLON-IN && " +
                                                         t + "-A OUTPUT -j QUILLON-OUT"),
              0);
  }
  {
    TMiniEngine engine(FPair->NameA());
    const std::string rules = Rules();
    SCOPED_TRACE(rules);
    EXPECT_EQ(CountOf(rules, "-j QUILLON-IN"), 1);
    EXPECT_EQ(CountOf(rules, "-j QUILLON-OUT"), 1);
    EXPECT_EQ(rules.find("-j DROP"), std::string::npos);
    // And traffic flows (the stale DROP would have eaten the UDP).
    TUdpEnd server(FPair->NameB(), FPair->AddrB4());
    server.StartEcho();
    TUdpEnd client(FPair->NameA(), FPair->AddrA4());
    client.SendTo(FPair->AddrB4(), server.Port(), "ping");
    std::string answer;
    EXPECT_TRUE(client.Receive(answer, 3s));
    EXPECT_EQ(answer, "ping");
  }
  EXPECT_EQ(Rules().find("QUILLON"), std::string::npos);
  EXPECT_EQ(Rules("ip6tables-legacy").find("QUILLON"), std::string::npos);
}

class LinuxQueueTcp : public LinuxQueueNet, public ::testing::WithParamInterface<bool> {};

TEST_P(LinuxQueueTcp, ConnectionWorksThroughReceiveAndReinject) {
  const bool ipv6 = GetParam();
  TMiniEngine engine(FPair->NameA());
  // A is the client: its upload is taken and re-sent raw, its download held and accepted.
  const TTcpResult result = TcpExchange(FPair->NameA(), FPair->NameB(), ipv6 ? FPair->AddrB6() : FPair->AddrB4(),
                                        3'000'000, 5'000'000);
  EXPECT_EQ(result.Up, 3'000'000);
  EXPECT_EQ(result.Down, 5'000'000);
  engine.Stop();
  std::uint64_t outTcp = 0, inTcp = 0, outBytes = 0, inBytes = 0;
  for (const TSeen& seen : engine.Seen()) {
    if (seen.Protocol != 6) continue;
    EXPECT_EQ(seen.IPv6, ipv6);
    if (seen.Outbound) {
      ++outTcp;
      outBytes += seen.Length;
      EXPECT_EQ(seen.Reference, 0u); // taken: nothing held in the kernel
    } else {
      ++inTcp;
      inBytes += seen.Length;
      EXPECT_NE(seen.Reference, 0u);
    }
  }
  EXPECT_GT(outTcp, 0u);
  EXPECT_GT(inTcp, 0u);
  // Every byte of payload went through the engine (headers come on top).
  EXPECT_GE(outBytes, 3'000'000u);
  EXPECT_GE(inBytes, 5'000'000u);
  EXPECT_EQ(engine.SendErrors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, LinuxQueueTcp, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST_F(LinuxQueueNet, ReleasedInboundPacketIsDropped) {
  TUdpEnd receiver(FPair->NameA(), FPair->AddrA4());
  const std::uint16_t port = receiver.Port();
  std::atomic<int> inboundSeen{0};
  TMiniEngine engine(FPair->NameA(), [&](const TSeen& seen) {
    if (seen.Outbound || seen.LocalPort != port) return TAction::Pass;
    return inboundSeen.fetch_add(1) == 0 ? TAction::Release : TAction::Pass;
  });
  TUdpEnd sender(FPair->NameB(), FPair->AddrB4());
  sender.SendTo(FPair->AddrA4(), port, "first");
  ASSERT_TRUE(engine.WaitForSeen([](const auto& seen) { return !seen.empty(); }));
  sender.SendTo(FPair->AddrA4(), port, "second");
  std::string data;
  ASSERT_TRUE(receiver.Receive(data, 3s));
  EXPECT_EQ(data, "second");
  EXPECT_FALSE(receiver.Receive(data, 300ms)) << "got " << data;
  // Releasing again, or re-injecting after the release, changes nothing.
}

// A held packet is read as its headers, but reported at its whole length, and what the
// receiver gets is the kernel's copy: every byte, none of the zeros the engine saw.
TEST_F(LinuxQueueNet, AHeldPacketLongerThanItsHeadersArrivesWhole) {
  TUdpEnd receiver(FPair->NameA(), FPair->AddrA4());
  const std::uint16_t port = receiver.Port();
  TMiniEngine engine(FPair->NameA());
  TUdpEnd sender(FPair->NameB(), FPair->AddrB4());
  std::string datagram(3000, '\0');
  for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<char>('a' + i % 26);
  sender.SendTo(FPair->AddrA4(), port, datagram);
  std::string data;
  ASSERT_TRUE(receiver.Receive(data, 3s));
  EXPECT_EQ(data, datagram);
  const std::vector<TSeen> seen = engine.Seen();
  const auto held = std::find_if(seen.begin(), seen.end(), [&](const TSeen& s) { return s.LocalPort == port; });
  ASSERT_NE(held, seen.end());
  EXPECT_FALSE(held->Sniffed);
  EXPECT_NE(held->Reference, 0u);
  EXPECT_EQ(held->Length, 20u + 8u + datagram.size());
}

TEST_F(LinuxQueueNet, HoldOnInboundAddsItsTimeToTheRoundTrip) {
  TUdpEnd server(FPair->NameB(), FPair->AddrB4());
  server.StartEcho();
  TUdpEnd client(FPair->NameA(), FPair->AddrA4());
  TMiniEngine engine(
      FPair->NameA(), [](const TSeen& seen) { return seen.Outbound ? TAction::Pass : TAction::Delay; }, 200ms);
  std::string answer;
  // A first exchange to warm up the path (neighbour discovery, first packets).
  client.SendTo(FPair->AddrB4(), server.Port(), "warm");
  ASSERT_TRUE(client.Receive(answer, 3s));
  std::vector<double> trips;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    client.SendTo(FPair->AddrB4(), server.Port(), "ping" + std::to_string(i));
    ASSERT_TRUE(client.Receive(answer, 3s));
    EXPECT_EQ(answer, "ping" + std::to_string(i));
    trips.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(trips.begin(), trips.end());
  const double median = trips[trips.size() / 2];
  EXPECT_GE(median, 199.0);
  EXPECT_LT(median, 260.0);
}

// A raw AF_PACKET capture of what arrives on B's veth.
class TWireCapture {
public:
  explicit TWireCapture(const std::string& ns) {
    TNetNamespaceScope scope(ns);
    FFd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    const int size = 16 << 20; // the whole exchange, read after it ended
    setsockopt(FFd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = static_cast<int>(if_nametoindex(TNetNamespacePair::IfNameB));
    bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  ~TWireCapture() { close(FFd); }
  // Incoming IP packets until timeout passes without one.
  std::vector<std::vector<std::uint8_t>> Read(std::chrono::milliseconds quiet) {
    std::vector<std::vector<std::uint8_t>> result;
    std::vector<std::uint8_t> buffer(70000);
    for (;;) {
      pollfd wait{FFd, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(quiet.count())) <= 0) return result;
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(FFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n > 0 && from.sll_pkttype == PACKET_HOST) result.emplace_back(buffer.begin(), buffer.begin() + n);
    }
  }

private:
  int FFd = -1;
};

TEST_F(LinuxQueueNet, OutboundTcpIsResentWithValidChecksums) {
  TMiniEngine engine(FPair->NameA());
  TWireCapture wire(FPair->NameB());
  const TTcpResult result = TcpExchange(FPair->NameA(), FPair->NameB(), FPair->AddrB4(), 400'000, 1000);
  ASSERT_EQ(result.Up, 400'000);
  std::size_t tcpBytes = 0;
  for (const auto& packet : wire.Read(300ms)) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4 || packet[9] != 6) continue;
    tcpBytes += packet.size();
    EXPECT_LE(packet.size(), 1500u);
    EXPECT_TRUE(Platform::Divert::Linux::ChecksumsValid(packet.data(), static_cast<std::uint32_t>(packet.size())));
  }
  EXPECT_GT(tcpBytes, 400'000u);
}

TEST_F(LinuxQueueNet, PacketWithoutReferenceIsSentWithItsChecksumsFilledIn) {
  TMiniEngine engine(FPair->NameA());
  TUdpEnd receiver(FPair->NameB(), FPair->AddrB4());
  const std::string payloadText = "made by hand";
  Platform::Sim::TPacketDesc desc;
  desc.Src = Common::TIPAddr::Create(FPair->AddrA4());
  desc.Dst = Common::TIPAddr::Create(FPair->AddrB4());
  desc.SrcPort = 40000;
  desc.DstPort = receiver.Port();
  desc.Protocol = Platform::Sim::kProtocolUdp;
  desc.Payload.assign(payloadText.begin(), payloadText.end());
  std::vector<std::uint8_t> packet = Platform::Sim::BuildPacket(desc);
  packet[26] ^= 0xFF; // the UDP checksum is wrong and the record says it is not known right
  WINDIVERT_ADDRESS addr{};
  addr.Layer = WINDIVERT_LAYER_NETWORK;
  addr.Outbound = 1;
  HANDLE send;
  {
    TNetNamespaceScope scope(FPair->NameA());
    send = WinDivertOpen("true", WINDIVERT_LAYER_NETWORK, -2, WINDIVERT_FLAG_SEND_ONLY);
  }
  ASSERT_NE(send, INVALID_HANDLE_VALUE) << GetLastErrorText();
  UINT sent = 0;
  ASSERT_TRUE(WinDivertSendEx(send, packet.data(), static_cast<UINT>(packet.size()), &sent, 0, &addr, sizeof addr,
                              nullptr))
      << GetLastErrorText();
  EXPECT_EQ(sent, packet.size());
  std::string data;
  EXPECT_TRUE(receiver.Receive(data, 3s));
  EXPECT_EQ(data, payloadText);
  WinDivertClose(send);
}

TEST_F(LinuxQueueNet, LoopbackTrafficIsNeverQueued) {
  TMiniEngine engine(FPair->NameA());
  for (const std::string& addr : {std::string("127.0.0.1"), FPair->AddrA4(), std::string("::1")}) {
    TUdpEnd server(FPair->NameA(), addr);
    server.StartEcho();
    TUdpEnd client(FPair->NameA(), addr);
    client.SendTo(addr, server.Port(), "local");
    std::string answer;
    EXPECT_TRUE(client.Receive(answer, 2s)) << addr;
  }
  const TTcpResult local = TcpExchange(FPair->NameA(), FPair->NameA(), "127.0.0.1", 100'000, 100'000);
  EXPECT_EQ(local.Down, 100'000);
  engine.Stop();
  EXPECT_EQ(engine.SeenCount(), 0u);
}

TEST_F(LinuxQueueNet, LanRangeOfTheFilterBypassesTheQueue) {
  const std::string filter = std::string(TMiniEngine::BaseFilter) + " && (remoteAddr < " + FPair->AddrB4() +
                             " || remoteAddr > " + FPair->AddrB4() + ")";
  TMiniEngine engine(FPair->NameA(), {}, 0ms, filter);
  const std::string rules = Rules();
  EXPECT_EQ(CountOf(rules, "--src-range " + FPair->AddrB4() + "-" + FPair->AddrB4() + " -j RETURN"), 1) << rules;
  EXPECT_EQ(CountOf(rules, "--dst-range " + FPair->AddrB4() + "-" + FPair->AddrB4() + " -j RETURN"), 1) << rules;

  const TTcpResult inRange = TcpExchange(FPair->NameA(), FPair->NameB(), FPair->AddrB4(), 50'000, 50'000);
  EXPECT_EQ(inRange.Down, 50'000);
  EXPECT_EQ(engine.SeenCount(), 0u);
  const TTcpResult outOfRange = TcpExchange(FPair->NameA(), FPair->NameB(), FPair->AddrB6(), 50'000, 50'000);
  EXPECT_EQ(outOfRange.Down, 50'000);
  engine.Stop();
  const auto seen = engine.Seen();
  EXPECT_GT(seen.size(), 0u);
  for (const TSeen& s : seen) EXPECT_TRUE(s.IPv6);
}

TEST_F(LinuxQueueNet, FilterRejectedPacketsPassWithoutTheEngine) {
  // A filter the rules cannot express: only UDP reaches the engine, TCP is accepted in the
  // layer at once.
  TMiniEngine engine(FPair->NameA(), {}, 0ms, "!loopback && udp");
  const TTcpResult result = TcpExchange(FPair->NameA(), FPair->NameB(), FPair->AddrB4(), 100'000, 100'000);
  EXPECT_EQ(result.Up, 100'000);
  EXPECT_EQ(result.Down, 100'000);
  TUdpEnd server(FPair->NameB(), FPair->AddrB4());
  server.StartEcho();
  TUdpEnd client(FPair->NameA(), FPair->AddrA4());
  client.SendTo(FPair->AddrB4(), server.Port(), "u");
  std::string answer;
  EXPECT_TRUE(client.Receive(answer, 3s));
  engine.Stop();
  const auto seen = engine.Seen();
  EXPECT_EQ(seen.size(), 2u); // the datagram out (held: UDP) and its echo in
  for (const TSeen& s : seen) {
    EXPECT_EQ(s.Protocol, 17);
    EXPECT_NE(s.Reference, 0u);
  }
}

TEST_F(LinuxQueueNet, CloseLetsPacketsStillHeldGo) {
  TUdpEnd receiver(FPair->NameA(), FPair->AddrA4());
  auto engine = std::make_unique<TMiniEngine>(
      FPair->NameA(), [](const TSeen& seen) { return seen.Outbound ? TAction::Pass : TAction::Keep; });
  TUdpEnd sender(FPair->NameB(), FPair->AddrB4());
  for (int i = 0; i < 3; ++i) sender.SendTo(FPair->AddrA4(), receiver.Port(), "kept" + std::to_string(i));
  ASSERT_TRUE(engine->WaitForSeen([](const auto& seen) { return seen.size() >= 3; }));
  std::string data;
  EXPECT_FALSE(receiver.Receive(data, 200ms)); // held by the engine
  engine.reset();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(receiver.Receive(data, 2s)) << i;
    EXPECT_EQ(data, "kept" + std::to_string(i));
  }
  EXPECT_EQ(Rules().find("QUILLON"), std::string::npos);
}

// Held by choice: the packets of the chosen processes' sockets reach the queue (in the
// directions chosen), copies of the others' reach the receiving handle and the packets go
// on by themselves.
TEST_F(LinuxQueueNet, OnlyTheChosenProcessesPacketsAreHeld) {
  using namespace Platform::Divert;
  TMiniEngine engine(FPair->NameA());
  const std::vector<std::uint32_t> self{static_cast<std::uint32_t>(::getpid())};
  const std::vector<std::uint32_t> none;
  std::string error;
  struct TChoice {
    const std::vector<std::uint32_t>* Processes;
    std::uint8_t Directions; // of ours held
  };
  for (const auto& [choice, directions] :
       {TChoice{&self, WINDIVERT_DIVERT_BOTH}, TChoice{&none, 0}, TChoice{&self, WINDIVERT_DIVERT_INBOUND},
        TChoice{&self, WINDIVERT_DIVERT_OUTBOUND}, TChoice{nullptr, WINDIVERT_DIVERT_BOTH}}) {
    const std::uint8_t asked = directions == 0 ? WINDIVERT_DIVERT_BOTH : directions;
    ASSERT_TRUE(engine.Divert(choice, &error, asked)) << error;
    // The last packets of the previous round's connections (their sockets chosen or not
    // by the previous choice) are over.
    std::this_thread::sleep_for(300ms);
    const std::size_t before = engine.SeenCount();
    // New sockets (made after the choice) and sockets open before it, one way each.
    TUdpEnd early(FPair->NameA(), FPair->AddrA4());
    const TTcpResult result = TcpExchange(FPair->NameA(), FPair->NameB(), FPair->AddrB4(), 200'000, 1'000'000);
    EXPECT_EQ(result.Up, 200'000);
    EXPECT_EQ(result.Down, 1'000'000);
    ASSERT_TRUE(engine.Divert(choice, &error, asked)) << error;
    TUdpEnd server(FPair->NameB(), FPair->AddrB4());
    server.StartEcho();
    early.SendTo(FPair->AddrB4(), server.Port(), "ping");
    std::string answer;
    EXPECT_TRUE(early.Receive(answer, 3s));
    // Copies come in batches, held packets at once: wait for both datagrams and every byte.
    auto sums = [&](const std::vector<TSeen>& seen) {
      std::array<std::uint64_t, 3> sum{}; // datagrams, TCP bytes up, TCP bytes down
      for (std::size_t i = before; i < seen.size(); ++i)
        sum[seen[i].Protocol == 17 ? 0 : seen[i].Outbound ? 1 : 2] += seen[i].Protocol == 17 ? 1 : seen[i].Length;
      return sum;
    };
    EXPECT_TRUE(engine.WaitForSeen([&](const auto& seen) {
      const auto sum = sums(seen);
      return sum[0] >= 2 && sum[1] >= 200'000u && sum[2] >= 1'000'000u;
    }));
    const std::vector<TSeen> seen = engine.Seen();
    std::uint64_t tcpDown = 0, tcpUp = 0;
    int udp = 0;
    for (std::size_t i = before; i < seen.size(); ++i) {
      const bool held =
          (directions & (seen[i].Outbound ? WINDIVERT_DIVERT_OUTBOUND : WINDIVERT_DIVERT_INBOUND)) != 0;
      SCOPED_TRACE(std::to_string(i) + " directions " + std::to_string(directions) + (held ? " held" : " copied") +
                   (seen[i].Outbound ? " out" : " in") + " protocol " + std::to_string(seen[i].Protocol));
      EXPECT_EQ(seen[i].Sniffed, !held);
      EXPECT_EQ(seen[i].Reference == 0, !held || (seen[i].Protocol == 6 && seen[i].Outbound));
      if (seen[i].Protocol == 17) ++udp;
      else (seen[i].Outbound ? tcpUp : tcpDown) += seen[i].Length;
    }
    EXPECT_EQ(udp, 2);
    // Copies carry the packets' whole lengths.
    EXPECT_GE(tcpUp, 200'000u);
    EXPECT_GE(tcpDown, 1'000'000u);
  }
}

// Rules belong to program files: a process started after the choice, running the program
// of a chosen one, is held from its first packet, before anyone names it.
TEST_F(LinuxQueueNet, ANewProcessOfAChosenProgramIsHeldFromItsFirstPacket) {
  TMiniEngine engine(FPair->NameA());
  TUdpEnd server(FPair->NameB(), FPair->AddrB4());
  const std::vector<std::uint32_t> self{static_cast<std::uint32_t>(::getpid())};
  std::string error;
  ASSERT_TRUE(engine.Divert(&self, &error)) << error;
  pid_t child = 0;
  {
    TNetNamespaceScope scope(FPair->NameA());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.Port());
    inet_pton(AF_INET, FPair->AddrB4().c_str(), &to.sin_addr);
    child = ::fork();
    if (child == 0) {
      // The same program file as this one, another process: one datagram, then gone.
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      const bool sent = fd >= 0 && ::sendto(fd, "first", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 5;
      ::_exit(sent ? 0 : 1);
    }
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string data;
  ASSERT_TRUE(server.Receive(data, 3s));
  EXPECT_EQ(data, "first");
  const std::vector<TSeen> seen = engine.Seen();
  const auto datagram = std::find_if(seen.begin(), seen.end(), [](const TSeen& s) { return s.Protocol == 17; });
  ASSERT_NE(datagram, seen.end());
  EXPECT_FALSE(datagram->Sniffed);
  EXPECT_NE(datagram->Reference, 0u);
}

// The choice changes while datagrams flow both ways: each one reaches the engine exactly
// once, held or copied, and each arrives.
TEST_F(LinuxQueueNet, ChangingTheChoiceNeitherLosesNorDoublesAPacket) {
  TMiniEngine engine(FPair->NameA());
  TUdpEnd local(FPair->NameA(), FPair->AddrA4());
  TUdpEnd remote(FPair->NameB(), FPair->AddrB4());
  remote.StartEcho();
  const std::vector<std::uint32_t> self{static_cast<std::uint32_t>(::getpid())};
  const std::vector<std::uint32_t> none;
  std::atomic<bool> done{false};
  std::atomic<int> switches{0};
  std::thread switcher([&] {
    for (int i = 0; !done; ++i) {
      engine.Divert(i % 3 == 0 ? &self : i % 3 == 1 ? &none : nullptr);
      ++switches;
      std::this_thread::sleep_for(5ms);
    }
  });
  // At least this many, and for as long as the choice has changed 20 times (each change
  // runs iptables).
  int kDatagrams = 3000;
  int answered = 0;
  for (int i = 0; i < kDatagrams || switches < 20; ++i) {
    local.SendTo(FPair->AddrB4(), remote.Port(), "d" + std::to_string(i));
    std::string answer;
    if (local.Receive(answer, 2s) && answer == "d" + std::to_string(i)) ++answered;
    kDatagrams = std::max(kDatagrams, i + 1);
  }
  done = true;
  switcher.join();
  EXPECT_EQ(answered, kDatagrams);
  ASSERT_TRUE(engine.WaitForSeen([&](const auto& seen) {
    return std::count_if(seen.begin(), seen.end(), [&](const TSeen& s) { return s.LocalPort == local.Port(); }) >=
           2 * kDatagrams;
  }));
  std::this_thread::sleep_for(100ms);
  int out = 0, in = 0, copied = 0;
  for (const TSeen& seen : engine.Seen()) {
    if (seen.LocalPort != local.Port()) continue;
    (seen.Outbound ? out : in) += 1;
    copied += seen.Sniffed;
  }
  EXPECT_EQ(out, kDatagrams);
  EXPECT_EQ(in, kDatagrams);
  EXPECT_GT(copied, 0);
  EXPECT_LT(copied, 2 * kDatagrams);
}

TEST_F(LinuxQueueNet, HandlesFollowTheDiversionCallRules) {
  HANDLE recv, send;
  {
    TNetNamespaceScope scope(FPair->NameA());
    recv = WinDivertOpen("!loopback && (tcp || udp)", WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY);
    send = WinDivertOpen("!loopback && (tcp || udp)", WINDIVERT_LAYER_NETWORK, -1, WINDIVERT_FLAG_SEND_ONLY);
  }
  ASSERT_NE(recv, INVALID_HANDLE_VALUE) << GetLastErrorText();
  ASSERT_NE(send, INVALID_HANDLE_VALUE) << GetLastErrorText();
  {
    // A second receiving handle on the same queue is refused.
    TNetNamespaceScope scope(FPair->NameA());
    EXPECT_EQ(WinDivertOpen("tcp", WINDIVERT_LAYER_NETWORK, 0, WINDIVERT_FLAG_RECV_ONLY), INVALID_HANDLE_VALUE);
  }
  std::vector<std::uint8_t> buffer(65575);
  UINT recvLen = 0;
  WINDIVERT_ADDRESS addr{};
  EXPECT_FALSE(WinDivertRecv(send, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, &addr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Shutdown wakes a blocked receive, which then reports no data.
  std::atomic<UINT32> error{0};
  std::thread receiver([&] {
    UINT len = 0;
    WINDIVERT_ADDRESS a{};
    std::vector<std::uint8_t> b(65575);
    if (!WinDivertRecv(recv, b.data(), static_cast<UINT>(b.size()), &len, &a)) error = GetLastError();
  });
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(WinDivertShutdown(recv, WINDIVERT_SHUTDOWN_RECV));
  receiver.join();
  EXPECT_EQ(error.load(), ERROR_NO_DATA);
  // Shut down for receiving: nothing is queued any more; our chains go with the queue.
  EXPECT_EQ(Rules().find("-j QUILLON-IN"), std::string::npos) << Rules();
  EXPECT_EQ(Rules().find("-j QUILLON-OUT"), std::string::npos);
  EXPECT_TRUE(WinDivertClose(recv));
  EXPECT_TRUE(WinDivertClose(send));
  EXPECT_EQ(Rules().find("QUILLON"), std::string::npos);
}

} // namespace
