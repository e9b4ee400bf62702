#pragma once

// The flow source where BPF cannot be loaded: connection tracking's NEW and DESTROY
// events of the network namespace of the opening thread, each new flow's socket found by
// an exact sock_diag look-up and its process through a socket-inode map from /proc.
// Connection tracking keeps closed TCP connections for minutes, so a flow also ends when
// its socket is gone from the socket table (checked twice a second).
//
// Connection tracking is idle in a namespace until a rule uses it: the source adds one
// rule per family that only matches ("-m conntrack --ctstate NEW", no target, comment
// "quillon-flow") to the mangle table's OUTPUT chain and removes it when it stops.
//
// Less exact than BPF: a process that exits within a few milliseconds of its first
// packet may be gone before its socket is looked up, and its flow then has no process.

#include "Platform/Linux/Divert/Flow/FlowHandle.h"

namespace Platform::Divert::Linux {

// Delivers the flows already open first, then starts the reader thread. Returns null and
// fills error when conntrack events are not available or not permitted.
IFlowSourcePtr OpenConntrackFlowSource(IFlowSink& sink, TFlowSourceError& error);

} // namespace Platform::Divert::Linux
