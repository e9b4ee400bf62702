#pragma once

// A tiny DNS server for the resolver tests: UDP on 127.0.0.1 at a free port, answering
// PTR questions from a table. Names are matched without regard to case, as DNS does; the
// names exactly as asked are recorded so tests can check how they were spelt. An entry
// may delay its answer, answer with no records, or never answer. Unknown names get
// NXDOMAIN. One thread; answers due later wait in a list, so one slow entry does not hold
// up the others.

#include "Core/Dns/AresResolver.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DnsTest {

struct TPtrEntry {
  std::vector<std::string> Names;        // PTR records in answer order; empty: NOERROR, no data
  std::chrono::milliseconds Delay{0};    // before the answer is sent
  bool Silent = false;                   // never answer
  std::vector<std::string> LeadingCnames; // non-PTR records placed before the PTR records
};

// An entry answering with these PTR names (none: NOERROR without records).
inline TPtrEntry Ptr(std::vector<std::string> names, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  TPtrEntry entry;
  entry.Names = std::move(names);
  entry.Delay = delay;
  return entry;
}
// An entry that is never answered.
inline TPtrEntry Silent() {
  TPtrEntry entry;
  entry.Silent = true;
  return entry;
}

class TTestDnsServer {
public:
  TTestDnsServer();
  ~TTestDnsServer();
  TTestDnsServer(const TTestDnsServer&) = delete;
  TTestDnsServer& operator=(const TTestDnsServer&) = delete;

  // Keyed by the query name (any case, no trailing dot).
  void Add(const std::string& Name, const TPtrEntry& Entry);
  std::uint16_t Port() const { return FPort; }
  // "127.0.0.1:port", for TAresOptions::Servers.
  std::string ServerCsv() const;
  // Resolver options that ask only this server, once, with the given time-out.
  Core::TAresOptions ResolverOptions(int timeoutMs = 2000) const {
    Core::TAresOptions options;
    options.Servers = ServerCsv();
    options.TimeoutMs = timeoutMs;
    options.Tries = 1;
    return options;
  }
  // Every question name received so far, as spelt in the query.
  std::vector<std::string> Asked();

private:
  struct TDue {
    std::chrono::steady_clock::time_point When;
    std::vector<std::uint8_t> Reply;
    std::vector<std::uint8_t> Peer; // sockaddr_in bytes
  };
  void Execute();
  std::vector<std::uint8_t> Answer(const std::uint8_t* query, std::size_t len, std::chrono::milliseconds& delay,
                                   bool& silent);

  int FSocket = -1;
  int FStopPipe[2] = {-1, -1};
  std::uint16_t FPort = 0;
  std::mutex FLock;
  std::map<std::string, TPtrEntry> FTable; // guarded by FLock; lower-case keys
  std::vector<std::string> FAsked;         // guarded by FLock
  std::vector<TDue> FDue;                  // server thread only
  std::thread FThread;
};

} // namespace DnsTest
