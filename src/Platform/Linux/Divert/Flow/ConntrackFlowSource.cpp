#include "Platform/Linux/Divert/Flow/ConntrackFlowSource.h"

#include "Platform/Clock.h"
#include "Platform/Linux/Divert/NetNamespaceFile.h"
#include "Platform/Linux/Divert/Flow/OpenFlows.h"
#include "Platform/Linux/Divert/Flow/SockDiag.h"
#include "Platform/Linux/Divert/Flow/SocketOwners.h"

#include <fcntl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace Platform::Divert::Linux {

namespace {

// The reader wakes at least this often (ms) for its timed work, and more often while new
// flows wait for their socket or process.
constexpr int kTickMs = 20;
constexpr int kPendingTickMs = 2;
// A new flow whose socket or process is not found yet is looked up again every tick for
// this long (ms): an accepted connection's socket appears at the end of the handshake, a
// forked process after its first packet.
constexpr std::uint64_t kPendingMs = 1000;
// Flows whose socket is gone from the socket table end after at most this long (ms).
constexpr std::uint64_t kLivenessMs = 500;
// An unknown socket inode rescans /proc at most this often (ms; TSocketOwners also keeps
// rescans to a fifth of a core).
constexpr std::uint64_t kConntrackOwnerRescanMs = 2;
// Socket receive buffer for the event stream (bytes); rmem_max is lower, hence FORCE.
constexpr int kConntrackReceiveBuffer = 4 << 20;
constexpr const char* kRuleComment = "quillon-flow";

// Runs an iptables-like tool with args inside the network namespace netns; its exit
// status, or -1 when it could not be started.
int RunToolInNamespace(int netns, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const bool enter = !ThreadIsInNamespace(netns);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    if (enter && ::setns(netns, CLONE_NEWNET) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> RuleCommand(const char* tool, const char* action) {
  return {tool, "-w", "5", "-t", "mangle", action, "OUTPUT", "-m", "conntrack", "--ctstate", "NEW",
          "-m", "comment", "--comment", kRuleComment};
}

using TTupleKey = std::tuple<bool, std::array<std::uint8_t, 16>, std::array<std::uint8_t, 16>, std::uint16_t,
                             std::uint16_t, std::uint8_t>;

TTupleKey KeyOf(const TFlowTuple& t) {
  return {t.IPv6, t.LocalAddr, t.RemoteAddr, t.LocalPort, t.RemotePort, t.Protocol};
}

TFlowTuple Reversed(const TFlowTuple& t) {
  TFlowTuple r = t;
  std::swap(r.LocalAddr, r.RemoteAddr);
  std::swap(r.LocalPort, r.RemotePort);
  return r;
}

class TConntrackFlowSource final : public IFlowSource {
public:
  explicit TConntrackFlowSource(IFlowSink& sink) : FSink(sink) {}

  ~TConntrackFlowSource() override {
    FStop.store(true, std::memory_order_release);
    if (FThread.joinable()) FThread.join();
    if (FRulesAdded) {
      RunToolInNamespace(FNetns, RuleCommand("iptables", "-D"));
      RunToolInNamespace(FNetns, RuleCommand("ip6tables", "-D"));
    }
    if (FConntrack) nfct_close(FConntrack);
    if (FNetns >= 0) ::close(FNetns);
  }

  bool Open(TFlowSourceError& error);

private:
  struct TTracked {
    TFlowTuple Tuple; // normalized, local end first
    std::uint32_t ProcessId = 0;
    bool Outbound = true;
    std::uint32_t Inode = 0;
  };
  // A conntrack entry (initiator first) whose socket or process was not found yet.
  struct TPending {
    TFlowTuple Original;
    std::uint64_t DeadlineMs = 0;
  };

  void Run();
  static int OnConntrack(nf_conntrack_msg_type type, nf_conntrack* ct, void* context);
  void OnNew(const TFlowTuple& original);
  void OnDestroy(const TFlowTuple& original);
  // Finds the socket and process of a conntrack entry and starts its flow; false when
  // either is not known yet.
  bool TryStart(const TFlowTuple& original);
  void RetryPending();
  void CheckLiveness();
  void Start(const TTracked& flow);
  void End(std::map<TTupleKey, TTracked>::iterator it);

  IFlowSink& FSink;
  nfct_handle* FConntrack = nullptr;
  int FNetns = -1; // the namespace the rules were added to
  bool FRulesAdded = false;
  std::atomic<bool> FStop{false};
  std::thread FThread;

  // Used by Open, then by the reader thread only.
  TSockDiag FDiag;
  TSocketOwners FOwners;
  std::map<TTupleKey, TTracked> FFlows; // by normalized tuple
  std::vector<TPending> FPending;
  std::uint64_t FLastLivenessMs = 0;
};

bool TConntrackFlowSource::Open(TFlowSourceError& error) {
  FNetns = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (FNetns < 0) {
    error = {ERROR_FILE_NOT_FOUND, std::string("network namespace not found: ") + std::strerror(errno)};
    return false;
  }
  FConntrack = nfct_open(CONNTRACK, NF_NETLINK_CONNTRACK_NEW | NF_NETLINK_CONNTRACK_DESTROY);
  if (!FConntrack) {
    const int code = errno;
    if (code == EPERM || code == EACCES)
      error = {ERROR_ACCESS_DENIED, "conntrack events not permitted: run as root or grant CAP_NET_ADMIN"};
    else
      error = {ERROR_FILE_NOT_FOUND, std::string("conntrack events not available (nf_conntrack_netlink): ") + std::strerror(code)};
    return false;
  }
  const int fd = nfct_fd(FConntrack);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int size = kConntrackReceiveBuffer;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  nfct_callback_register(FConntrack, static_cast<nf_conntrack_msg_type>(NFCT_T_NEW | NFCT_T_DESTROY), OnConntrack, this);

  // Connection tracking starts in a namespace only for a rule that uses it.
  const int v4 = RunToolInNamespace(FNetns, RuleCommand("iptables", "-A"));
  const int v6 = RunToolInNamespace(FNetns, RuleCommand("ip6tables", "-A"));
  FRulesAdded = true;
  if (v4 != 0 || v6 != 0) {
    error = {ERROR_FILE_NOT_FOUND, "connection tracking cannot be activated: iptables/ip6tables failed (exit " +
                                       std::to_string(v4 != 0 ? v4 : v6) + ")"};
    return false;
  }

  try {
    const std::int64_t now = static_cast<std::int64_t>(Platform::GetTickCount64());
    for (const TOpenFlow& open : ScanOpenFlows(FDiag, FOwners)) {
      TTracked flow{open.Tuple, open.ProcessId, open.Outbound, open.Inode};
      FFlows.emplace(KeyOf(flow.Tuple), flow);
      FSink.Deliver({WINDIVERT_EVENT_FLOW_ESTABLISHED, flow.Tuple, flow.ProcessId, flow.Outbound, 0, now});
    }
  } catch (const std::exception& e) {
    error = {ERROR_ACCESS_DENIED, std::string("sock_diag not available: ") + e.what()};
    return false;
  }
  FLastLivenessMs = Platform::GetTickCount64();
  FThread = std::thread([this] { Run(); });
  return true;
}

void TConntrackFlowSource::Run() {
  pollfd events{nfct_fd(FConntrack), POLLIN, 0};
  while (!FStop.load(std::memory_order_acquire)) {
    if (::poll(&events, 1, FPending.empty() ? kTickMs : kPendingTickMs) > 0) {
      // Returns once the socket is drained (EAGAIN) or overflowed (ENOBUFS: events were
      // lost; the liveness check still ends their flows).
      nfct_catch(FConntrack);
    }
    try {
      RetryPending();
      if (Platform::GetTickCount64() - FLastLivenessMs >= kLivenessMs) CheckLiveness();
    } catch (const std::exception&) {
      // A failed sock_diag exchange: tried again at the next tick.
    }
  }
}

int TConntrackFlowSource::OnConntrack(nf_conntrack_msg_type type, nf_conntrack* ct, void* context) {
  auto* self = static_cast<TConntrackFlowSource*>(context);
  const std::uint8_t protocol = nfct_get_attr_u8(ct, ATTR_ORIG_L4PROTO);
  const std::uint8_t family = nfct_get_attr_u8(ct, ATTR_ORIG_L3PROTO);
  if ((protocol != IPPROTO_TCP && protocol != IPPROTO_UDP) || (family != AF_INET && family != AF_INET6))
    return NFCT_CB_CONTINUE;
  TFlowTuple original;
  original.IPv6 = family == AF_INET6;
  original.Protocol = protocol;
  if (original.IPv6) {
    std::memcpy(original.LocalAddr.data(), nfct_get_attr(ct, ATTR_ORIG_IPV6_SRC), 16);
    std::memcpy(original.RemoteAddr.data(), nfct_get_attr(ct, ATTR_ORIG_IPV6_DST), 16);
  } else {
    const std::uint32_t src = nfct_get_attr_u32(ct, ATTR_ORIG_IPV4_SRC);
    const std::uint32_t dst = nfct_get_attr_u32(ct, ATTR_ORIG_IPV4_DST);
    std::memcpy(original.LocalAddr.data(), &src, 4);
    std::memcpy(original.RemoteAddr.data(), &dst, 4);
  }
  original.LocalPort = ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_SRC));
  original.RemotePort = ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_DST));
  try {
    if (type == NFCT_T_NEW)
      self->OnNew(original);
    else if (type == NFCT_T_DESTROY)
      self->OnDestroy(original);
  } catch (const std::exception&) {
    // sock_diag failed for this entry; the flow goes unreported.
  }
  return NFCT_CB_CONTINUE;
}

