// TConnectionEndpoint's texts: host text with reverse queries answered by a DNS server of
// the test's own on loopback, IDN names, port names from the services database, countries
// from a small database, and endpoints destroyed while their queries are answered.

#include "Core/ProcessTable/ConnectionEndpoint.h"

#include "Core/Dns/AresResolver.h"
#include "Core/Dns/TestDnsServer.h"
#include "Core/GeoLocator.h"
#include "Core/Main.h"

#include "Cross/MaxMind/MMDBTestWriter.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using namespace Core;
using namespace std::chrono_literals;
using Common::TIPAddr;
using DnsTest::Ptr;
using DnsTest::Silent;
using DnsTest::TTestDnsServer;

namespace {

// Publishes a resolver as the service's for one test.
class TResolverScope {
public:
  explicit TResolverScope(TNameResolver* resolver) { DnsResolver = resolver; }
  ~TResolverScope() { DnsResolver = nullptr; }
};

class TGeoLocatorScope {
public:
  explicit TGeoLocatorScope(TGeoLocator* locator) { GeoLocator = locator; }
  ~TGeoLocatorScope() { GeoLocator = nullptr; }
};

// Polls the host text until it differs from the address text or the query has ended. The
// deadline is generous: on a loaded machine the queue of a stress test drains slowly.
std::string SettledHostName(TConnectionEndpoint& endpoint) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (endpoint.QueryPending() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(endpoint.QueryPending());
  return endpoint.HostName();
}

} // namespace

TEST(ConnectionEndpoint, PortNamesComeFromTheServicesDatabase) {
  const struct {
    std::uint16_t Port;
    const char* Expected;
  } cases[] = {
      {80, "http"}, {443, "https"}, {53, "domain"}, {22, "ssh"}, {0, "0"}, {61234, "61234"},
  };
  for (const auto& c : cases) {
    TConnectionEndpoint endpoint(TIPAddr::Create("10.0.0.1"), 0);
    if (c.Port != 0) endpoint.SetPort(c.Port);
    EXPECT_EQ(endpoint.PortName(), c.Expected) << c.Port;
  }
}

TEST(ConnectionEndpoint, SetHostNameConvertsInternationalisedNames) {
  const struct {
    const char* Given;
    const char* Expected;
  } cases[] = {
      {"xn--bcher-kva.example", "b\xc3\xbc" "cher.example"},
      {"www.xn--mnchen-3ya.de", "www.m\xc3\xbc" "nchen.de"},
      {"example.org", "example.org"},
      {"xn--zz.example", "xn--zz.example"}, // not valid punycode: kept as given
      {"a_b.example.", "a_b.example."},
  };
  for (const auto& c : cases) {
    TConnectionEndpoint endpoint(TIPAddr::Create("10.0.0.1"), 80);
    endpoint.SetHostName(c.Given);
    EXPECT_EQ(endpoint.HostName(), c.Expected) << c.Given;
  }
  // Converted names longer than 256 characters stay in their ASCII form.
  for (const int labels : {11, 12}) {
    std::string name = "xn--bcher-kva.";
    for (int i = 0; i < labels; ++i) name += std::string(20, 'a') + ".";
    name += "example"; // Unicode form: 245 characters for 11 labels, 266 for 12
    TConnectionEndpoint endpoint(TIPAddr::Create("10.0.0.1"), 80);
    endpoint.SetHostName(name);
    EXPECT_EQ(endpoint.HostName(), labels == 11 ? "b\xc3\xbc" "cher" + name.substr(13) : name) << labels;
  }
}

TEST(ConnectionEndpoint, ToStringJoinsHostAndPortTexts) {
  TConnectionEndpoint endpoint(TIPAddr::Create("192.168.1.20"), 443);
  EXPECT_EQ(endpoint.ToString(), "192.168.1.20: https");
  endpoint.SetHostName("router.lan");
  EXPECT_EQ(endpoint.ToString(), "router.lan: https");
}

TEST(ConnectionEndpoint, LocationIsNeverEmptyAndCached) {
  TestSupport::TTempDir dir;
  using namespace MMDBTest;
  TMMDBTestWriter w(6, 24);
  const std::size_t nl = w.AddData(MapHeader(1) + Str("country_code") + Str("NL"));
  const std::size_t de = w.AddData(MapHeader(1) + Str("country_code") + Str("DE"));
  w.Insert("::193.0.0.0", 96 + 8, nl);
  w.Insert("::10.0.0.0", 96 + 8, nl);  // private: never looked up
  w.Insert("::224.0.0.0", 96 + 8, de); // multicast: never looked up
  w.Insert("2a00::", 12, de);
  const std::vector<std::uint8_t> bytes = w.Build();
  TestSupport::WriteFile(dir.Path() / "test.mmdb", std::string(bytes.begin(), bytes.end()));

  // Without a locator every country is unknown.
  EXPECT_EQ(TConnectionEndpoint(TIPAddr::Create("193.1.2.3"), 80).Location(), "XX");

  auto locator = std::make_unique<TGeoLocator>(dir.Path().string());
  TGeoLocatorScope scope(locator.get());
  const struct {
    const char* Addr;
    const char* Expected;
  } cases[] = {
      {"193.1.2.3", "NL"}, {"2a00:1450::1", "DE"}, {"8.8.8.8", "XX"}, // public, not in the database
      {"10.1.2.3", "XX"},  {"224.0.0.251", "XX"}, {"127.0.0.1", "XX"}, {"fe80::1", "XX"},
  };
  for (const auto& c : cases) EXPECT_EQ(TConnectionEndpoint(TIPAddr::Create(c.Addr), 80).Location(), c.Expected) << c.Addr;

  TConnectionEndpoint cached(TIPAddr::Create("193.1.2.3"), 80);
  EXPECT_EQ(cached.Location(), "NL");
  GeoLocator = nullptr;
  EXPECT_EQ(cached.Location(), "NL");
}

