#pragma once

// The kernel's socket table through NETLINK_SOCK_DIAG, in the network namespace of the
// thread that created the object: whole dumps of one family and protocol, and exact
// lookups of the socket that owns a tuple. Used from one thread at a time.

#include "Platform/Linux/Divert/Flow/FlowRecord.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Platform::Divert::Linux {

struct TSockDiagEntry {
  TFlowTuple Tuple;         // as the socket holds it (not normalized)
  std::uint8_t State = 0;   // TCP state number (UDP: 1 connected, 7 not)
  std::uint32_t Inode = 0;  // 0: no process holds the socket any more
  std::uint64_t Cookie = 0;
};

// TCP state numbers, as bits for the state masks below.
enum : std::uint32_t {
  kTcpEstablished = 1u << 1,
  kTcpSynSent = 1u << 2,
  kTcpCloseWait = 1u << 8,
  kTcpListen = 1u << 10,
  kAllStates = 0xFFFFFFFFu,
};

class TSockDiag {
public:
  // Throws Common::EOSError when the netlink socket cannot be opened.
  TSockDiag();
  ~TSockDiag();
  TSockDiag(const TSockDiag&) = delete;
  TSockDiag& operator=(const TSockDiag&) = delete;

  // family AF_INET or AF_INET6, protocol IPPROTO_TCP or IPPROTO_UDP; states a mask of
  // 1 << state. Throws Common::EOSError on a netlink failure.
  std::vector<TSockDiagEntry> Dump(int family, std::uint8_t protocol, std::uint32_t states);
  // The socket that owns tuple (exact for TCP; for UDP the socket a datagram from the
  // remote end to the local end would reach, so an unconnected socket too). Nothing when
  // there is none.
  std::optional<TSockDiagEntry> Lookup(const TFlowTuple& tuple);

private:
  // Sends one request and calls handle for every message of the answer; false when the
  // kernel answered with an error (errno set).
  template <class THandler> bool Exchange(const void* request, std::size_t length, THandler&& handle);

  int FSocket = -1;
  std::uint32_t FSequence = 0;
};

} // namespace Platform::Divert::Linux
