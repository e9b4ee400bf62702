#pragma once

// The system event log of the service: start-up and shut-down failures that cannot go
// to the service's own database. On Linux: syslog (daemon facility) and standard error.

#include <cstdint>
#include <string>

namespace Platform {

enum class TEventLogType { Error, Warning, Information };

// Event ids of the two messages the service writes.
constexpr uint32_t EVENT_STARTUP_ERROR = 0xC0000001;
constexpr uint32_t EVENT_SHUTDOWN_ERROR = 0xC0000002;

// Writes one entry. A non-zero event id prefixes the text ("[0xC0000001] ...") so the id
// survives in the plain-text logs. Thread-safe; never throws.
void WriteEventLog(TEventLogType type, uint32_t eventId, const std::string& text);

} // namespace Platform
