#pragma once

// The three kinds of handle the Linux backend opens, one per way the engine uses the
// diversion layer:
//   FLOW layer                -> flow events with the owning process (eBPF, or conntrack
//                                with sock_diag and /proc where BPF cannot load)  Flow/
//   NETWORK layer, SNIFF      -> copies of the packets from an AF_PACKET ring      Sniff/
//   NETWORK layer, no SNIFF   -> packets held in the kernel by NFQUEUE until the
//                                engine re-injects (accept) or releases (drop) them, all
//                                of them or those of chosen processes (the others are
//                                copied through NFLOG)                            Queue/
// Each function checks its own kernel prerequisites and, when one is missing, returns
// null after SetLastError with a text naming it. The filter is already parsed for the
// layer; priority and flags are valid.

#include "Platform/Divert/DivertBackend.h"

namespace Platform::Divert::Linux {

IDivertHandlePtr OpenFlowHandle(TDivertFilterPtr filter, INT16 priority, UINT64 flags);
IDivertHandlePtr OpenSniffHandle(TDivertFilterPtr filter, INT16 priority, UINT64 flags);
IDivertHandlePtr OpenQueueHandle(TDivertFilterPtr filter, INT16 priority, UINT64 flags);

// The engine let go of a packet a queue handle delivered without re-injecting it: give the
// kernel its drop verdict. Ignores records that hold no reference or one already settled.
void ReleaseQueuedPacket(const WINDIVERT_ADDRESS& addr);

} // namespace Platform::Divert::Linux
