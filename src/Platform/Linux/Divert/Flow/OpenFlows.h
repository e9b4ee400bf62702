#pragma once

// The flows already open when a handle starts: TCP connections (established, being set
// up or half closed) and connected UDP sockets of the current network namespace, with
// the process holding each. A TCP connection whose local port has a listening socket
// counts as inbound.

#include "Platform/Linux/Divert/Flow/FlowRecord.h"
#include "Platform/Linux/Divert/Flow/SockDiag.h"
#include "Platform/Linux/Divert/Flow/SocketOwners.h"

#include <cstdint>
#include <vector>

namespace Platform::Divert::Linux {

struct TOpenFlow {
  TFlowTuple Tuple; // normalized
  std::uint32_t ProcessId = 0;
  bool Outbound = true;
  std::uint64_t Cookie = 0;
  std::uint32_t Inode = 0;
};

// Refreshes owners first. Sockets no process holds are left out. Throws Common::EOSError
// when sock_diag fails.
std::vector<TOpenFlow> ScanOpenFlows(TSockDiag& diag, TSocketOwners& owners);

} // namespace Platform::Divert::Linux
