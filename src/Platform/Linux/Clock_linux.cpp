#include "Platform/Clock.h"

#include <ctime>

namespace Platform {

std::uint64_t GetTickCount64() {
  timespec ts{};
  // CLOCK_MONOTONIC cannot fail with a valid pointer.
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint32_t TimeGetTime() { return static_cast<std::uint32_t>(GetTickCount64()); }

} // namespace Platform
