#include "Core/ProcessTable/ConnectionEndpoint.h"

#include "Common/Exceptions.h"
#include "Core/Dns/NameResolver.h"
#include "Core/GeoLocator.h"
#include "Core/Main.h"

#include <idn2.h>
#include <netdb.h>
#include <arpa/inet.h>

#include <array>
#include <optional>

namespace Core {

namespace {

// Longest converted name kept, in UTF-16 code units (the system's IDN call had room for
// 256 characters); a longer result counts as a failed conversion.
constexpr std::size_t MaxHostNameUnits = 256;

std::size_t Utf16Units(const std::string& utf8) {
  std::size_t units = 0;
  for (const unsigned char c : utf8) {
    if ((c & 0xc0) == 0x80) continue;  // continuation byte
    units += (c >= 0xf0) ? 2 : 1;      // 4-byte sequences need a surrogate pair
  }
  return units;
}

std::optional<std::string> IdnToUnicode(const std::string& value) {
  char* output = nullptr;
  if (idn2_to_unicode_8z8z(value.c_str(), &output, 0) != IDN2_OK || output == nullptr) {
    idn2_free(output);
    return std::nullopt;
  }
  std::string result(output);
  idn2_free(output);
  if (result.empty() || Utf16Units(result) > MaxHostNameUnits) return std::nullopt;
  return result;
}

// The name as shown: its Unicode form, or the name as given when it does not convert.
std::string ConvertHostName(const std::string& value) { return IdnToUnicode(value).value_or(value); }

std::string ServiceName(std::uint16_t port) {
  servent entry{};
  servent* found = nullptr;
  std::array<char, 1024> buffer{};
  if (getservbyport_r(htons(port), nullptr, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->s_name != nullptr && found->s_name[0] != '\0')
    return found->s_name;
  return std::to_string(port);
}

} // namespace

TConnectionEndpoint::TConnectionEndpoint(const Common::TIPAddr& Addr, std::uint16_t Port) {
  SetAddr(Addr);
  SetPort(Port);
}

TConnectionEndpoint::~TConnectionEndpoint() {
  std::shared_ptr<TDnsQuery> query;
  {
    std::lock_guard lock(FCriticalSection);
    query = std::move(FQueryResults);
  }
  // Outside FCriticalSection: a completion that is running holds the query's lock and
  // waits for FCriticalSection; Cancel waits for that completion to return.
  if (query) query->Cancel();
}

void TConnectionEndpoint::SetAddr(const Common::TIPAddr& Value) {
  QL_ASSERT("Core.ProcessTable", FAddr.IsUnspecified());
  FAddr = Value;
}

void TConnectionEndpoint::SetPort(std::uint16_t Value) {
  QL_ASSERT("Core.ProcessTable", FPort == 0);
  FPort = Value;
}

// The address and port read below are written once, before the connection is published in
// its process's map, so reading them here without the table lock is safe.

std::string TConnectionEndpoint::HostName() {
  std::lock_guard lock(FCriticalSection);
  if (FHostName.empty()) {
    FHostName = FAddr.ToString();
    if (FAddr.IsPublic()) StartReverseQuery();
  }
  return FHostName;
}

// FCriticalSection held. The resolver only queues the request here, so holding the lock
// across the call keeps a fast completion from finding FQueryResults not yet stored.
void TConnectionEndpoint::StartReverseQuery() {
  TNameResolver* resolver = DnsResolver;
  if (resolver == nullptr) return;
  FQueryResults = resolver->QueryPTR(ReverseLookupName(FAddr), [this](const std::optional<std::string>& Answer) {
    // Resolver thread, with the query's lock held. The endpoint is alive as long as
    // FQueryResults still names this query: its destructor then cancels, which waits for
    // this call. So the name is stored and the query released in one critical section, and
    // nothing of the endpoint is touched after it.
    std::optional<std::string> name;
    if (Answer && !Answer->empty()) name = ConvertHostName(*Answer);
    std::shared_ptr<TDnsQuery> done; // dropped after the lock, outside the endpoint
    std::lock_guard lock(FCriticalSection);
    done = std::move(FQueryResults);
    if (name) FHostName = std::move(*name);
  });
}

void TConnectionEndpoint::SetHostName(const std::string& Value) {
  std::string name = ConvertHostName(Value);
  std::lock_guard lock(FCriticalSection);
  FHostName = std::move(name);
}

std::string TConnectionEndpoint::PortName() {
  {
    std::lock_guard lock(FCriticalSection);
    if (!FPortName.empty()) return FPortName;
  }
  std::string name = ServiceName(FPort);
  std::lock_guard lock(FCriticalSection);
  FPortName = std::move(name);
  return FPortName;
}

std::string TConnectionEndpoint::Location() {
  {
    std::lock_guard lock(FCriticalSection);
    if (!FLocation.empty()) return FLocation;
  }
  std::string code;
  if (!FAddr.IsPublic() || GeoLocator == nullptr || !GeoLocator->GetCountryCode(FAddr, code) || code.empty())
    code = UnknownLocation;
  std::lock_guard lock(FCriticalSection);
  FLocation = std::move(code);
  return FLocation;
}

std::string TConnectionEndpoint::ToString() { return HostName() + ": " + PortName(); }

bool TConnectionEndpoint::QueryPending() {
  std::shared_ptr<TDnsQuery> query;
  {
    std::lock_guard lock(FCriticalSection);
    query = FQueryResults;
  }
  return query && query->Pending();
}

} // namespace Core
