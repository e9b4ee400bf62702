#pragma once

// Millisecond clocks of the monotonic system clock (unaffected by changes of the wall
// clock). Both read the same source, so TimeGetTime() == (uint32_t)GetTickCount64().

#include <cstdint>

namespace Platform {

// Milliseconds, wrapping every 2^32 ms (about 49.7 days): compare two readings only by
// their unsigned 32-bit difference.
std::uint32_t TimeGetTime();

// Milliseconds; does not wrap.
std::uint64_t GetTickCount64();

} // namespace Platform
