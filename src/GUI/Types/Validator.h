#pragma once

#include <QString>

namespace GUI {

// Checks of texts the user types as a host.
class TValidator {
public:
  // Not empty; first and last character an ASCII letter or digit; every character an
  // ASCII letter, an ASCII digit, "-" or ".".
  static bool IsValidHostName(const QString& Text);
  // The address parsers the whole system uses.
  static bool IsValidIPv4Addr(const QString& Text);
  static bool IsValidIPv6Addr(const QString& Text);
};

}  // namespace GUI
