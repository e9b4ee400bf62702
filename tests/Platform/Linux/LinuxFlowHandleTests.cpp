// The flow layer's handle and record without the kernel: events are handed to the handle
// as its source would hand them.

#include "Platform/Divert/DivertFilter.h"
#include "Platform/Linux/Divert/Flow/FlowHandle.h"
#include "Platform/Linux/Divert/Flow/FlowRecord.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace Platform::Divert;
using namespace Platform::Divert::Linux;
using namespace std::chrono_literals;

// Tries IPv4 first, which fills only the first four of the sixteen bytes and leaves the rest zero;
// text that is not IPv4 is parsed as IPv6 into all sixteen bytes.
std::array<std::uint8_t, 16> Addr(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET, text, bytes.data()) != 1) inet_pton(AF_INET6, text, bytes.data());
  return bytes;
}

// The family comes only from whether the local text contains a colon, so both ends must be written
// in the same family.
TFlowTuple Tuple(const char* local, const char* remote, std::uint16_t localPort, std::uint16_t remotePort,
                 std::uint8_t protocol = IPPROTO_TCP) {
  TFlowTuple tuple;
  tuple.IPv6 = std::string_view(local).find(':') != std::string_view::npos;
  tuple.LocalAddr = Addr(local);
  tuple.RemoteAddr = Addr(remote);
  tuple.LocalPort = localPort;
  tuple.RemotePort = remotePort;
  tuple.Protocol = protocol;
  return tuple;
}

// The braced values fill the event in member order; the first record test reads them back as
// outbound set, endpoint 7 and timestamp 1234.
TFlowEvent Event(const TFlowTuple& tuple, std::uint32_t pid = 100,
                 WINDIVERT_EVENT kind = WINDIVERT_EVENT_FLOW_ESTABLISHED) {
  return {kind, tuple, pid, true, 7, 1234};
}

// The defaults match the engine's base flow filter and a sniffing, receive-only handle.
std::shared_ptr<TFlowHandle> MakeHandle(const char* filter = "!loopback && (tcp || udp)",
                                        UINT64 flags = WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY) {
  return std::make_shared<TFlowHandle>(TDivertFilter::Parse(filter, WINDIVERT_LAYER_FLOW), flags);
}

TEST(LinuxFlowRecord, Ipv4TupleInWinDivertWordOrder) {
  const WINDIVERT_ADDRESS addr = MakeFlowAddress(Event(Tuple("10.1.2.3", "192.0.2.9", 40000, 443)));
  EXPECT_EQ(addr.Layer, WINDIVERT_LAYER_FLOW);
  EXPECT_EQ(addr.Event, WINDIVERT_EVENT_FLOW_ESTABLISHED);
  EXPECT_EQ(addr.Sniffed, 1u);
  EXPECT_EQ(addr.Outbound, 1u);
  EXPECT_EQ(addr.IPv6, 0u);
  EXPECT_EQ(addr.Loopback, 0u);
  EXPECT_EQ(addr.Timestamp, 1234);
  EXPECT_EQ(addr.Flow.ProcessId, 100u);
  EXPECT_EQ(addr.Flow.EndpointId, 7u);
  const WINDIVERT_DATA_TUPLE& t = addr.Flow.DataTuple;
  EXPECT_EQ(t.LocalAddr[0], 0x0A010203u);
  EXPECT_EQ(t.LocalAddr[1], 0x0000FFFFu);
  EXPECT_EQ(t.RemoteAddr[0], 0xC0000209u);
  EXPECT_EQ(t.LocalPort, 40000);
  EXPECT_EQ(t.RemotePort, 443);
  EXPECT_EQ(t.Protocol, IPPROTO_TCP);
}

// Worked example: for 2001:db8::1, the top groups 2001 and 0db8 land in word 3 as 0x20010DB8 and
// the final group 1 in word 0. For 2001:db8:1:2:3:4:5:6, groups 1 and 2 land in word 2 and groups
// 5 and 6 in word 0.
TEST(LinuxFlowRecord, Ipv6TupleHasItsMostSignificantWordLast) {
  const WINDIVERT_ADDRESS addr = MakeFlowAddress(Event(Tuple("2001:db8::1", "2001:db8:1:2:3:4:5:6", 1, 2)));
  EXPECT_EQ(addr.IPv6, 1u);
  const WINDIVERT_DATA_TUPLE& t = addr.Flow.DataTuple;
  EXPECT_EQ(t.LocalAddr[3], 0x20010DB8u);
  EXPECT_EQ(t.LocalAddr[0], 0x00000001u);
  EXPECT_EQ(t.RemoteAddr[2], 0x00010002u);
  EXPECT_EQ(t.RemoteAddr[0], 0x00050006u);
}