TEST(ConnectionEndpoint, ReverseQueryNamesAPublicAddress) {
  TTestDnsServer server;
  server.Add("34.216.184.93.in-addr.arpa", Ptr({"Web.Example.COM"}));
  server.Add("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.a.2.ip6.arpa", Ptr({"xn--bcher-kva.example"}));
  server.Add("7.2.0.192.in-addr.arpa", Ptr({}));
  TAresResolver resolver(server.ResolverOptions());
  TResolverScope scope(&resolver);

  const struct {
    const char* Addr;
    const char* Expected;
  } cases[] = {
      {"93.184.216.34", "Web.Example.COM"},
      {"2a01::1", "b\xc3\xbc" "cher.example"}, // the answer goes through the IDN conversion
      {"192.0.2.7", "192.0.2.7"},              // no records: the address text stays
      {"198.51.100.9", "198.51.100.9"},        // NXDOMAIN
  };
  for (const auto& c : cases) {
    TConnectionEndpoint endpoint(TIPAddr::Create(c.Addr), 443);
    EXPECT_EQ(endpoint.HostName(), c.Addr); // at once: the address text
    EXPECT_EQ(SettledHostName(endpoint), c.Expected) << c.Addr;
  }
  EXPECT_EQ(server.Asked().size(), 4U); // one query each, on the first request only
}

TEST(ConnectionEndpoint, NoQueryForNonPublicAddresses) {
  TTestDnsServer server;
  TAresResolver resolver(server.ResolverOptions());
  TResolverScope scope(&resolver);
  for (const char* addr : {"10.0.0.1", "192.168.5.5", "127.0.0.1", "169.254.3.4", "224.0.0.251", "fd00::1", "fe80::1",
                           "ff02::1", "0.0.0.0"}) {
    TConnectionEndpoint endpoint(TIPAddr::Create(addr), 80);
    EXPECT_EQ(endpoint.HostName(), addr);
    EXPECT_FALSE(endpoint.QueryPending()) << addr;
  }
  // Let any query that was wrongly sent arrive.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.Asked().empty());
}

TEST(ConnectionEndpoint, ALaterNameReplacesAnEarlierOne) {
  TTestDnsServer server;
  server.Add("34.216.184.93.in-addr.arpa", Ptr({"ptr.example.com"}, 100ms));
  TAresResolver resolver(server.ResolverOptions());
  TResolverScope scope(&resolver);
  TConnectionEndpoint endpoint(TIPAddr::Create("93.184.216.34"), 443);
  EXPECT_EQ(endpoint.HostName(), "93.184.216.34");
  endpoint.SetHostName("sniffed.example.com"); // as from the TLS server name
  EXPECT_EQ(endpoint.HostName(), "sniffed.example.com");
  EXPECT_EQ(SettledHostName(endpoint), "ptr.example.com");
}

// Thousands of endpoints ask for names and are destroyed while the answers arrive: some
// before their query is sent, some while it is in flight, some while the completion runs.
// ASan and TSan builds check that no completion touches a freed endpoint.
TEST(ConnectionEndpoint, EndpointsDestroyedWhileTheirAnswersArrive) {
  TTestDnsServer server;
  constexpr int kHosts = 256;
  std::mt19937 random(7);
  for (int i = 0; i < kHosts; ++i)
    server.Add(std::to_string(i) + ".113.0.203.in-addr.arpa",
               Ptr({"host" + std::to_string(i) + ".example"}, std::chrono::milliseconds(random() % 8)));
  auto options = server.ResolverOptions();
  options.MaxInFlight = 32;
  TAresResolver resolver(options);
  TResolverScope scope(&resolver);

  constexpr int kRounds = 8;
  constexpr int kPerRound = 500;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<TConnectionEndpoint>> endpoints;
    for (int i = 0; i < kPerRound; ++i) {
      endpoints.push_back(std::make_unique<TConnectionEndpoint>(
          TIPAddr::Create("203.0.113." + std::to_string(i % kHosts)), 443));
      endpoints.back()->HostName();
    }
    // Destroy them from two threads, in slices with short pauses, while answers arrive.
    std::thread other([&] {
      for (int i = 1; i < kPerRound; i += 2) {
        endpoints[static_cast<std::size_t>(i)].reset();
        if (i % 64 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round));
      }
    });
    for (int i = 0; i < kPerRound; i += 2) {
      endpoints[static_cast<std::size_t>(i)]->HostName();
      endpoints[static_cast<std::size_t>(i)].reset();
      if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    }
    other.join();
  }
  // The resolver still answers afterwards.
  TConnectionEndpoint survivor(TIPAddr::Create("203.0.113.5"), 443);
  survivor.HostName();
  EXPECT_EQ(SettledHostName(survivor), "host5.example");
}

TEST(ConnectionEndpoint, EndpointsMayOutliveTheResolver) {
  TTestDnsServer server;
  server.Add("34.216.184.93.in-addr.arpa", Silent());
  auto endpoint = std::make_unique<TConnectionEndpoint>(TIPAddr::Create("93.184.216.34"), 443);
  {
    TAresResolver resolver(server.ResolverOptions(5000));
    TResolverScope scope(&resolver);
    endpoint->HostName();
    EXPECT_TRUE(endpoint->QueryPending());
  }
  EXPECT_FALSE(endpoint->QueryPending());
  EXPECT_EQ(endpoint->HostName(), "93.184.216.34");
  endpoint.reset();
}
