#pragma once

// One end of a connection: its address and port, set once when the connection is
// registered, and the texts the console shows for it (host name, port name, country),
// each filled the first time it is asked for and cached.
//
// Host name: the address text until a name arrives, either sniffed from the connection's
// first bytes or answered by a reverse query that the first HostName call starts for a
// public address (through DnsResolver). Port name: the services database's name for the
// port, else its number. Location: the country code from GeoLocator, "XX" when unknown.
//
// Threads: address and port are guarded by the process table's lock like the rest of the
// connection (written once, before the connection is published). The texts and the
// pending query are guarded by FCriticalSection, because the query completes on the
// resolver's thread. Destroying the endpoint cancels a pending query and waits for a
// completion that is running, so no completion ever sees a freed endpoint.

#include "Common/IPUtil.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Core {

class TDnsQuery;

class TConnectionEndpoint {
public:
  static constexpr const char* UnknownLocation = "XX";

  TConnectionEndpoint() = default;
  TConnectionEndpoint(const Common::TIPAddr& Addr, std::uint16_t Port);
  ~TConnectionEndpoint();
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

  // Any thread. The host text: the latest name set, else the address text. The first
  // call starts the reverse query for a public address when a resolver is running.
  std::string HostName();
  // Any thread. Stores a name (sniffed or resolved); an internationalised name in its
  // ASCII ("xn--") form is converted to Unicode (UTF-8), a name that does not convert is
  // kept as given. A later call replaces an earlier name.
  void SetHostName(const std::string& Value);
  // Any thread. The services database's name of the port (any protocol), else the port
  // number in decimal.
  std::string PortName();
  // Two-letter country code, never empty: "XX" for a non-public address, without a
  // country database or when the database has no country for the address. Raises
  // Cross::EMMDBError when the address's record is damaged (nothing is cached then).
  std::string Location();
  // "host: port", the host and port texts above.
  std::string ToString();

  // Any thread: a reverse query was started and has neither answered nor been cancelled.
  bool QueryPending();

private:
  void StartReverseQuery();

  Common::TIPAddr FAddr;  // guarded by the process table's lock
  std::uint16_t FPort = 0; // host order; guarded by the process table's lock
  std::mutex FCriticalSection;
  std::string FLocation;  // guarded by FCriticalSection; empty: not looked up yet
  std::string FPortName;  // guarded by FCriticalSection; empty: not built yet
  std::string FHostName;  // guarded by FCriticalSection; empty: not asked for yet
  // Guarded by FCriticalSection: the pending reverse query, empty when none is pending.
  // The resolver holds the other reference; the completion captures this endpoint, which
  // is safe because the destructor cancels (and so waits for) it first.
  std::shared_ptr<TDnsQuery> FQueryResults;
};

} // namespace Core
