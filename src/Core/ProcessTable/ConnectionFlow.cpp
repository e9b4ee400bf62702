/*
 * Keeps a running byte total for one direction and, once per rotation, turns it into per-second
 * deltas for two histories. Each TFlowableItem owns one counter for receive and one for send.
 */
#include "Core/ProcessTable/ConnectionFlow.h"

#include <limits>

namespace Core {

TConnectionFlow::TConnectionFlow()
    : FSmallFlow(Common::TFlowInfo::CreateSmall()), FLargeFlow(Common::TFlowInfo::CreateLarge()) {}

void TConnectionFlow::RotateFlow() {
  if (FSampleCount > 0) {
    // For example, a total of 5,000 at the previous rotation and 6,500 now pushes 1,500 into both
    // histories.
    const std::uint64_t delta = FByteCount - FLastSample;
    FSmallFlow.MoveThenSet(delta);
    FLargeFlow.MoveThenSet(delta);
  }
  FLastSample = FByteCount;
  // Only "above 0" matters; saturate rather than overflow.
  if (FSampleCount < std::numeric_limits<std::int32_t>::max()) ++FSampleCount;
}

TFlowableItem::TFlowableItem()
    : FRecvFlow(std::make_unique<TConnectionFlow>()), FSendFlow(std::make_unique<TConnectionFlow>()) {}

TFlowableItem::~TFlowableItem() = default;

} // namespace Core
