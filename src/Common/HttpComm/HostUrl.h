#pragma once

// Where the console's client posts its commands, worked out from the host text the user
// typed ("server", "192.168.1.5", "fe80::1", "server:8080", "[fe80::1]:8080").

#include <cstdint>
#include <string>

namespace Common {

struct THostUrl {
  std::string Url;   // "http://server:8702", "http://[fe80::1]:8702"
  std::string Host;  // what to resolve or connect to, without brackets: "fe80::1"
  std::uint16_t Port = 0;
};

// A host text that the IPv6 parser accepts is put in brackets. When the text after the
// last ":" is then a decimal number from 0 to 65535, the text carries its own port and is
// used unchanged; otherwise ":" and defaultPort are appended. Host and Port are read back
// from the result: a bracketed head is the host, else everything before the last ":".
THostUrl MakeHostUrl(const std::string& hostText, std::uint16_t defaultPort);

} // namespace Common
