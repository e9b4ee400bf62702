/*
 * Sends one event to syslog at a priority taken from its type and copies it to stderr, with a
 * nonzero event id as a hex prefix. The syslog identity is opened once per process, on the first
 * call.
 */
#include "Platform/EventLog.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace Platform {

void WriteEventLog(TEventLogType type, uint32_t eventId, const std::string& text) {
  // A type outside the three cases keeps LOG_ERR.
  int priority = LOG_ERR;
  switch (type) {
  case TEventLogType::Error: priority = LOG_ERR; break;
  case TEventLogType::Warning: priority = LOG_WARNING; break;
  case TEventLogType::Information: priority = LOG_INFO; break;
  }
  // Stays empty when eventId is 0, so no prefix is printed. A nonzero id fills 13 characters plus
  // the terminator, e.g. "[0x0000002A] ".
  char id[20] = "";
  if (eventId != 0) std::snprintf(id, sizeof id, "[0x%08X] ", static_cast<unsigned>(eventId));
  // glibc's syslog serialises writers itself; the identity is set once per process.
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("QLCore", LOG_PID, LOG_DAEMON); });
  syslog(priority, "%s%s", id, text.c_str());
  std::fprintf(stderr, "QLCore: %s%s\n", id, text.c_str());
  // The stderr copy is pushed out at once, not left in the stream's buffer.
  std::fflush(stderr);
}

} // namespace Platform