void TConntrackFlowSource::OnNew(const TFlowTuple& original) {
  if (!TryStart(original)) FPending.push_back({original, Platform::GetTickCount64() + kPendingMs});
}

bool TConntrackFlowSource::TryStart(const TFlowTuple& original) {
  // The initiator is usually us (outbound); else the entry is a connection to us.
  for (const bool outbound : {true, false}) {
    TFlowTuple tuple = outbound ? original : Reversed(original);
    tuple.Normalize();
    if (FFlows.contains(KeyOf(tuple))) return true;
    const std::optional<TSockDiagEntry> socket = FDiag.Lookup(tuple);
    // A listening socket answers for a connection not accepted yet: wait for its own.
    if (!socket || socket->Inode == 0 || (1u << socket->State) == kTcpListen) continue;
    const std::uint32_t pid = FOwners.FindFresh(socket->Inode, kConntrackOwnerRescanMs);
    if (pid == 0) return false;
    Start({tuple, pid, outbound, socket->Inode});
    return true;
  }
  return false;
}

void TConntrackFlowSource::RetryPending() {
  if (FPending.empty()) return;
  const std::uint64_t now = Platform::GetTickCount64();
  std::vector<TPending> still;
  for (const TPending& pending : FPending)
    if (!TryStart(pending.Original) && now < pending.DeadlineMs) still.push_back(pending);
  FPending.swap(still);
}

