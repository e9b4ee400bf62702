#include "Platform/Linux/Divert/Flow/BpfFlowSource.h"

#include "Platform/Clock.h"
#include "Platform/Linux/Divert/CgroupRoot.h"
#include "Platform/Linux/ImagePathMemo.h"
#include "Platform/Linux/Divert/Flow/FlowEventRecord.h"
#include "Platform/Linux/Divert/Flow/LocalAddress.h"
#include "Platform/Linux/Divert/Flow/OpenFlows.h"

#include "FlowEvents.skel.h" // generated at build time (FlowBpf.cmake)

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Platform::Divert::Linux {

namespace {

// How long the reader waits for a wake-up before it looks at the ring anyway: the bound on
// the delay of events whose wake-up the programs skipped (ms).
constexpr int kPollTimeoutMs = 5;
// The programs wake the reader when this many bytes wait unread (and at most once per
// TBpfFlowOptions::WakeupIntervalNs otherwise).
constexpr std::uint64_t kWakeupThreshold = 64 * sizeof(ql_flow_event);
// A pid missing from the events (a connect() before the programs were attached) is looked
// up in /proc, rescanned at most this often (ms).
constexpr std::uint64_t kOwnerRescanMs = 200;

// libbpf's warnings on the calling thread, for the error text of a failed open.
thread_local std::string tLibbpfMessages;

int LibbpfPrint(libbpf_print_level level, const char* format, va_list args) {
  if (level == LIBBPF_DEBUG) return 0;
  char line[512];
  std::vsnprintf(line, sizeof(line), format, args);
  if (tLibbpfMessages.size() < 2048) tLibbpfMessages += line;
  return 0;
}

std::string LastLibbpfMessage() {
  std::string text = tLibbpfMessages;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::size_t lastLine = text.rfind('\n');
  return lastLine == std::string::npos ? text : text.substr(lastLine + 1);
}

bool FlowNetnsCookie(std::uint64_t& cookie) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t length = sizeof(cookie);
  const bool ok = ::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) == 0;
  ::close(fd);
  return ok;
}

bool Denied(int error) { return error == EPERM || error == EACCES; }

struct TSkeletonDeleter {
  void operator()(flow_events* skeleton) const { flow_events__destroy(skeleton); }
};
struct TRingDeleter {
  void operator()(ring_buffer* ring) const { ring_buffer__free(ring); }
};

class TBpfFlowSource final : public IFlowSource {
public:
  TBpfFlowSource(IFlowSink& sink, const TBpfFlowOptions& options)
      : FSink(sink), FOptions(options), FResolver([this](std::uint64_t cookie) { FOwnCookies.insert(cookie); }) {}

  ~TBpfFlowSource() override {
    FStop.store(true, std::memory_order_release);
    if (FWake >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
    }
    if (FThread.joinable()) FThread.join();
    if (FWake >= 0) ::close(FWake);
    FRing.reset();
    FSkeleton.reset(); // detaches every program
    if (FCgroup >= 0) ::close(FCgroup);
  }

  // See OpenBpfFlowSource.
  bool Open();
  const TFlowSourceError& Error() const { return FError; }

private:
  struct TKnownFlow {
    TFlowTuple Tuple;
    std::uint32_t ProcessId = 0;
    bool Outbound = true;
    bool HasPeerKey = false; // UDP: the programs' entry for this peer, deleted at the end
    ql_udp_peer PeerKey{};
  };

  bool Fail(UINT32 code, const std::string& text) {
    FError = {code, text};
    return false;
  }
  bool Attach(bpf_program* program, bpf_link*& link, const char* what);
  void DeliverOpenFlows();
  void Run();
  static int OnRecord(void* context, void* data, std::size_t size);
  void Handle(const ql_flow_event& event);
  std::uint32_t FindOwner(const TFlowTuple& tuple);

  IFlowSink& FSink;
  const TBpfFlowOptions FOptions;
  TFlowSourceError FError;
  std::unique_ptr<flow_events, TSkeletonDeleter> FSkeleton;
  std::unique_ptr<ring_buffer, TRingDeleter> FRing;
  int FCgroup = -1;
  int FWake = -1; // eventfd: the destructor wakes the reader
  std::atomic<bool> FStop{false};
  std::thread FThread;

  // Used by Open, then by the reader thread only.
  std::unordered_map<std::uint64_t, std::vector<TKnownFlow>> FFlows; // by socket cookie
  std::unordered_set<std::uint64_t> FOwnCookies; // the resolver's sockets
  TLocalAddressResolver FResolver;
  std::unique_ptr<TSockDiag> FDiag;
  TSocketOwners FOwners;
};

bool TBpfFlowSource::Attach(bpf_program* program, bpf_link*& link, const char* what) {
  link = bpf_program__type(program) == BPF_PROG_TYPE_RAW_TRACEPOINT
             ? bpf_program__attach_raw_tracepoint(program, what)
             : bpf_program__attach_cgroup(program, FCgroup);
  if (link) return true;
  const int error = errno;
  if (Denied(error)) return Fail(ERROR_ACCESS_DENIED, "BPF not permitted: run as root or grant CAP_BPF, CAP_PERFMON and CAP_NET_ADMIN");
  return Fail(ERROR_NOT_SUPPORTED, std::string("BPF program ") + what + " could not be attached: " + std::strerror(error));
}

