#pragma once

// The failure of the country-database reader (unit General.MaxMind). Texts:
//   "Cannot find metadata", "Unknown database version", "Unknown data type <n>",
//   "Invalid address format", "Cannot lookup IPv6 in IPv4 database",
//   and "Corrupt database: <what>" for damage found while reading the file.

#include "Common/Exceptions.h"

namespace Cross {

class EMMDBError : public Common::Exception {
public:
  using Common::Exception::Exception;
};

} // namespace Cross
