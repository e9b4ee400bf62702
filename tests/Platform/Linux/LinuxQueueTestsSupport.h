#pragma once

// Helpers of the shaping-queue tests: a mini engine that receives from the queue and
// re-injects (or holds, or lets go) what it gets, and small TCP/UDP traffic ends that run
// inside a namespace of a TNetNamespacePair.

#include "Platform/Divert/Divert.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QueueTests {

using namespace std::chrono_literals;

// What the mini engine does with a packet it received.
enum class TAction {
  Pass,    // re-inject at once
  Delay,   // re-inject after the engine's delay
  Release, // let go: WinDivertHelperReleasePacket
  Keep,    // never re-inject (left for the close)
};

struct TSeen {
  bool Outbound = false;
  bool IPv6 = false;
  std::uint8_t Protocol = 0;
  std::uint16_t LocalPort = 0; // host order
  std::uint32_t Reference = 0; // Reserved2 as received
  std::uint32_t Length = 0;
  bool Sniffed = false; // a copy of a packet that was not held
};

using TPolicy = std::function<TAction(const TSeen&)>;

// Opens the receiving (priority 0, RECV_ONLY) and the re-injecting (priority -1,
// SEND_ONLY) handles inside namespace ns, as the engine's threads do, and runs a receive
// thread and a re-inject thread.
class TMiniEngine {
public:
  static constexpr const char* BaseFilter = "!loopback && (tcp || udp)";

  // Throws EDivertError when an open fails.
  TMiniEngine(const std::string& ns, TPolicy policy = {}, std::chrono::milliseconds delay = 0ms,
              const std::string& filter = BaseFilter);
  ~TMiniEngine();

  // Shuts the receive side down, re-injects everything but Keep packets, closes both
  // handles (receiving first, as the engine's threads end).
  void Stop();

  // WinDivertHelperDivertProcessesEx through the re-injecting handle: these processes only
  // (in these directions, WINDIVERT_DIVERT_*, the same for each), or (null) everything.
  // False with the layer's error text in error.
  bool Divert(const std::vector<std::uint32_t>* processIds, std::string* error = nullptr,
              std::uint8_t directions = Platform::Divert::WINDIVERT_DIVERT_BOTH);

  std::vector<TSeen> Seen() const;
  std::size_t SeenCount() const;
  bool WaitForSeen(const std::function<bool(const std::vector<TSeen>&)>& condition,
                   std::chrono::milliseconds timeout = 5s) const;
  std::uint64_t SendErrors() const { return FSendErrors; }
  std::uint32_t RecvError() const { return FRecvError; }

private:
  struct TWaiting {
    std::vector<std::uint8_t> Data;
    Platform::Divert::WINDIVERT_ADDRESS Addr{};
    std::chrono::steady_clock::time_point Due;
  };
  void ReceiveLoop();
  void ReinjectLoop();
  void SendBatch(std::vector<TWaiting>& batch);

  TPolicy FPolicy;
  std::chrono::milliseconds FDelay;
  Platform::Divert::HANDLE FRecv = Platform::Divert::INVALID_HANDLE_VALUE;
  Platform::Divert::HANDLE FSend = Platform::Divert::INVALID_HANDLE_VALUE;
  std::thread FReceiver;
  std::thread FReinjector;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<TSeen> FSeen;       // guarded by FLock
  std::deque<TWaiting> FWaiting;  // guarded by FLock
  std::vector<TWaiting> FKept;    // guarded by FLock
  bool FStopping = false;         // guarded by FLock
  bool FStopped = false;
  std::atomic<std::uint64_t> FSendErrors{0};
  std::atomic<std::uint32_t> FRecvError{0};
};

// A UDP socket bound in namespace ns to addr:port (port 0: any); IPv6 when addr has ':'.
class TUdpEnd {
public:
  TUdpEnd(const std::string& ns, const std::string& addr, std::uint16_t port = 0);
  ~TUdpEnd();
  std::uint16_t Port() const { return FPort; }
  void SendTo(const std::string& addr, std::uint16_t port, const std::string& data);
  // The next datagram, or nothing within timeout.
  bool Receive(std::string& data, std::chrono::milliseconds timeout);
  // Answers every datagram with itself, on a thread, until destroyed.
  void StartEcho();

private:
  int FFd = -1;
  bool FIPv6 = false;
  std::uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FEcho;
};

// A TCP exchange: a server in nsServer on server:port-any, a client in nsClient sends up
// bytes and half-closes, the server sends down bytes back and closes. Returns the bytes
// each side received (up at the server, down at the client); -1 on a failure.
struct TTcpResult {
  long long Up = -1;
  long long Down = -1;
};
TTcpResult TcpExchange(const std::string& nsClient, const std::string& nsServer, const std::string& server,
                       std::size_t up, std::size_t down, std::chrono::milliseconds timeout = 20s);

// Runs a command line in ns and returns its standard output.
std::string Capture(const std::string& ns, const std::string& commandLine);

} // namespace QueueTests
