/*
 * Builds the list of flows open at start. It refreshes the owner map once, then for each family
 * dumps TCP and connected UDP sockets. It skips listeners, sockets without a peer port and sockets
 * no process holds, and normalizes each kept tuple.
 */
#include "Platform/Linux/Divert/Flow/OpenFlows.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <set>
#include <utility>

namespace Platform::Divert::Linux {

std::vector<TOpenFlow> ScanOpenFlows(TSockDiag& diag, TSocketOwners& owners) {
  owners.Refresh();
  std::vector<TOpenFlow> flows;
  for (const int family : {AF_INET, AF_INET6}) {
    std::set<std::uint16_t> listening;
    std::vector<TSockDiagEntry> tcp =
        diag.Dump(family, IPPROTO_TCP, kTcpEstablished | kTcpSynSent | kTcpCloseWait | kTcpListen);
    for (const TSockDiagEntry& entry : tcp)
      if ((1u << entry.State) == kTcpListen) listening.insert(entry.Tuple.LocalPort);
    // For UDP the established bit (state 1) selects connected sockets only.
    std::vector<TSockDiagEntry> udp = diag.Dump(family, IPPROTO_UDP, kTcpEstablished);
    for (auto* entries : {&tcp, &udp}) {
      for (const TSockDiagEntry& entry : *entries) {
        if ((1u << entry.State) == kTcpListen || entry.Tuple.RemotePort == 0) continue;
        const std::uint32_t pid = owners.Find(entry.Inode);
        if (pid == 0) continue;
        TOpenFlow flow;
        flow.Tuple = entry.Tuple;
        flow.Tuple.Normalize();
        flow.ProcessId = pid;
        // UDP has no listener to tell direction by, so it always counts as outbound.
        flow.Outbound = entry.Tuple.Protocol == IPPROTO_UDP || !listening.contains(entry.Tuple.LocalPort);
        flow.Cookie = entry.Cookie;
        flow.Inode = entry.Inode;
        flows.push_back(std::move(flow));
      }
    }
  }
  return flows;
}

} // namespace Platform::Divert::Linux
