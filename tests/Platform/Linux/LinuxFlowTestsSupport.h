#pragma once

// Helpers of the flow layer tests: a thread that collects a handle's events, and small
// traffic generators run as forked children in a test namespace, so that every flow's
// process id is known to the test.

#include "Platform/Divert/Divert.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace FlowTests {

using namespace std::chrono_literals;
using Platform::Divert::HANDLE;
using Platform::Divert::WINDIVERT_ADDRESS;

// A flow record in readable form.
struct TSeenFlow {
  std::uint32_t Event = 0;
  std::uint32_t Pid = 0;
  bool Outbound = false;
  bool IPv6 = false;
  bool Loopback = false;
  std::string Local, Remote; // address texts
  std::uint16_t LocalPort = 0, RemotePort = 0;
  std::uint8_t Protocol = 0;
  std::uint64_t EndpointId = 0;
  std::chrono::steady_clock::time_point Arrived;
};
TSeenFlow ToSeen(const WINDIVERT_ADDRESS& addr);
std::string Describe(const std::vector<TSeenFlow>& flows);

// Receives from a handle on its own thread (batches of up to 254) until the receive fails.
class TFlowCollector {
public:
  explicit TFlowCollector(HANDLE handle);
  // Shuts the handle's receive side down and joins; the handle stays open.
  ~TFlowCollector();

  using TPredicate = std::function<bool(const std::vector<TSeenFlow>&)>;
  bool WaitFor(const TPredicate& predicate, std::chrono::milliseconds timeout) const;
  std::vector<TSeenFlow> Flows() const;
  std::uint32_t LastError() const;

private:
  void Run();
  const HANDLE FHandle;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<TSeenFlow> FFlows; // guarded by FLock
  std::uint32_t FError = 0;      // guarded by FLock
  bool FDone = false;            // guarded by FLock
  std::thread FThread;
};

// Flows of one event kind matching a predicate.
std::vector<TSeenFlow> Select(const std::vector<TSeenFlow>& flows, std::uint32_t event,
                              const std::function<bool(const TSeenFlow&)>& predicate);

// A forked child in network namespace ns. body gets a function that tells the parent it
// is ready (servers call it once listening); the constructor returns after that call or
// after body returned. The child exits with body's result. The destructor kills a child
// that still runs.
class TChild {
public:
  using TBody = std::function<int(const std::function<void()>& ready)>;
  TChild(const std::string& ns, const TBody& body);
  ~TChild();
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  pid_t Pid() const { return FPid; }
  // The exit status, or -1 when it still runs after timeout.
  int Wait(std::chrono::milliseconds timeout = 10s);
  // Lets a child blocked in WaitForGo go on.
  void Go();

private:
  pid_t FPid = -1;
  int FGo = -1; // write end of the go pipe
  bool FReaped = false;
};

// For a child's body: blocks until the parent calls Go() (or goes away).
void WaitForGo();

// Traffic generators for children's bodies; each returns 0 on success.
// TCP server on port: accepts connections, one forked process each, answers a request
// "<n>\n" with n bytes and closes. Dual stack. Never returns.
int ServeTcp(std::uint16_t port, const std::function<void()>& ready);
// UDP echo on each port (dual stack). Never returns.
int ServeUdpEcho(const std::vector<std::uint16_t>& ports, const std::function<void()>& ready);
// Connects, asks for bytes, reads them all. fd >= 0: use that (unconnected) socket. With
// hold, calls it after the download and keeps the socket until Go().
int TcpDownload(const std::string& address, std::uint16_t port, std::size_t bytes, int fd = -1,
                const std::function<void()>* hold = nullptr);
// Connects and holds the connection until Go(), then closes it.
int TcpHold(const std::string& address, std::uint16_t port, const std::function<void()>& ready);
// One datagram out and its echo back, through a connected (or unconnected) socket. With
// hold, calls it after the echo and keeps the socket until Go().
int UdpExchange(const std::string& address, std::uint16_t port, bool connected,
                const std::function<void()>* hold = nullptr);
// Sends from one unconnected socket to every peer and waits for each echo.
int UdpToPeers(const std::vector<std::pair<std::string, std::uint16_t>>& peers, std::uint16_t* localPort = nullptr);

} // namespace FlowTests
