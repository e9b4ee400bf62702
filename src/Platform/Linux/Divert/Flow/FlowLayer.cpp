// Opens a FLOW layer handle: the eBPF source where it loads, else the conntrack source.
// QUILLON_FLOW_SOURCE=bpf or =conntrack in the environment picks one source only (tests
// and comparisons); unset or "auto" tries them in that order.

#include "Platform/Linux/Divert/Flow/BpfFlowSource.h"
#include "Platform/Linux/Divert/Flow/ConntrackFlowSource.h"
#include "Platform/Linux/Divert/Flow/FlowHandle.h"
#include "Platform/Linux/Divert/LinuxLayers.h"

#include <cstdlib>
#include <string_view>

namespace Platform::Divert::Linux {

IDivertHandlePtr OpenFlowHandle(TDivertFilterPtr filter, INT16, UINT64 flags) {
  const char* choice = std::getenv("QUILLON_FLOW_SOURCE");
  const std::string_view source = choice != nullptr ? choice : "";
  if (source != "" && source != "auto" && source != "bpf" && source != "conntrack") {
    SetLastError(ERROR_INVALID_PARAMETER, "QUILLON_FLOW_SOURCE must be bpf, conntrack or auto");
    return nullptr;
  }
  auto handle = std::make_shared<TFlowHandle>(std::move(filter), flags);
  // A handle that never receives needs no source.
  if (flags & WINDIVERT_FLAG_SEND_ONLY) return handle;

  TFlowSourceError bpfError;
  if (source != "conntrack") {
    if (IFlowSourcePtr bpf = OpenBpfFlowSource(*handle, bpfError)) {
      handle->Attach(std::move(bpf));
      return handle;
    }
    if (source == "bpf") {
      SetLastError(bpfError.Code, bpfError.Text);
      return nullptr;
    }
  }
  TFlowSourceError conntrackError;
  if (IFlowSourcePtr conntrack = OpenConntrackFlowSource(*handle, conntrackError)) {
    handle->Attach(std::move(conntrack));
    return handle;
  }
  if (source == "conntrack")
    SetLastError(conntrackError.Code, conntrackError.Text);
  else // BPF's reason first: it is the source that should have worked.
    SetLastError(bpfError.Code, bpfError.Text + "; the conntrack fallback failed too: " + conntrackError.Text);
  return nullptr;
}

} // namespace Platform::Divert::Linux
