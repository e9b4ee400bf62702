/*
 * Works out the URL, host and port the HTTP client connects to from the user's host text, adding
 * the default port when the text carries none.
 */
#include "Common/HttpComm/HostUrl.h"

#include "Common/IPUtil.h"

namespace Common {

namespace {

// Digits only, value 0 to 65535 (leading zeros allowed).
bool ParsePort(const std::string& text, std::uint16_t& port) {
  // At most five digits keep the value below 100000, so the sum cannot overflow before the range
  // check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

} // namespace

THostUrl MakeHostUrl(const std::string& hostText, std::uint16_t defaultPort) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on literal + string here.
  std::string hostPort;
  // Bracketing first stops the last group of "fe80::1" from being read as port 1. "[fe80::1]" ends
  // in "1]", which is no port, so ":8702" is appended.
  if (IsValidIPv6(hostText)) {
    hostPort.append(1, '[').append(hostText).append(1, ']');
  } else {
    hostPort = hostText;
  }
  std::uint16_t port = 0;
  const auto colon = hostPort.rfind(':');
  if (colon == std::string::npos || !ParsePort(hostPort.substr(colon + 1), port)) {
    hostPort.append(1, ':').append(std::to_string(defaultPort));
    port = defaultPort;
  }

  THostUrl result;
  result.Url.append("http://").append(hostPort);
  result.Port = port;
  const auto last = hostPort.rfind(':');
  if (!hostPort.empty() && hostPort.front() == '[' && hostPort.find(']') != std::string::npos &&
      hostPort.find(']') < last)
    result.Host = hostPort.substr(1, hostPort.find(']') - 1);
  else
    result.Host = hostPort.substr(0, last);
  return result;
}

} // namespace Common
