// The FLOW layer of the Linux backend against real traffic: two test namespaces joined by
// a veth pair, the handle opened in side A, servers in side B (and one in A for inbound
// connections), every client a forked child whose pid the test knows. The handle reports
// the flows of the namespace it was opened in only, so tests running in parallel do not
// see each other's flows.

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/Divert/Flow/BpfFlowSource.h"
#include "Platform/Linux/LinuxFlowTestsSupport.h"
#include "Support/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

namespace FlowTests {
namespace {

using namespace Platform::Divert;
using TestSupport::TNetNamespacePair;
using TestSupport::TNetNamespaceScope;

// The TCP server in namespace B listens here; clients there reach it through its B-side address
// and the tests pick its flows out by this remote port.
constexpr std::uint16_t kTcpPort = 5001;
// Used only by servers started inside namespace A: the accepting server of the inbound test and
// the loopback target of the filter test.
constexpr std::uint16_t kInboundPort = 5005;
// The UDP echo server binds this port and the next two, so each UDP case can use its own port and
// its flows can be told apart by remote port alone.
constexpr std::uint16_t kUdpPort = 5101; // and the two above it
constexpr const char* kEngineFilter = "!loopback && (tcp || udp)";

// Start builds the namespaces and servers, Open binds a handle to namespace A and starts a
// collector thread, and Await reads that collector. The collector is always reset before the
// handle closes, because its destructor shuts the handle's receive side and joins the reader
// thread, which needs the handle still open.
class TFlowFixture : public ::testing::Test {
protected:
  // The variable is set, with overwrite, before any handle opens, so each test's parameter picks
  // the source. Each server's TChild constructor returns only once the server has called ready (or
  // exited), so its sockets are listening before any client starts.
  void Start(const char* source) {
    // Skipping here returns only from Start; gtest then skips the body, and TearDown copes with
    // the null members and the invalid handle left behind.
    if (!TNetNamespacePair::Available()) GTEST_SKIP() << "needs root and the ip tool";
    setenv("QUILLON_FLOW_SOURCE", source, 1);
    FNet = std::make_unique<TNetNamespacePair>();
    SelectBackend(TDivertBackendKind::Linux);
    FTcpServer = std::make_unique<TChild>(FNet->NameB(), [](const auto& ready) { return ServeTcp(kTcpPort, ready); });
    FUdpServer = std::make_unique<TChild>(
        FNet->NameB(), [](const auto& ready) { return ServeUdpEcho({kUdpPort, kUdpPort + 1, kUdpPort + 2}, ready); });
  }

  void TearDown() override {
    FCollector.reset();
    if (FHandle != INVALID_HANDLE_VALUE) WinDivertClose(FHandle);
    FTcpServer.reset();
    FUdpServer.reset();
    FNet.reset();
    unsetenv("QUILLON_FLOW_SOURCE");
  }

  // The scope covers only the open call: the handle stays bound to namespace A, while the calling
  // thread goes back to its own namespace before the collector thread is created.
  void Open(const char* filter = kEngineFilter) {
    {
      TNetNamespaceScope scope(FNet->NameA());
      FHandle = WinDivertOpen(filter, WINDIVERT_LAYER_FLOW, 1,
                              WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_NO_INSTALL);
    }
    // On failure FCollector stays null, so every later Await returns nothing and the size
    // assertions report "no handle".
    ASSERT_NE(FHandle, INVALID_HANDLE_VALUE) << GetLastErrorText();
    FCollector = std::make_unique<TFlowCollector>(FHandle);
  }

  // Waits for count events of kind event that match predicate.
  std::vector<TSeenFlow> Await(std::uint32_t event, std::size_t count,
                               const std::function<bool(const TSeenFlow&)>& predicate,
                               std::chrono::milliseconds timeout = 5s) {
    if (!FCollector) return {}; // Open failed, and said so
    // WaitFor gives up after timeout; the result is then selected again from a fresh copy, so it
    // can hold fewer than count flows (or more, if more arrived), which the callers' size
    // assertions report.
    FCollector->WaitFor([&](const auto& flows) { return Select(flows, event, predicate).size() >= count; }, timeout);
    return Select(FCollector->Flows(), event, predicate);
  }

  std::string Seen() const { return FCollector ? "events seen:\n" + Describe(FCollector->Flows()) : "no handle"; }

