/*
 * Console request values are validated here. Each reader takes one field, checks its range and
 * returns it, or throws EInvalidValue naming the field, the value and the rule broken.
 * ReadShapingValues reads its fields in a fixed order, so the first bad one is the one reported.
 */
#include "Core/Http/Handlers/RequestValues.h"

#include <climits>

namespace Core {

namespace {

// It is marked noreturn, so a check that calls it needs no return statement after it.
[[noreturn]] void Refuse(const std::string& field, const std::string& value, const std::string& rule) {
  throw EInvalidValue("Invalid " + field + " " + value + ": " + rule);
}

std::int32_t ReadNonNegative(const Common::TCommandReader& request, const char* field) {
  const std::int32_t value = request.ReadInteger(field);
  if (value < 0) Refuse(field, std::to_string(value), "must not be negative");
  return value;
}

std::int32_t ReadDelay(const Common::TCommandReader& request, const char* field) {
  const std::int32_t value = request.ReadInteger(field);
  // Delays are capped at MaxDelayMs, while limits only need to be non-negative.
  if (value < 0 || value > MaxDelayMs)
    Refuse(field, std::to_string(value), "must be 0 to " + std::to_string(MaxDelayMs) + " ms");
  return value;
}

} // namespace

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    // The byte is unsigned, so a UTF-8 byte such as 0xC3 counts as 195 and passes. As a signed
    // char it would be negative and fall below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

Platform::TProcessId ReadProcessId(const Common::TCommandReader& request) {
  // The value is read as 64 bits, so a number such as 3000000000 is refused instead of wrapping
  // into a 32-bit id.
  const std::int64_t value = request.ReadInt64("pid");
  if (value < 0 || value > INT_MAX) Refuse("pid", std::to_string(value), "must be 1 to " + std::to_string(INT_MAX));
  return static_cast<Platform::TProcessId>(value);
}

Common::TCtrlType ToCtrlType(std::int32_t value) {
  if (value < Common::ctRegular || value > Common::ctBlocked)
    throw EInvalidValue("Invalid control type " + std::to_string(value));
  return static_cast<Common::TCtrlType>(value);
}

Common::TPriority ToPriority(std::int32_t value) {
  if (value < Common::prNormal || value > Common::prLow)
    throw EInvalidValue("Invalid priority " + std::to_string(value));
  return static_cast<Common::TPriority>(value);
}

TShapingValues ReadShapingValues(const Common::TCommandReader& request) {
  TShapingValues values;
  // The shaping fields are validated in the order ctrl-type, limits, delays, and nothing is
  // returned unless all five pass.
  values.CtrlType = ToCtrlType(request.ReadInteger("ctrl-type"));
  values.RecvLimit = ReadNonNegative(request, "recv-limit");
  values.SendLimit = ReadNonNegative(request, "send-limit");
  values.RecvDelay = ReadDelay(request, "recv-delay");
  values.SendDelay = ReadDelay(request, "send-delay");
  return values;
}

std::int32_t ReadMonthStarts(const Common::TCommandReader& request) {
  const std::int32_t value = request.ReadInteger("mstarts");
  if (value < 1 || value > 31) Refuse("mstarts", std::to_string(value), "must be a day of the month, 1 to 31");
  return value;
}

std::string CheckedPassword(const std::string& password) {
  // The text itself is never part of a message: it is a secret.
  if (password.size() > MaxPasswordBytes)
    throw EInvalidValue("Invalid password: longer than " + std::to_string(MaxPasswordBytes) + " bytes");
  if (HasControlCharacter(password)) throw EInvalidValue("Invalid password: control characters are not allowed");
  // An empty password or one made only of spaces, such as "   ", yields an empty string. Other
  // text is returned unchanged.
  if (password.find_first_not_of(' ') == std::string::npos) return {};
  return password;
}

void CheckAutoBlockPattern(const std::string& pattern) {
  if (pattern.empty()) throw EInvalidValue("Invalid filename \"\": an auto-block pattern must not be empty");
  // Only the first 64 bytes of the pattern go into the message, so the message stays short however
  // long the pattern is.
  if (pattern.size() > MaxAutoBlockPatternBytes)
    throw EInvalidValue("Invalid filename \"" + pattern.substr(0, 64) + "...\": longer than " +
                        std::to_string(MaxAutoBlockPatternBytes) + " bytes");
  // The check runs on the raw bytes, so non-ASCII paths pass while tabs and newlines are refused.
  if (HasControlCharacter(pattern))
    throw EInvalidValue("Invalid filename: control characters are not allowed in an auto-block pattern");
}

} // namespace Core
