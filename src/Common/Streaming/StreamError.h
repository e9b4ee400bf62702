#pragma once

#include "Common/Exceptions.h"

namespace Common {

// A structural failure of reading or writing a command document: an empty body, a
// document that does not parse, a wrong document element, a missing container, an
// unbalanced cursor stack. Value conversions fail with EConvertError instead.
class EStreamError : public Exception {
public:
  using Exception::Exception;
};

} // namespace Common
