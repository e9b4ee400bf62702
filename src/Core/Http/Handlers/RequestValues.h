#pragma once

// Reading and checking the values of a command request. Every check runs before a
// handler changes anything, and a refused value fails the command with a message that
// names the field and the value (never a password's text).

#include "Common/Exceptions.h"
#include "Common/Shaping.h"
#include "Common/Streaming/CommandReader.h"
#include "Platform/Processes.h"

#include <cstdint>
#include <string>

namespace Core {

// A command refused for one of its values; the reply carries the message.
class EInvalidValue : public Common::Exception {
public:
  using Exception::Exception;
};

// Delays are held in the packet queues; a minute is the longest the console offers.
inline constexpr std::int32_t MaxDelayMs = 60'000;
inline constexpr std::size_t MaxPasswordBytes = 1'024;
inline constexpr std::size_t MaxAutoBlockPatternBytes = 4'096;

// "pid", read wide: anything outside 0..INT_MAX is refused rather than cut to 32 bits.
// 0 (also a missing pid) names no process.
Platform::TProcessId ReadProcessId(const Common::TCommandReader& request);

// The five shaping values of a limit request, all checked.
struct TShapingValues {
  Common::TCtrlType CtrlType = Common::ctRegular;
  std::int32_t RecvLimit = 0, SendLimit = 0, RecvDelay = 0, SendDelay = 0;
};
TShapingValues ReadShapingValues(const Common::TCommandReader& request);

Common::TCtrlType ToCtrlType(std::int32_t value);
Common::TPriority ToPriority(std::int32_t value);

// "mstarts": a day of the month, 1 to 31.
std::int32_t ReadMonthStarts(const Common::TCommandReader& request);

// The password as it is to be stored before hashing: a text of blanks only is the empty
// password; longer than MaxPasswordBytes, or holding a control character, is refused.
std::string CheckedPassword(const std::string& password);

// An auto-block pattern to add: not empty, at most MaxAutoBlockPatternBytes, no control
// characters.
void CheckAutoBlockPattern(const std::string& pattern);

// True when text holds a byte below 0x20 or DEL.
bool HasControlCharacter(const std::string& text);

} // namespace Core
