#pragma once

// The service's reverse resolver: c-ares driven by one thread of its own. Other threads
// only queue requests and wake the thread through an eventfd; the c-ares channel, its
// sockets and every callback belong to the resolver thread alone.

#include "Core/Dns/NameResolver.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Core {

struct TAresOptions {
  // "host:port" servers as c-ares reads them ("127.0.0.1:5353,[::1]:53"); empty: the
  // system's /etc/resolv.conf.
  std::string Servers;
  int TimeoutMs = 3000;        // per try
  int Tries = 2;
  std::size_t MaxInFlight = 64; // queries handed to c-ares at once; the rest wait queued
};

class TAresResolver final : public TNameResolver {
public:
  // Raises Common::Exception when c-ares cannot be set up or the servers are unreadable.
  explicit TAresResolver(const TAresOptions& Options = {});
  // Stops the thread; queries still queued or in flight complete without a name.
  ~TAresResolver() override;

  std::shared_ptr<TDnsQuery> QueryPTR(const std::string& Name, TDnsQuery::TCallback Callback) override;

  struct TChannel; // the c-ares state, resolver thread only

private:
  void Execute();
  void Wake();

  std::unique_ptr<TChannel> FChannel;
  int FWakeFd = -1;           // eventfd: new requests or shutdown
  std::size_t FMaxInFlight;
  std::mutex FLock;
  bool FTerminated = false;                       // guarded by FLock
  std::deque<std::shared_ptr<TDnsQuery>> FQueue;  // guarded by FLock: not yet handed to c-ares
  std::thread FThread;
};

} // namespace Core