TEST(LinuxFlowRecord, LoopbackWhenAnEndIsLoopbackOrBothEndsAreOneAddress) {
  struct TCase {
    const char* Local;
    const char* Remote;
    bool Loopback;
  };
  for (const TCase& c : {TCase{"127.0.0.1", "127.0.0.1", true}, TCase{"10.0.0.1", "127.0.0.5", true},
                         TCase{"10.0.0.1", "10.0.0.1", true}, TCase{"::1", "::1", true},
                         TCase{"10.0.0.1", "10.0.0.2", false}, TCase{"fd00::1", "fd00::2", false}}) {
    SCOPED_TRACE(std::string(c.Local) + " " + c.Remote);
    EXPECT_EQ(MakeFlowAddress(Event(Tuple(c.Local, c.Remote, 1, 2))).Loopback, c.Loopback ? 1u : 0u);
  }
}

// Every tuple starts out IPv6 from "::1". Normalize turns mapped pairs into IPv4, and "::" paired
// with a mapped address into 0.0.0.0. A mapped address next to a real IPv6 peer stays IPv6. The
// whole-tuple comparison also shows that ports and protocol are unchanged.
TEST(LinuxFlowRecord, DualStackTuplesOfIpv4PeersBecomeIpv4) {
  struct TCase {
    const char* Local;
    const char* Remote;
    bool IPv6After;
    const char* LocalAfter;
    const char* RemoteAfter;
  };
  for (const TCase& c : {
           TCase{"::ffff:10.0.0.1", "::ffff:10.0.0.2", false, "10.0.0.1", "10.0.0.2"},
           TCase{"::", "::ffff:10.0.0.2", false, "0.0.0.0", "10.0.0.2"}, // wildcard-bound, resolved later
           TCase{"::ffff:10.0.0.1", "::", false, "10.0.0.1", "0.0.0.0"},
           TCase{"fd00::1", "::ffff:10.0.0.2", true, "fd00::1", "::ffff:10.0.0.2"},
           TCase{"fd00::1", "fd00::2", true, "fd00::1", "fd00::2"},
       }) {
    SCOPED_TRACE(std::string(c.Local) + " " + c.Remote);
    TFlowTuple tuple = Tuple("::1", "::1", 5, 6);
    tuple.LocalAddr = Addr(c.Local);
    tuple.RemoteAddr = Addr(c.Remote);
    tuple.Normalize();
    EXPECT_EQ(tuple.IPv6, c.IPv6After);
    TFlowTuple expected = tuple;
    expected.LocalAddr = Addr(c.LocalAfter);
    expected.RemoteAddr = Addr(c.RemoteAfter);
    EXPECT_EQ(tuple, expected);
  }
}

