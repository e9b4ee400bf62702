#pragma once

// The one exception hierarchy of Quillon. Every failure is an exception carrying its
// message text: what failed, on what, and the system's reason. The texts are shown to
// users, stored in the event log and sent to the console, so they are kept exact.

#include <stdexcept>
#include <string>

namespace Common {

// Base of every Quillon exception.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  const std::string Message() const { return what(); }
};

// A broken internal invariant. The message names the unit that checked it.
class EAssertionFailed : public Exception {
public:
  EAssertionFailed(const std::string& unitName, const std::string& condition)
      : Exception("Assertion failure in " + unitName + ": " + condition), FUnitName(unitName) {}
  const std::string& UnitName() const { return FUnitName; }

private:
  std::string FUnitName;
};

// Container misuse: "Duplicates not allowed", "Argument out of range".
class EListError : public Exception {
public:
  using Exception::Exception;
};

// A text that cannot be converted (addresses, numbers, dates).
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// A failed operating-system call; the message holds the call and strerror's reason.
class EOSError : public Exception {
public:
  EOSError(const std::string& what, int errorCode);
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

// Ends an operation without a message (a wait that ran out, for instance).
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
};

// Throws EOSError for the current errno.
[[noreturn]] void RaiseLastOSError(const std::string& what);

} // namespace Common

// Checks an invariant; a failure is an exception like any other, naming the unit.
#define QL_ASSERT(unitName, condition)                                   \
  do {                                                                   \
    if (!(condition)) throw ::Common::EAssertionFailed(unitName, #condition); \
  } while (false)
