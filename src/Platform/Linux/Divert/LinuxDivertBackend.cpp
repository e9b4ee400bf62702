// The real Linux backend: routes each open to the handle kind that serves the layer and
// mode (see LinuxLayers.h).

#include "Platform/Linux/Divert/LinuxLayers.h"

namespace Platform::Divert {

namespace {

class TLinuxDivertBackend final : public IDivertBackend {
public:
  std::string Name() const override { return "linux"; }

  IDivertHandlePtr Open(TDivertFilterPtr filter, WINDIVERT_LAYER layer, INT16 priority, UINT64 flags) override {
    switch (layer) {
    case WINDIVERT_LAYER_FLOW:
      return Linux::OpenFlowHandle(std::move(filter), priority, flags);
    case WINDIVERT_LAYER_NETWORK:
      if ((flags & WINDIVERT_FLAG_SNIFF) != 0) return Linux::OpenSniffHandle(std::move(filter), priority, flags);
      return Linux::OpenQueueHandle(std::move(filter), priority, flags);
    default:
      SetLastError(ERROR_NOT_SUPPORTED, "The linux backend offers the NETWORK and FLOW layers only.");
      return nullptr;
    }
  }

  void ReleasePacket(const WINDIVERT_ADDRESS& addr) override { Linux::ReleaseQueuedPacket(addr); }
};

} // namespace

IDivertBackendPtr CreateLinuxDivertBackend() { return std::make_shared<TLinuxDivertBackend>(); }

} // namespace Platform::Divert
