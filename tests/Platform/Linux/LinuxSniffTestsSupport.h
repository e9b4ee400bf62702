#pragma once

// Helpers of the sniff-mode capture tests: traffic generators that run their ends in the
// two namespaces of a TNetNamespacePair, the kernel's own byte counters for comparison,
// and a capture that collects what a sniff handle delivers, walked the way the engine's
// receive thread walks a batch.

#include "Platform/Divert/Divert.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace SniffTests {

// One packet as the engine sees it in a batch.
struct TSeenPacket {
  bool Outbound = false;
  bool IPv6 = false;
  std::uint8_t Protocol = 0;
  std::string Src, Dst; // address text
  std::uint16_t SrcPort = 0, DstPort = 0;
  std::uint32_t Length = 0; // what the engine counts: the packet's length
  std::uint32_t Extent = 0; // bytes the copy takes in the batch
  std::uint32_t IfIdx = 0;
  std::vector<std::uint8_t> Payload; // transport payload of outbound TCP to 80/443, as delivered
  Platform::Divert::WINDIVERT_ADDRESS Addr{};
};

// A sniff handle read on its own thread until it is shut down.
class TCapture {
public:
  // Opens the handle in the calling thread's namespace (the caller holds a
  // TNetNamespaceScope); throws EDivertError when the open fails.
  // extraFlags: added to SNIFF + RECV_ONLY (WINDIVERT_FLAG_HEADERS).
  explicit TCapture(const std::string& filter, unsigned maxRecords = 254, unsigned bufferSize = 381'000,
                    Platform::Divert::UINT64 extraFlags = 0);
  ~TCapture();

  // Starts the reading thread.
  void Start();
  // Shuts the handle down, lets the thread drain it and joins it.
  void Finish();

  const std::vector<TSeenPacket>& Packets() const { return FPackets; }
  const std::vector<unsigned>& BatchSizes() const { return FBatchSizes; }
  std::uint32_t LastError() const { return FLastError; } // what ended the reading loop
  bool WalkFailed() const { return FWalkFailed; }        // a batch the parser could not split
  Platform::Divert::HANDLE Handle() const { return FHandle; }

  // Sums of Length over the packets for which pick returns true.
  template <class TPick> std::uint64_t Bytes(TPick pick) const {
    std::uint64_t total = 0;
    for (const TSeenPacket& p : FPackets)
      if (pick(p)) total += p.Length;
    return total;
  }

private:
  void Run();

  Platform::Divert::HANDLE FHandle = Platform::Divert::INVALID_HANDLE_VALUE;
  unsigned FMaxRecords;
  unsigned FBufferSize;
  std::thread FThread;
  // Written by the reading thread, read after Finish joined it.
  std::vector<TSeenPacket> FPackets;
  std::vector<unsigned> FBatchSizes;
  std::uint32_t FLastError = 0;
  bool FWalkFailed = false;
};

// Splits a received batch as the engine does and appends its packets.
bool WalkBatch(const std::uint8_t* buffer, unsigned recvLen, const Platform::Divert::WINDIVERT_ADDRESS* addrs,
               unsigned records, std::vector<TSeenPacket>& out);

// TCP: a client in nsClient connects to server:port (a server in nsServer), sends up bytes,
// half-closes, and reads down bytes the server sends back until end of stream. The first
// bytes sent are firstBytes (when given), the rest a counting pattern. pacing (bytes per
// second, 0 for none) limits both senders (SO_MAX_PACING_RATE). Returns the bytes
// each side received, as a check that the exchange really happened.
struct TTcpResult {
  std::uint64_t ServerReceived = 0;
  std::uint64_t ClientReceived = 0;
};
TTcpResult TcpExchange(const std::string& nsClient, const std::string& nsServer, const std::string& server,
                       std::uint16_t port, std::uint64_t up, std::uint64_t down,
                       const std::vector<std::uint8_t>& firstBytes = {}, std::uint64_t pacing = 0);

// UDP ping-pong: count datagrams of size payload bytes from nsClient to server:port, each
// echoed by a server in nsServer before the next goes. Returns how many echoes came back.
unsigned UdpPingPong(const std::string& nsClient, const std::string& nsServer, const std::string& server,
                     std::uint16_t port, unsigned count, unsigned size);

// Sends count datagrams of size bytes from the calling thread's namespace to to:port
// without waiting for anything (nobody needs to listen).
void UdpBurst(const std::string& to, std::uint16_t port, unsigned count, unsigned size);

// Kernel byte counters of the IP packets crossing the test's veth in namespace ns, per
// direction and protocol (iptables / ip6tables rules without a target; the counters count
// the IP length, as the engine does).
class TKernelCounters {
public:
  explicit TKernelCounters(const std::string& ns); // installs the counting rules
  struct TTotals {
    std::uint64_t OutBytes = 0, InBytes = 0, OutPackets = 0, InPackets = 0;
  };
  // protocol "tcp" or "udp"
  TTotals Read(bool ipv6, const std::string& protocol) const;

private:
  std::string FNs;
};

// A TLS 1.2-style ClientHello record naming serverName, padded with a padding extension
// in front of the server-name extension to about totalSize bytes, so that the name lies
// near its end.
std::vector<std::uint8_t> FakeClientHello(const std::string& serverName, std::size_t totalSize);

} // namespace SniffTests
