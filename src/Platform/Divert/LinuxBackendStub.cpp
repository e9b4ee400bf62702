// Stand-in for the real Linux diversion backend (netfilter queue, AF_PACKET, BPF flow
// events), which replaces this file when it arrives. Until then selecting "linux" makes
// every WinDivertOpen fail with a text that says why.

#include "Platform/Divert/DivertBackend.h"

namespace Platform::Divert {

namespace {

class TUnavailableLinuxBackend final : public IDivertBackend {
public:
  std::string Name() const override { return "linux"; }
  IDivertHandlePtr Open(TDivertFilterPtr, WINDIVERT_LAYER, INT16, UINT64) override {
    SetLastError(ERROR_NOT_SUPPORTED,
                 "The linux packet diversion backend is not available yet; start QLCore with the sim backend.");
    return nullptr;
  }
};

} // namespace

IDivertBackendPtr CreateLinuxDivertBackend() { return std::make_shared<TUnavailableLinuxBackend>(); }

} // namespace Platform::Divert