bool TBpfFlowSource::Open() {
  static std::once_flag printSet;
  std::call_once(printSet, [] { libbpf_set_print(LibbpfPrint); });
  tLibbpfMessages.clear();

  if (::access("/sys/kernel/btf/vmlinux", R_OK) != 0)
    return Fail(ERROR_FILE_NOT_FOUND, "kernel BTF not available (/sys/kernel/btf/vmlinux is missing)");
  std::uint64_t netns = 0;
  if (!FlowNetnsCookie(netns))
    return Fail(ERROR_NOT_SUPPORTED, "network namespace cookie not available (kernel older than 5.14)");

  FSkeleton.reset(flow_events__open());
  if (!FSkeleton) return Fail(ERROR_NOT_SUPPORTED, std::string("BPF object could not be opened: ") + std::strerror(errno));
  FSkeleton->rodata->target_netns = netns;
  FSkeleton->rodata->wakeup_interval_ns = FOptions.WakeupIntervalNs;
  FSkeleton->rodata->wakeup_threshold = kWakeupThreshold;
  if (const int error = flow_events__load(FSkeleton.get()); error != 0) {
    if (Denied(-error)) return Fail(ERROR_ACCESS_DENIED, "BPF not permitted: run as root or grant CAP_BPF, CAP_PERFMON and CAP_NET_ADMIN");
    return Fail(ERROR_NOT_SUPPORTED, std::string("BPF programs could not be loaded: ") + std::strerror(-error) + ": " +
                                         LastLibbpfMessage());
  }

  std::string cgroupError;
  FCgroup = OpenCgroup2Root(cgroupError);
  if (FCgroup < 0) return Fail(ERROR_FILE_NOT_FOUND, cgroupError);
  auto& progs = FSkeleton->progs;
  auto& links = FSkeleton->links;
  if (!Attach(progs.ql_connect4, links.ql_connect4, "connect4") ||
      !Attach(progs.ql_connect6, links.ql_connect6, "connect6") ||
      !Attach(progs.ql_sendmsg4, links.ql_sendmsg4, "sendmsg4") ||
      !Attach(progs.ql_sendmsg6, links.ql_sendmsg6, "sendmsg6") ||
      !Attach(progs.ql_recvmsg4, links.ql_recvmsg4, "recvmsg4") ||
      !Attach(progs.ql_recvmsg6, links.ql_recvmsg6, "recvmsg6") ||
      !Attach(progs.ql_sockops, links.ql_sockops, "sockops") ||
      !Attach(progs.ql_sock_release, links.ql_sock_release, "sock_release") ||
      !Attach(progs.ql_sys_exit, links.ql_sys_exit, "sys_exit") ||
      !Attach(progs.ql_exec, links.ql_exec, "sched_process_exec"))
    return false;

  FRing.reset(ring_buffer__new(bpf_map__fd(FSkeleton->maps.events), OnRecord, this, nullptr));
  if (!FRing) return Fail(ERROR_NOT_SUPPORTED, std::string("BPF ring buffer could not be opened: ") + std::strerror(errno));

  try {
    FDiag = std::make_unique<TSockDiag>();
    DeliverOpenFlows();
  } catch (const std::exception& e) {
    return Fail(ERROR_ACCESS_DENIED, std::string("sock_diag not available: ") + e.what());
  }
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWake < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY, std::string("eventfd: ") + std::strerror(errno));
  FThread = std::thread([this] { Run(); });
  return true;
}

void TBpfFlowSource::DeliverOpenFlows() {
  const int socks = bpf_map__fd(FSkeleton->maps.socks);
  const std::int64_t now = static_cast<std::int64_t>(Platform::GetTickCount64());
  for (const TOpenFlow& open : ScanOpenFlows(*FDiag, FOwners)) {
    // The programs report the close of this socket from now on (unless they already know
    // it from an event still in the ring, which then finds the flow known).
    ql_sock_state state{};
    state.pid = open.ProcessId;
    state.flags = QL_SOCK_REPORTED;
    state.protocol = open.Tuple.Protocol;
    bpf_map_update_elem(socks, &open.Cookie, &state, BPF_NOEXIST);
    TKnownFlow flow;
    flow.Tuple = open.Tuple;
    flow.ProcessId = open.ProcessId;
    flow.Outbound = open.Outbound;
    FFlows[open.Cookie].push_back(flow);
    FSink.Deliver({WINDIVERT_EVENT_FLOW_ESTABLISHED, open.Tuple, open.ProcessId, open.Outbound, open.Cookie, now});
  }
}

