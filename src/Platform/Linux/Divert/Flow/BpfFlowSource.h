#pragma once

// The primary flow source: the eBPF programs of FlowEvents.bpf.c attached (through
// bpf_link, so they go when the process goes) to the root of the cgroup v2 hierarchy,
// reporting the flows of the network namespace of the opening thread through a ring
// buffer. Built only when bpftool, clang and the kernel's BTF were there at build time
// (BpfFlowSourceMissing.cpp otherwise).

#include "Platform/Linux/Divert/Flow/FlowHandle.h"

namespace Platform::Divert::Linux {

// Checks the kernel prerequisites, loads and attaches the programs, delivers the flows
// already open (ESTABLISHED, before anything else), then starts the reader thread, which
// inherits the calling thread's network namespace. Returns null and fills error:
// ERROR_ACCESS_DENIED when BPF is not permitted, ERROR_FILE_NOT_FOUND when cgroup v2 or
// the kernel's BTF is missing, ERROR_NOT_SUPPORTED when the programs were not built.
IFlowSourcePtr OpenBpfFlowSource(IFlowSink& sink, TFlowSourceError& error);

} // namespace Platform::Divert::Linux
