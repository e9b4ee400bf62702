#pragma once

#include "Common/Exceptions.h"

#include <cstdint>
#include <string>

namespace Core {

// A request the server answers with an HTTP error status instead of running it. The
// message becomes the Location of a 302, the Basic realm of a 401 and the body text of
// a 403 or 404; with any other code it is kept for the log only.
class ECoreHttpException : public Common::Exception {
public:
  ECoreHttpException(std::int32_t code, const std::string& message) : Exception(message), FCode(code) {}
  std::int32_t Code() const { return FCode; }

private:
  std::int32_t FCode;
};

} // namespace Core