// recvLen starts at 99 to show it is overwritten with 0, since flow records carry no packet bytes.
// The second call gets only the two remaining events, ports 4 and 5.
TEST(LinuxFlowHandle, ReceivesUpToMaxRecordsInOrder) {
  auto handle = MakeHandle();
  for (std::uint16_t port = 1; port <= 5; ++port) handle->Deliver(Event(Tuple("10.0.0.1", "10.0.0.2", port, 80)));
  WINDIVERT_ADDRESS records[3];
  UINT recvLen = 99, count = 0;
  ASSERT_TRUE(handle->RecvEx(nullptr, 0, &recvLen, records, 3, &count, nullptr));
  EXPECT_EQ(recvLen, 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(records[0].Flow.DataTuple.LocalPort, 1);
  EXPECT_EQ(records[2].Flow.DataTuple.LocalPort, 3);
  ASSERT_TRUE(handle->RecvEx(nullptr, 0, &recvLen, records, 3, &count, nullptr));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(records[1].Flow.DataTuple.LocalPort, 5);
}

// Only port 1003 passes: the first event is TCP, the second is loopback and the third has the
// wrong remote port. With a count of 1, the rejected events were never queued.
TEST(LinuxFlowHandle, FilterDecidesWhatIsQueued) {
  auto handle = MakeHandle("!loopback && udp && remotePort == 53");
  handle->Deliver(Event(Tuple("10.0.0.1", "10.0.0.2", 1000, 53, IPPROTO_TCP)));
  handle->Deliver(Event(Tuple("127.0.0.1", "127.0.0.53", 1001, 53, IPPROTO_UDP)));
  handle->Deliver(Event(Tuple("10.0.0.1", "10.0.0.2", 1002, 54, IPPROTO_UDP)));
  handle->Deliver(Event(Tuple("10.0.0.1", "10.0.0.2", 1003, 53, IPPROTO_UDP)));
  // The shutdown stops the receive from waiting for more records once the queue is drained.
  handle->Shutdown(WINDIVERT_SHUTDOWN_RECV);
  WINDIVERT_ADDRESS records[8];
  UINT recvLen, count;
  ASSERT_TRUE(handle->RecvEx(nullptr, 0, &recvLen, records, 8, &count, nullptr));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(records[0].Flow.DataTuple.LocalPort, 1003);
}

// Shutdown lets records queued before it still be read, refuses later deliveries, and then fails
// receives with ERROR_NO_DATA and a zero count.
TEST(LinuxFlowHandle, ShutdownDrainsTheQueueThenReportsNoData) {
  auto handle = MakeHandle();
  handle->Deliver(Event(Tuple("10.0.0.1", "10.0.0.2", 1, 80)));
  ASSERT_TRUE(handle->Shutdown(WINDIVERT_SHUTDOWN_RECV));
  handle->Deliver(Event(Tuple("10.0.0.1", "10.0.0.2", 2, 80))); // after shutdown: not queued
  WINDIVERT_ADDRESS records[4];
  UINT recvLen, count;
  ASSERT_TRUE(handle->RecvEx(nullptr, 0, &recvLen, records, 4, &count, nullptr));
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(handle->RecvEx(nullptr, 0, &recvLen, records, 4, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  EXPECT_EQ(count, 0u);
}

// The receive runs on another thread against an empty queue. The 50 ms timeout check shows it is
// blocked before it is woken. Shutdown ends it with ERROR_NO_DATA and Close ends it with
// ERROR_OPERATION_ABORTED.
TEST(LinuxFlowHandle, ShutdownAndCloseWakeABlockedReceive) {
  struct TCase {
    bool Close;
    UINT32 Error;
  };
  for (const TCase& c : {TCase{false, ERROR_NO_DATA}, TCase{true, ERROR_OPERATION_ABORTED}}) {
    SCOPED_TRACE(c.Close ? "close" : "shutdown");
    auto handle = MakeHandle();
    auto receive = std::async(std::launch::async, [&] {
      WINDIVERT_ADDRESS record;
      UINT recvLen, count;
      const bool ok = handle->RecvEx(nullptr, 0, &recvLen, &record, 1, &count, nullptr);
      return ok ? ERROR_SUCCESS : GetLastError();
    });
    EXPECT_EQ(receive.wait_for(50ms), std::future_status::timeout);
    if (c.Close)
      handle->Close();
    else
      handle->Shutdown(WINDIVERT_SHUTDOWN_RECV);
    // The receive lambda holds the handle by reference, so the future must finish inside this
    // iteration.
    ASSERT_EQ(receive.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(receive.get(), c.Error);
  }
}

// The direction flags are checked before any queue work. Receiving on a send-only handle and
// sending on the default receive-only handle both fail with ERROR_ACCESS_DENIED.
TEST(LinuxFlowHandle, DirectionFlagsAreEnforced) {
  auto sendOnly = MakeHandle("true", WINDIVERT_FLAG_SEND_ONLY);
  WINDIVERT_ADDRESS record;
  UINT recvLen, count;
  EXPECT_FALSE(sendOnly->RecvEx(nullptr, 0, &recvLen, &record, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  auto recvOnly = MakeHandle();
  UINT sendLen;
  EXPECT_FALSE(recvOnly->SendEx({}, 0, &sendLen, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The source reports its own destruction through the flag, so the check right after Close shows
// that Close destroys the attached source before returning.
TEST(LinuxFlowHandle, ClosingStopsTheSourceBeforeReturning) {
  struct TSource final : IFlowSource {
    explicit TSource(bool& stopped) : Stopped(stopped) {}
    ~TSource() override { Stopped = true; }
    bool& Stopped;
  };
  bool stopped = false;
  auto handle = MakeHandle();
  handle->Attach(std::make_unique<TSource>(stopped));
  handle->Close();
  EXPECT_TRUE(stopped);
}

// The source choice is read from the environment when the handle is opened, so the variable is
// removed right after the open. The last check shows that the error text names the variable.
TEST(LinuxFlowLayer, UnknownSourceChoiceIsRejected) {
  SelectBackend(TDivertBackendKind::Linux);
  setenv("QUILLON_FLOW_SOURCE", "magic", 1);
  const HANDLE handle = WinDivertOpen("true", WINDIVERT_LAYER_FLOW, 1, WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY);
  unsetenv("QUILLON_FLOW_SOURCE");
  EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_NE(GetLastErrorText().find("QUILLON_FLOW_SOURCE"), std::string::npos);
}

} // namespace
