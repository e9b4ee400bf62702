/*
 * Builds EOSError's message from the caller's text, strerror's reason and the code;
 * RaiseLastOSError throws one for errno.
 */
#include "Common/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace Common {

EOSError::EOSError(const std::string& what, int errorCode)
    : Exception(what + ": " + std::strerror(errorCode) + " (" + std::to_string(errorCode) + ")"),
      FErrorCode(errorCode) {}

void RaiseLastOSError(const std::string& what) { throw EOSError(what, errno); }

} // namespace Common
