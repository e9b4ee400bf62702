// The flow layer of a build without its BPF programs (bpftool, clang or the kernel's BTF
// were missing when it was configured): only the conntrack source is there.

#include "Platform/Linux/Divert/Flow/BpfFlowSource.h"

namespace Platform::Divert::Linux {

IFlowSourcePtr OpenBpfFlowSource(IFlowSink&, TFlowSourceError& error, const TBpfFlowOptions&) {
  error = {ERROR_NOT_SUPPORTED, "BPF flow events not built: bpftool, clang or /sys/kernel/btf/vmlinux was missing at build time"};
  return nullptr;
}

} // namespace Platform::Divert::Linux