void TConntrackFlowSource::OnDestroy(const TFlowTuple& original) {
  std::erase_if(FPending, [&](const TPending& p) { return p.Original == original; });
  for (const bool outbound : {true, false}) {
    TFlowTuple tuple = outbound ? original : Reversed(original);
    tuple.Normalize();
    if (const auto it = FFlows.find(KeyOf(tuple)); it != FFlows.end()) End(it);
  }
}

void TConntrackFlowSource::CheckLiveness() {
  FLastLivenessMs = Platform::GetTickCount64();
  if (FFlows.empty()) return;
  std::set<std::uint32_t> live;
  std::set<std::pair<int, std::uint8_t>> kinds;
  for (const auto& [key, flow] : FFlows) kinds.insert({flow.Tuple.IPv6 ? AF_INET6 : AF_INET, flow.Tuple.Protocol});
  // A dual-stack socket's IPv4 flows live in the IPv6 table.
  for (const auto& [family, protocol] : kinds)
    for (const int f : {family, AF_INET6})
      for (const TSockDiagEntry& entry : FDiag.Dump(f, protocol, kAllStates)) live.insert(entry.Inode);
  for (auto it = FFlows.begin(); it != FFlows.end();) {
    const auto next = std::next(it);
    if (!live.contains(it->second.Inode)) End(it);
    it = next;
  }
}

void TConntrackFlowSource::Start(const TTracked& flow) {
  FFlows.emplace(KeyOf(flow.Tuple), flow);
  FSink.Deliver({WINDIVERT_EVENT_FLOW_ESTABLISHED, flow.Tuple, flow.ProcessId, flow.Outbound, flow.Inode,
                 static_cast<std::int64_t>(Platform::GetTickCount64())});
}

void TConntrackFlowSource::End(std::map<TTupleKey, TTracked>::iterator it) {
  const TTracked& flow = it->second;
  FSink.Deliver({WINDIVERT_EVENT_FLOW_DELETED, flow.Tuple, flow.ProcessId, flow.Outbound, flow.Inode,
                 static_cast<std::int64_t>(Platform::GetTickCount64())});
  FFlows.erase(it);
}

} // namespace

IFlowSourcePtr OpenConntrackFlowSource(IFlowSink& sink, TFlowSourceError& error) {
  try {
    auto source = std::make_unique<TConntrackFlowSource>(sink);
    if (!source->Open(error)) return nullptr;
    return source;
  } catch (const std::exception& e) { // TSockDiag's socket
    error = {ERROR_ACCESS_DENIED, std::string("sock_diag not available: ") + e.what()};
    return nullptr;
  }
}

} // namespace Platform::Divert::Linux
