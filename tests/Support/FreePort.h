#pragma once

// A loopback port for a service a test starts.

#include <cstdint>

namespace TestSupport {

// A port nobody listens on right now, TCP and UDP (the command server takes both).
std::uint16_t FreePort();

} // namespace TestSupport