  std::unique_ptr<TNetNamespacePair> FNet;
  std::unique_ptr<TChild> FTcpServer, FUdpServer;
  HANDLE FHandle = INVALID_HANDLE_VALUE;
  std::unique_ptr<TFlowCollector> FCollector;
};

// Matches on the remote port, so it selects outbound flows to a server; the inbound test matches
// on the local port instead.
auto ToPort(std::uint16_t port) {
  return [port](const TSeenFlow& f) { return f.RemotePort == port; };
}

// ---------------------------------------------------------------------------------------
// Scenarios run with both sources.

class LinuxFlowBothSources : public TFlowFixture, public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override { Start(GetParam()); }
};

// 64u << 20 is 67,108,864 bytes. Because the client calls ready only after it has read every byte,
// the TChild constructor returns once the download is complete while the socket is still open.
TEST_P(LinuxFlowBothSources, LongTcpDownloadIsOneFlowOfTheDownloader) {
  Open();
  const std::string server = FNet->AddrB4();
  // The client keeps its socket until the flow was seen (see the UDP case below).
  TChild client(FNet->NameA(),
                [&](const auto& ready) { return TcpDownload(server, kTcpPort, 64u << 20, -1, &ready); });
  // The ESTABLISHED event is awaited before Go, so the source still finds the socket; only then
  // may the client close it and exit.
  const auto established = Await(1, 1, ToPort(kTcpPort));
  client.Go();
  ASSERT_EQ(client.Wait(30s), 0);
  const auto deleted = Await(2, 1, ToPort(kTcpPort));
  ASSERT_EQ(established.size(), 1u) << Seen();
  const TSeenFlow& flow = established[0];
  EXPECT_EQ(flow.Pid, static_cast<std::uint32_t>(client.Pid()));
  EXPECT_EQ(flow.Protocol, IPPROTO_TCP);
  EXPECT_TRUE(flow.Outbound);
  EXPECT_FALSE(flow.IPv6);
  EXPECT_FALSE(flow.Loopback);
  EXPECT_EQ(flow.Local, FNet->AddrA4());
  EXPECT_EQ(flow.Remote, server);
  EXPECT_NE(flow.LocalPort, 0);
  ASSERT_EQ(deleted.size(), 1u) << Seen();
  // The same local port and pid tie the DELETED event to the flow reported as established.
  EXPECT_EQ(deleted[0].LocalPort, flow.LocalPort);
  EXPECT_EQ(deleted[0].Pid, flow.Pid);
}

TEST_P(LinuxFlowBothSources, UdpRequestAndResponseIsOneFlowOfTheSender) {
  Open();
  struct TCase {
    bool Connected;
    std::uint16_t Port;
  };
  // Each case uses its own server port, because the collector keeps the events of every earlier
  // case and ToPort would otherwise match them too.
  for (const TCase& c : {TCase{true, kUdpPort}, TCase{false, kUdpPort + 1}}) {
    SCOPED_TRACE(c.Connected ? "connected socket" : "unconnected socket");
    const std::string server = FNet->AddrB4();
    // The client keeps its socket until the flow was seen: the conntrack source finds the
    // process through the socket, which a process that exits at once takes with it.
    TChild client(FNet->NameA(), [&](const auto& ready) { return UdpExchange(server, c.Port, c.Connected, &ready); });
    const auto established = Await(1, 1, ToPort(c.Port));
    client.Go();
    ASSERT_EQ(client.Wait(), 0);
    ASSERT_EQ(established.size(), 1u) << Seen();
    EXPECT_EQ(established[0].Pid, static_cast<std::uint32_t>(client.Pid()));
    EXPECT_EQ(established[0].Protocol, IPPROTO_UDP);
    EXPECT_TRUE(established[0].Outbound);
    // The wildcard-bound socket's local address is the one its datagrams carry.
    EXPECT_EQ(established[0].Local, FNet->AddrA4());
    EXPECT_EQ(established[0].Remote, server);
    EXPECT_EQ(Await(2, 1, ToPort(c.Port)).size(), 1u) << Seen();
  }
}

// The holder connects before Open, so this connection already exists when the handle starts and
// has to be reported from the source's initial scan rather than from a live event.
TEST_P(LinuxFlowBothSources, FlowOpenBeforeTheHandleComesFirstAndEndsPromptly) {
  const std::string server = FNet->AddrB4();
  TChild holder(FNet->NameA(), [&](const auto& ready) { return TcpHold(server, kTcpPort, ready); });
  Open();
  const auto established = Await(1, 1, ToPort(kTcpPort));
  ASSERT_EQ(established.size(), 1u) << Seen();
  EXPECT_EQ(established[0].Pid, static_cast<std::uint32_t>(holder.Pid()));
  EXPECT_TRUE(established[0].Outbound);
  // front() is the first event the collector received at all; the ASSERT above guarantees it
  // exists.
  EXPECT_EQ(FCollector->Flows().front().RemotePort, kTcpPort) << Seen(); // the scan's events come first

  // The timestamp is taken before Go. Arrived is stamped when the collector thread converts the
  // event, so the measured delay includes the collector's own latency.
  const auto closed = std::chrono::steady_clock::now();
  holder.Go();
  ASSERT_EQ(holder.Wait(), 0);
  const auto deleted = Await(2, 1, ToPort(kTcpPort));
  ASSERT_EQ(deleted.size(), 1u) << Seen();
  // Connection tracking would keep the connection for two minutes (TIME_WAIT).
  EXPECT_LT(deleted[0].Arrived - closed, 2s);
}

// The 100 ms sleep checks that no DELETED event arrives while the connection is still open;
// afterwards the close must be reported within 200 ms for bpf and 1500 ms for conntrack.
TEST_P(LinuxFlowBothSources, DeletedFollowsTheCloseWithinASecond) {
  Open();
  const std::string server = FNet->AddrB4();
  TChild holder(FNet->NameA(), [&](const auto& ready) { return TcpHold(server, kTcpPort, ready); });
  ASSERT_EQ(Await(1, 1, ToPort(kTcpPort)).size(), 1u) << Seen();
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(Select(FCollector->Flows(), 2, ToPort(kTcpPort)).empty()) << Seen();

  const auto closed = std::chrono::steady_clock::now();
  holder.Go();
  const auto deleted = Await(2, 1, ToPort(kTcpPort));
  ASSERT_EQ(deleted.size(), 1u) << Seen();
  EXPECT_LT(deleted[0].Arrived - closed, std::string(GetParam()) == "bpf" ? 200ms : 1500ms);
}

// The generator names each instance after its source, giving test names ending in /bpf and
// /conntrack.
INSTANTIATE_TEST_SUITE_P(Sources, LinuxFlowBothSources, ::testing::Values("bpf", "conntrack"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------------------
// Scenarios that need the eBPF source's exactness.

class LinuxFlowBpf : public TFlowFixture {
protected:
  void SetUp() override { Start("bpf"); }
};

// These bodies never call ready, so each TChild constructor returns only at EOF of its ready pipe,
// when the child has exited: the fifty 2000-byte downloads run one after another, and each batch
// is reaped only after all ten of its children have finished.
TEST_F(LinuxFlowBpf, FiftyShortLivedProcessesEachOwnTheirRequest) {
  Open();
  const std::string server = FNet->AddrB4();
  std::set<std::uint32_t> pids;
  for (int batch = 0; batch < 5; ++batch) {
    std::vector<std::unique_ptr<TChild>> clients;
    for (int i = 0; i < 10; ++i) {
      clients.push_back(std::make_unique<TChild>(FNet->NameA(), [&](const auto&) { return TcpDownload(server, kTcpPort, 2000); }));
      pids.insert(static_cast<std::uint32_t>(clients.back()->Pid()));
    }
    for (auto& client : clients) ASSERT_EQ(client->Wait(), 0);
  }
  const auto established = Await(1, 50, ToPort(kTcpPort));
  ASSERT_EQ(established.size(), 50u) << Seen();
  std::set<std::uint32_t> seenPids;
  std::set<std::uint16_t> localPorts;
  for (const TSeenFlow& flow : established) {
    seenPids.insert(flow.Pid);
    localPorts.insert(flow.LocalPort);
  }
  EXPECT_EQ(seenPids, pids);
  // Fifty distinct local ports show that every connection was reported as its own flow rather than
  // being merged.
  EXPECT_EQ(localPorts.size(), 50u);
  EXPECT_EQ(Await(2, 50, ToPort(kTcpPort)).size(), 50u) << Seen();
}

// One dual-stack socket sends to two IPv4 peers and one IPv6 peer and waits for each echo, so a
// single pid and local port must own three separate flows.
TEST_F(LinuxFlowBpf, UnconnectedUdpHasOneFlowPerPeer) {
  Open();
  const std::vector<std::pair<std::string, std::uint16_t>> peers = {
      {FNet->AddrB4(), kUdpPort}, {FNet->AddrB4(), kUdpPort + 1}, {FNet->AddrB6(), kUdpPort + 2}};
  TChild client(FNet->NameA(), [&](const auto&) { return UdpToPeers(peers); });
  ASSERT_EQ(client.Wait(), 0);

  // Selects only the UDP flows to the three echo ports.
  const auto isPeer = [](const TSeenFlow& f) { return f.Protocol == IPPROTO_UDP && f.RemotePort >= kUdpPort && f.RemotePort <= kUdpPort + 2; };
  const auto established = Await(1, 3, isPeer);
  ASSERT_EQ(established.size(), 3u) << Seen();
  for (const TSeenFlow& flow : established) {
    SCOPED_TRACE(flow.Remote);
    EXPECT_EQ(flow.Pid, static_cast<std::uint32_t>(client.Pid()));
    EXPECT_EQ(flow.LocalPort, established[0].LocalPort); // one socket
    EXPECT_TRUE(flow.Outbound);
    // The dual-stack socket's IPv4 peers are IPv4 flows, as their packets are.
    const bool v6 = flow.RemotePort == kUdpPort + 2;
    EXPECT_EQ(flow.IPv6, v6);
    EXPECT_EQ(flow.Remote, v6 ? FNet->AddrB6() : FNet->AddrB4());
    EXPECT_EQ(flow.Local, v6 ? FNet->AddrA6() : FNet->AddrA4());
  }
  EXPECT_EQ(Await(2, 3, isPeer).size(), 3u) << Seen();
}

TEST_F(LinuxFlowBpf, Ipv6TcpFlow) {
  Open();
  const std::string server = FNet->AddrB6();
  TChild client(FNet->NameA(), [&](const auto&) { return TcpDownload(server, kTcpPort, 100000); });
  ASSERT_EQ(client.Wait(), 0);
  const auto established = Await(1, 1, ToPort(kTcpPort));
  ASSERT_EQ(established.size(), 1u) << Seen();
  EXPECT_EQ(established[0].Pid, static_cast<std::uint32_t>(client.Pid()));
  EXPECT_TRUE(established[0].IPv6);
  EXPECT_EQ(established[0].Local, FNet->AddrA6());
  EXPECT_EQ(established[0].Remote, server);
  EXPECT_EQ(Await(2, 1, ToPort(kTcpPort)).size(), 1u) << Seen();
}

// The test process creates both sockets in namespace A and the child uses them through its forked
// copies, so the flows must be attributed to the child, which sends, rather than to the process
// that created the sockets. Exit code 20 keeps a sendto failure apart from TcpDownload's codes.
TEST_F(LinuxFlowBpf, ForkedChildUsingAnInheritedSocketOwnsItsFlows) {
  Open();
  const std::string server = FNet->AddrB4();
  int tcp, udp;
  {
    TNetNamespaceScope scope(FNet->NameA());
    tcp = socket(AF_INET, SOCK_STREAM, 0);
    udp = socket(AF_INET, SOCK_DGRAM, 0);
  }
  ASSERT_GE(tcp, 0);
  ASSERT_GE(udp, 0);
  TChild child(FNet->NameA(), [&](const auto&) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kUdpPort);
    inet_pton(AF_INET, server.c_str(), &peer.sin_addr);
    const char message[] = "x";
    if (sendto(udp, message, 1, 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 1) return 20;
    return TcpDownload(server, kTcpPort, 1000, tcp);
  });
  close(tcp); // the child holds the only references now
  close(udp);
  ASSERT_EQ(child.Wait(), 0);

  const auto tcpFlows = Await(1, 1, ToPort(kTcpPort));
  const auto udpFlows = Await(1, 1, ToPort(kUdpPort));
  ASSERT_EQ(tcpFlows.size(), 1u) << Seen();
  ASSERT_EQ(udpFlows.size(), 1u) << Seen();
  EXPECT_EQ(tcpFlows[0].Pid, static_cast<std::uint32_t>(child.Pid()));
  EXPECT_EQ(udpFlows[0].Pid, static_cast<std::uint32_t>(child.Pid()));
}

// The programs wake the reader only now and then; the events in between must still come
// out within the reader's own poll interval, also when nothing follows them (the last
// events before a quiet spell: the close of a program's last socket). Here the programs
// never wake the reader at all.
TEST_F(LinuxFlowBpf, EventsWithoutAWakeUpAreReadByThePoll) {
  // Receives events straight from a source opened without a handle and keeps, in arrival order,
  // only those with the TCP server's remote port.
  class TSink final : public Platform::Divert::Linux::IFlowSink {
  public:
    void Deliver(const Platform::Divert::Linux::TFlowEvent& event) override {
      std::lock_guard lock(FLock);
      if (event.Tuple.RemotePort == kTcpPort) FEvents.push_back(event.Event);
      FChanged.notify_all();
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
      std::unique_lock lock(FLock);
      return FChanged.wait_for(lock, timeout, [&] { return FEvents.size() >= count; });
    }
    std::vector<WINDIVERT_EVENT> Events() {
      std::lock_guard lock(FLock);
      return FEvents;
    }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<WINDIVERT_EVENT> FEvents;
  } sink;
  Platform::Divert::Linux::TFlowSourceError error;
  Platform::Divert::Linux::IFlowSourcePtr source;
  {
    TNetNamespaceScope scope(FNet->NameA());
    // A maximum wakeup interval means the programs never wake the reader, so only the reader's
    // poll can deliver these events.
    source = Platform::Divert::Linux::OpenBpfFlowSource(
        sink, error, {.WakeupIntervalNs = std::numeric_limits<std::uint64_t>::max()});
  }
  ASSERT_TRUE(source) << error.Text;
  const std::string server = FNet->AddrB4();
  TChild client(FNet->NameA(), [&](const auto&) { return TcpDownload(server, kTcpPort, 1000); });
  ASSERT_EQ(client.Wait(), 0);
  ASSERT_TRUE(sink.WaitFor(2, 5s)) << sink.Events().size() << " events";
  // The exact list also checks order and that nothing else for that port was delivered.
  EXPECT_EQ(sink.Events(), (std::vector<WINDIVERT_EVENT>{WINDIVERT_EVENT_FLOW_ESTABLISHED, WINDIVERT_EVENT_FLOW_DELETED}));
}

// The server runs in A and the client in B. ServeTcp accepts in the listening process and forks
// one process per connection, and the flow is expected to carry the pid of the listening process
// that accepted it.
TEST_F(LinuxFlowBpf, InboundConnectionBelongsToTheAcceptingServer) {
  TChild server(FNet->NameA(), [](const auto& ready) { return ServeTcp(kInboundPort, ready); });
  Open();
  const std::string address = FNet->AddrA4();
  TChild client(FNet->NameB(), [&](const auto&) { return TcpDownload(address, kInboundPort, 10000); });
  ASSERT_EQ(client.Wait(), 0);

  const auto toServer = [](const TSeenFlow& f) { return f.LocalPort == kInboundPort; };
  const auto established = Await(1, 1, toServer);
  ASSERT_EQ(established.size(), 1u) << Seen();
  EXPECT_EQ(established[0].Pid, static_cast<std::uint32_t>(server.Pid()));
  EXPECT_FALSE(established[0].Outbound);
  EXPECT_EQ(established[0].Local, address);
  EXPECT_EQ(established[0].Remote, FNet->AddrB4());
  EXPECT_EQ(Await(2, 1, toServer).size(), 1u) << Seen();
}

// UDP traffic and a loopback TCP connection are made first and reaped. An outbound TCP download
// follows, and its DELETED event is awaited as a marker; every collected flow must then match the
// filter.
TEST_F(LinuxFlowBpf, FilterSelectsTheFlowsReported) {
  Open("!loopback && tcp");
  TChild loopbackServer(FNet->NameA(), [](const auto& ready) { return ServeTcp(kInboundPort, ready); });
  const std::string server = FNet->AddrB4();
  TChild udp(FNet->NameA(), [&](const auto&) { return UdpExchange(server, kUdpPort, true); });
  TChild local(FNet->NameA(), [&](const auto&) { return TcpDownload("127.0.0.1", kInboundPort, 1000); });
  ASSERT_EQ(udp.Wait(), 0);
  ASSERT_EQ(local.Wait(), 0);
  TChild tcp(FNet->NameA(), [&](const auto&) { return TcpDownload(server, kTcpPort, 1000); });
  ASSERT_EQ(tcp.Wait(), 0);

  ASSERT_EQ(Await(2, 1, ToPort(kTcpPort)).size(), 1u) << Seen();
  for (const TSeenFlow& flow : FCollector->Flows()) {
    EXPECT_EQ(flow.Protocol, IPPROTO_TCP) << Seen();
    EXPECT_FALSE(flow.Loopback) << Seen();
  }
}

// Resetting the collector shuts the receive side and joins its thread; a further receive must fail
// with ERROR_NO_DATA. The handle is invalidated so TearDown does not close it a second time.
TEST_F(LinuxFlowBpf, ShutdownEndsAReceiveWithNoDataAndCloseStopsTheSource) {
  Open();
  FCollector.reset(); // shuts the receive side down
  UINT32 error = 0;
  WINDIVERT_ADDRESS addr{};
  EXPECT_FALSE(WinDivertRecv(FHandle, nullptr, 0, nullptr, &addr));
  error = GetLastError();
  EXPECT_EQ(error, ERROR_NO_DATA);
  EXPECT_TRUE(WinDivertClose(FHandle));
  FHandle = INVALID_HANDLE_VALUE;
}

class LinuxFlowConntrack : public TFlowFixture {
protected:
  void SetUp() override { Start("conntrack"); }
};

// The conntrack source adds a mangle OUTPUT rule carrying the quillon-flow marker for both IPv4
// and IPv6 in namespace A. The check before Open uses && and fails if either rule is missing;
// after the close each rule is checked on its own, because && would also fail if just one of them
// remained.
TEST_F(LinuxFlowConntrack, TrackingRuleLivesAsLongAsTheHandle) {
  const std::string hasRule = "iptables -t mangle -S OUTPUT | grep -q quillon-flow && "
                              "ip6tables -t mangle -S OUTPUT | grep -q quillon-flow";
  EXPECT_NE(TNetNamespacePair::Run(FNet->NameA(), hasRule), 0);
  Open();
  EXPECT_EQ(TNetNamespacePair::Run(FNet->NameA(), hasRule), 0);
  FCollector.reset();
  WinDivertClose(FHandle);
  FHandle = INVALID_HANDLE_VALUE;
  EXPECT_NE(TNetNamespacePair::Run(FNet->NameA(), "iptables -t mangle -S OUTPUT | grep -q quillon-flow"), 0);
  EXPECT_NE(TNetNamespacePair::Run(FNet->NameA(), "ip6tables -t mangle -S OUTPUT | grep -q quillon-flow"), 0);
}

// ---------------------------------------------------------------------------------------

TEST(LinuxFlowPrerequisites, MissingRightsAreNamedInTheError) {
  // Only a process running as root can drop its capabilities and still be root, which is the case
  // this test is about.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give its rights up";
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root without capabilities: the way a service started without its rights runs.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 uses two data structs for the 64 capability bits; zeroing both clears the
    // effective, permitted and inheritable sets of the calling process.
    __user_cap_data_struct none[2] = {};
    if (syscall(SYS_capset, &header, none) != 0) _exit(2);
    SelectBackend(TDivertBackendKind::Linux);
    const HANDLE handle = WinDivertOpen(kEngineFilter, WINDIVERT_LAYER_FLOW, 1,
                                        WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_NO_INSTALL);
    const std::string text = std::to_string(GetLastError()) + " " + GetLastErrorText();
    (void)!write(result[1], text.data(), text.size());
    // Exit codes: 0 when the open failed as expected, 1 when it unexpectedly succeeded, 2 when the
    // capabilities could not be dropped.
    _exit(handle == INVALID_HANDLE_VALUE ? 0 : 1);
  }
  // The parent closes its write end so that the read loop ends at EOF once the child has exited.
  close(result[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(result[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << text;
  // rfind at position 0 checks that the text starts with the error code followed by a space.
  EXPECT_EQ(text.rfind(std::to_string(ERROR_ACCESS_DENIED) + " ", 0), 0u) << text;
  EXPECT_NE(text.find("BPF not permitted: run as root or grant CAP_BPF"), std::string::npos) << text;
  EXPECT_NE(text.find("conntrack events not permitted"), std::string::npos) << text;
}

} // namespace
} // namespace FlowTests
