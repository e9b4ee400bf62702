// The shaping layer of a build without BPF programs: every packet is held, as no socket can
// be marked from its first packet on.

#include "Platform/Linux/Divert/Queue/HoldMarkProgram.h"

namespace Platform::Divert::Linux {

std::unique_ptr<IHoldMarkProgram> OpenHoldMarkProgram(std::uint32_t, std::uint32_t, std::uint64_t, std::string& error) {
  error = "BPF programs not built: bpftool, clang or /sys/kernel/btf/vmlinux was missing at build time";
  return nullptr;
}

bool CurrentNetnsCookie(std::uint64_t&) { return false; }

} // namespace Platform::Divert::Linux
