#include "Platform/Linux/Divert/Queue/HeldSet.h"

namespace Platform::Divert::Linux {

void THeldSet::Add(std::uint32_t id, bool held, std::vector<std::uint32_t>& missing,
                   std::vector<std::uint32_t>& expired) {
  if (!FStarted) {
    FStarted = true;
    FBase = FNext = id;
  }
  const std::uint32_t gap = id - FNext;
  if (gap > MaxGap) {
    // Not a loss we can mend one id at a time: begin a fresh window after what is held.
    for (std::uint32_t old : SettleAll()) expired.push_back(old);
    FState.clear();
    FBase = FNext = id;
  } else {
    for (std::uint32_t lost = FNext; lost != id; ++lost) {
      missing.push_back(lost);
      FState.push_back(0);
    }
  }
  FState.push_back(held ? 1 : 0);
  FNext = id + 1;
  if (held) ++FCount;
  while (FState.size() > FMaxWindow) {
    if (FState.front() != 0) {
      expired.push_back(FBase);
      --FCount;
    }
    FState.pop_front();
    ++FBase;
  }
  Trim();
}

bool THeldSet::Held(std::uint32_t id) const {
  const std::uint32_t index = id - FBase;
  return FStarted && index < FState.size() && FState[index] != 0;
}

bool THeldSet::Settle(std::uint32_t id) {
  if (!Held(id)) return false;
  FState[id - FBase] = 0;
  --FCount;
  Trim();
  return true;
}

bool THeldSet::BeforeAllHeld(std::uint32_t id) const {
  if (FCount == 0) return true;
  // FBase is the oldest held id (Trim keeps it so); both are at most a window behind FNext.
  return (FNext - id) > (FNext - FBase);
}

std::vector<std::uint32_t> THeldSet::SettleAll() {
  std::vector<std::uint32_t> result;
  result.reserve(FCount);
  for (std::size_t i = 0; i < FState.size(); ++i)
    if (FState[i] != 0) result.push_back(FBase + static_cast<std::uint32_t>(i));
  FState.clear();
  FBase = FNext;
  FCount = 0;
  return result;
}

void THeldSet::Trim() {
  while (!FState.empty() && FState.front() == 0) {
    FState.pop_front();
    ++FBase;
  }
}

} // namespace Platform::Divert::Linux
