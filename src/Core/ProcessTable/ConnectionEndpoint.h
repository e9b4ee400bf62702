#pragma once

// One end of a connection: its address and port, set once when the connection is
// registered, and the texts the console shows for it (host name, port name, country).
//
// The texts are placeholders until host-name resolution and geolocation are wired in:
// HostName is the address text, PortName the port number, Location "XX". SetHostName is
// the hook through which sniffed or resolved names arrive. The texts are guarded by the
// endpoint's own FCriticalSection, because name queries will complete on threads that do
// not hold the process table's lock; address and port are guarded by the table's lock
// like the rest of the connection.

#include "Common/IPUtil.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace Core {

class TConnectionEndpoint {
public:
  static constexpr const char* UnknownLocation = "XX";

  TConnectionEndpoint() = default;
  TConnectionEndpoint(const Common::TIPAddr& Addr, std::uint16_t Port);
  TConnectionEndpoint(const TConnectionEndpoint&) = delete;
  TConnectionEndpoint& operator=(const TConnectionEndpoint&) = delete;

  const Common::TIPAddr& Addr() const { return FAddr; }
  // Only while the address is still empty (unspecified); a second assignment is an
  // assertion failure naming Core.ProcessTable.
  void SetAddr(const Common::TIPAddr& Value);

  // Host order.
  std::uint16_t Port() const { return FPort; }
  // Only while the port is still 0; a second assignment is an assertion failure naming
  // Core.ProcessTable.
  void SetPort(std::uint16_t Value);

  // Any thread. The name of the host: the last name set through SetHostName, else the
  // address text.
  std::string HostName();
  void SetHostName(const std::string& Value);
  // Any thread. The service name of the port; for now its number as text.
  std::string PortName();
  // Any thread. Two-letter country code; "XX" while unknown.
  std::string Location();
  void SetLocation(const std::string& Value);

private:
  Common::TIPAddr FAddr;  // guarded by the process table's lock
  std::uint16_t FPort = 0; // host order; guarded by the process table's lock
  std::mutex FCriticalSection;
  std::string FLocation;  // guarded by FCriticalSection; empty: not looked up yet
  std::string FPortName;  // guarded by FCriticalSection; empty: not built yet
  std::string FHostName;  // guarded by FCriticalSection; empty: not known yet
};

} // namespace Core