void TBpfFlowSource::Run() {
  // The programs skip the wake-up of an event that comes within their wake-up interval of
  // another's, so after any event the reader looks again within kPollTimeoutMs. Once such
  // a look finds nothing, the next event comes more than kPollTimeoutMs after the last
  // wake-up; with a wake-up interval shorter than that, it wakes the reader itself, which
  // may then wait without a time limit: a quiet namespace costs no wake-ups.
  const bool eventsWake = FOptions.WakeupIntervalNs < std::uint64_t{kPollTimeoutMs} * 1'000'000;
  pollfd waits[2] = {{ring_buffer__epoll_fd(FRing.get()), POLLIN, 0}, {FWake, POLLIN, 0}};
  int timeoutMs = kPollTimeoutMs;
  while (!FStop.load(std::memory_order_acquire)) {
    const int ready = ::poll(waits, 2, timeoutMs);
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(kPollTimeoutMs));
    const int got = ring_buffer__consume(FRing.get());
    timeoutMs = got > 0 || ready != 0 || !eventsWake ? kPollTimeoutMs : -1;
  }
}

int TBpfFlowSource::OnRecord(void* context, void* data, std::size_t size) {
  if (size < sizeof(ql_flow_event)) return 0;
  ql_flow_event event;
  std::memcpy(&event, data, sizeof(event));
  try {
    static_cast<TBpfFlowSource*>(context)->Handle(event);
  } catch (const std::exception&) {
    // A failed /proc or sock_diag look-up costs this event its pid only; nothing to undo.
  }
  return 0;
}

std::uint32_t TBpfFlowSource::FindOwner(const TFlowTuple& tuple) {
  const std::optional<TSockDiagEntry> entry = FDiag->Lookup(tuple);
  return entry ? FOwners.FindFresh(entry->Inode, kOwnerRescanMs) : 0;
}

void TBpfFlowSource::Handle(const ql_flow_event& event) {
  if (FOwnCookies.contains(event.cookie)) {
    if (event.kind == QL_FLOW_CLOSED) FOwnCookies.erase(event.cookie);
    return;
  }
  const std::int64_t timestampMs = static_cast<std::int64_t>(event.timestamp_ns / 1'000'000);

  if (event.kind == QL_FLOW_EXEC) {
    Platform::Linux::RereadImagePath(event.pid);
    return;
  }
  if (event.kind == QL_FLOW_CLOSED) {
    const auto it = FFlows.find(event.cookie);
    if (it == FFlows.end()) return;
    const int peers = bpf_map__fd(FSkeleton->maps.udp_peers);
    for (const TKnownFlow& flow : it->second) {
      if (flow.HasPeerKey) bpf_map_delete_elem(peers, &flow.PeerKey);
      FSink.Deliver({WINDIVERT_EVENT_FLOW_DELETED, flow.Tuple, flow.ProcessId, flow.Outbound, event.cookie, timestampMs});
    }
    FFlows.erase(it);
    return;
  }
  if (event.kind != QL_FLOW_CONNECTED && event.kind != QL_FLOW_ACCEPTED && event.kind != QL_FLOW_UDP_PEER) return;

  TKnownFlow flow;
  flow.Tuple.IPv6 = event.family == AF_INET6;
  std::memcpy(flow.Tuple.LocalAddr.data(), event.local_addr, flow.Tuple.IPv6 ? 16 : 4);
  std::memcpy(flow.Tuple.RemoteAddr.data(), event.remote_addr, flow.Tuple.IPv6 ? 16 : 4);
  flow.Tuple.LocalPort = event.local_port;
  flow.Tuple.RemotePort = event.remote_port;
  flow.Tuple.Protocol = event.protocol;
  if (event.protocol == IPPROTO_UDP) {
    flow.HasPeerKey = true;
    flow.PeerKey.cookie = event.cookie;
    std::memcpy(flow.PeerKey.addr, event.remote_addr, sizeof(flow.PeerKey.addr));
    flow.PeerKey.port = event.remote_port;
    flow.PeerKey.family = event.family;
  }
  flow.Tuple.Normalize();
  if (flow.Tuple.LocalIsUnspecified()) FResolver.Resolve(flow.Tuple);

  std::vector<TKnownFlow>& flows = FFlows[event.cookie];
  for (const TKnownFlow& known : flows)
    if (known.Tuple == flow.Tuple) return; // found by the start-up scan, or a repeated peer
  flow.ProcessId = event.pid != 0 ? event.pid : FindOwner(flow.Tuple);
  flow.Outbound = event.kind == QL_FLOW_CONNECTED || (event.kind == QL_FLOW_UDP_PEER && !event.inbound);
  // Before the engine hears of it: a short-lived program may be gone by then.
  Platform::Linux::RememberImagePath(flow.ProcessId);
  flows.push_back(flow);
  FSink.Deliver({WINDIVERT_EVENT_FLOW_ESTABLISHED, flow.Tuple, flow.ProcessId, flow.Outbound, event.cookie, timestampMs});
}

} // namespace

IFlowSourcePtr OpenBpfFlowSource(IFlowSink& sink, TFlowSourceError& error, const TBpfFlowOptions& options) {
  auto source = std::make_unique<TBpfFlowSource>(sink, options);
  if (!source->Open()) {
    error = source->Error();
    return nullptr;
  }
  return source;
}

} // namespace Platform::Divert::Linux
