#pragma once

// The primary flow source: the eBPF programs of FlowEvents.bpf.c attached (through
// bpf_link, so they go when the process goes) to the root of the cgroup v2 hierarchy,
// reporting the flows of the network namespace of the opening thread through a ring
// buffer. Built only when bpftool, clang and the kernel's BTF were there at build time
// (BpfFlowSourceMissing.cpp otherwise).

#include "Platform/Linux/Divert/Flow/FlowHandle.h"

#include <cstdint>

namespace Platform::Divert::Linux {

struct TBpfFlowOptions {
  // The programs wake the reader at most once per this interval (ns), or when 64 events
  // wait unread; the reader's own poll (5 ms after each event) finds the others. Below
  // 5 ms a quiet reader waits for a wake-up, above it it polls every 5 ms. Tests raise it
  // to check that the poll alone delivers every event.
  std::uint64_t WakeupIntervalNs = 500'000;
};

// Checks the kernel prerequisites, loads and attaches the programs, delivers the flows
// already open (ESTABLISHED, before anything else), then starts the reader thread, which
// inherits the calling thread's network namespace. Returns null and fills error:
// ERROR_ACCESS_DENIED when BPF is not permitted, ERROR_FILE_NOT_FOUND when cgroup v2 or
// the kernel's BTF is missing, ERROR_NOT_SUPPORTED when the programs were not built.
IFlowSourcePtr OpenBpfFlowSource(IFlowSink& sink, TFlowSourceError& error, const TBpfFlowOptions& options = {});

} // namespace Platform::Divert::Linux
