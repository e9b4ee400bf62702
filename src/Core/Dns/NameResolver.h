#pragma once

// Asynchronous reverse name queries for connection endpoints. TNameResolver is what the
// endpoints see; TAresResolver (c-ares on its own thread) is the implementation the
// service runs. The service's one resolver is published in DnsResolver; it must outlive
// every query it started only in the sense that it completes or drops them when it is
// destroyed: endpoints keep just the TDnsQuery handle and never call the resolver again.

#include "Common/IPUtil.h"
#include "Core/Dns/DnsQuery.h"

#include <memory>
#include <string>

namespace Core {

class TNameResolver {
public:
  virtual ~TNameResolver() = default;

  // Any thread. Starts a PTR query for Name and returns its handle; Callback later runs
  // once on the resolver's thread (unless the query is cancelled first). Returns nullptr
  // when the query cannot be started (resolver shutting down); Callback never runs then.
  virtual std::shared_ptr<TDnsQuery> QueryPTR(const std::string& Name, TDnsQuery::TCallback Callback) = 0;
};

// The reverse-lookup name of an address: IPv4 "d.c.b.a.IN-ADDR.ARPA" (bytes in decimal,
// last first), IPv6 the 32 nibbles last first as upper-case hexadecimal digits, each
// followed by ".", then "IP6.ARPA".
std::string ReverseLookupName(const Common::TIPAddr& Addr);

// The service's resolver, set by its owner at start-up before connections appear and
// cleared before it is destroyed; nullptr: no reverse queries (host texts stay addresses).
extern TNameResolver* DnsResolver;

} // namespace Core
