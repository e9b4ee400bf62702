// Reverse names, and TAresResolver against a DNS server of the test's own on loopback:
// which record is taken, failures, cancellation, shutdown with queries outstanding, and
// the limit on queries in flight.

#include "Core/Dns/AresResolver.h"
#include "Core/Dns/TestDnsServer.h"

#include "Common/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <future>
#include <map>
#include <mutex>
#include <optional>

using namespace Core;
using namespace std::chrono_literals;
using DnsTest::Ptr;
using DnsTest::Silent;
using DnsTest::TTestDnsServer;

namespace {

// Runs one query and waits for its answer.
std::optional<std::string> Resolve(TNameResolver& resolver, const std::string& name) {
  // The callback captures the promise by reference, so this helper must not return before the
  // answer has arrived. The query handle stays in query until then.
  std::promise<std::optional<std::string>> answer;
  auto future = answer.get_future();
  auto query = resolver.QueryPTR(name, [&answer](const std::optional<std::string>& a) { answer.set_value(a); });
  EXPECT_NE(query, nullptr);
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name;
  return future.get();
}

} // namespace

// ReverseLookupName reverses an IPv4 address octet by octet under IN-ADDR.ARPA, and an IPv6
// address nibble by nibble in upper-case hex under IP6.ARPA. For example, 2001:db8::567:89ab ends
// in the nibbles ...0,5,6,7,8,9,a,b, so its name starts B.A.9.8.7.6.5.0 and ends 8.B.D.0.1.0.0.2.
TEST(ReverseLookupName, BuildsTheArpaNames) {
  const struct {
    const char* Addr;
    const char* Expected;
  } cases[] = {
      {"93.184.216.34", "34.216.184.93.IN-ADDR.ARPA"},
      {"1.2.3.4", "4.3.2.1.IN-ADDR.ARPA"},
      {"255.0.10.200", "200.10.0.255.IN-ADDR.ARPA"},
      {"2001:db8::567:89ab", "B.A.9.8.7.6.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.B.D.0.1.0.0.2.IP6.ARPA"},
      {"2606:4700::6810:85e5", "5.E.5.8.0.1.8.6.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.7.4.6.0.6.2.IP6.ARPA"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReverseLookupName(Common::TIPAddr::Create(c.Addr)), c.Expected) << c.Addr;
}

TEST(AresResolver, TakesTheFirstPtrRecordOfTheAnswer) {
  TTestDnsServer server;
  server.Add("4.3.2.1.in-addr.arpa", Ptr({"one.example.net"}));
  server.Add("5.3.2.1.in-addr.arpa", Ptr({"first.example.net", "second.example.net"}));
  // Ptr() cannot set LeadingCnames, so the entry is built and changed in a lambda that is called
  // at once.
  server.Add("6.3.2.1.in-addr.arpa", [] { auto e = Ptr({"ptr.example.net"}); e.LeadingCnames = {"alias.example.net"}; return e; }());
  server.Add("7.3.2.1.in-addr.arpa", Ptr({}));
  TAresResolver resolver(server.ResolverOptions());

  const struct {
    const char* Name;
    std::optional<std::string> Expected;
  } cases[] = {
      {"4.3.2.1.IN-ADDR.ARPA", "one.example.net"},
      {"5.3.2.1.IN-ADDR.ARPA", "first.example.net"},
      {"6.3.2.1.IN-ADDR.ARPA", "ptr.example.net"},   // a record of another type comes first
      {"7.3.2.1.IN-ADDR.ARPA", std::nullopt},        // NOERROR without records
      {"8.3.2.1.IN-ADDR.ARPA", std::nullopt},        // NXDOMAIN
  };
  // Resolve waits for each answer, so the queries reach the server one at a time and in this
  // order.
  for (const auto& c : cases) EXPECT_EQ(Resolve(resolver, c.Name), c.Expected) << c.Name;
  // The name goes out exactly as built (upper-case suffix), not rewritten by the library.
  const auto asked = server.Asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "4.3.2.1.IN-ADDR.ARPA");
}

// A Silent entry is never answered. With a 200 ms time-out and Tries set to 1 by ResolverOptions,
// the resolver has to give up on its own, well inside Resolve's 10 s wait.
TEST(AresResolver, AnUnansweredQueryEndsWithoutANameAfterItsTimeout) {
  TTestDnsServer server;
  server.Add("9.9.9.9.in-addr.arpa", Silent());
  TAresResolver resolver(server.ResolverOptions(200));
  EXPECT_EQ(Resolve(resolver, "9.9.9.9.IN-ADDR.ARPA"), std::nullopt);
}

TEST(AresResolver, ACancelledQueryNeverCallsBack) {
  TTestDnsServer server;
  // The server sends delayed replies when they fall due, so the 100 ms reply to the cancelled
  // query leaves before the 300 ms reply.
  server.Add("1.0.0.10.in-addr.arpa", Ptr({"late.example"}, 100ms));
  server.Add("2.0.0.10.in-addr.arpa", Ptr({"later.example"}, 300ms));
  TAresResolver resolver(server.ResolverOptions());
  // This is an atomic because it is read on the test thread, while any callback would be run from
  // inside the resolver.
  std::atomic<int> cancelledCalls{0};
  auto cancelled = resolver.QueryPTR("1.0.0.10.IN-ADDR.ARPA", [&](const std::optional<std::string>&) { ++cancelledCalls; });
  ASSERT_NE(cancelled, nullptr);
  cancelled->Cancel();
  EXPECT_FALSE(cancelled->Pending());
  // A query sent after it and answered after it: once this one is in, the cancelled one's
  // answer has been received and dropped.
  EXPECT_EQ(Resolve(resolver, "2.0.0.10.IN-ADDR.ARPA"), "later.example");
  EXPECT_EQ(cancelledCalls.load(), 0);
}

// Six queries go to a name that is never answered, with a 5 s time-out. Only two may be in flight,
// so four wait in the queue. The resolver is destroyed after 50 ms, long before any time-out, so
// every callback must come from the shutdown.
TEST(AresResolver, ShutdownEndsQueuedAndInFlightQueriesWithoutAName) {
  TTestDnsServer server;
  server.Add("1.1.1.1.in-addr.arpa", Silent());
  std::mutex lock;
  std::vector<std::optional<std::string>> answers;
  // The handles outlive the resolver, so Pending() can still be checked after shutdown.
  std::vector<std::shared_ptr<TDnsQuery>> queries;
  {
    auto options = server.ResolverOptions(5000);
    options.MaxInFlight = 2; // the rest stays queued
    TAresResolver resolver(options);
    for (int i = 0; i < 6; ++i)
      queries.push_back(resolver.QueryPTR("1.1.1.1.IN-ADDR.ARPA", [&](const std::optional<std::string>& a) {
        std::lock_guard g(lock);
        answers.push_back(a);
      }));
    // This gives the resolver time to send the first two queries, so the shutdown meets both
    // in-flight and queued ones.
    std::this_thread::sleep_for(50ms);
  }
  // The resolver's destructor has returned, so all six callbacks must have run by now. That is
  // also why answers can be read without the lock.
  ASSERT_EQ(answers.size(), 6U);
  for (const auto& a : answers) EXPECT_EQ(a, std::nullopt);
  for (const auto& q : queries) EXPECT_FALSE(q->Pending());
}

// There are fifty names, each answered after 5 ms, and at most four may be in flight. Finishing
// therefore depends on queued queries being released as answers arrive.
TEST(AresResolver, ManyQueriesPassTheInFlightLimit) {
  TTestDnsServer server;
  for (int i = 0; i < 50; ++i)
    server.Add(std::to_string(i) + ".0.51.198.in-addr.arpa", Ptr({"h" + std::to_string(i) + ".example"}, 5ms));
  auto options = server.ResolverOptions();
  options.MaxInFlight = 4;
  TAresResolver resolver(options);
  std::mutex lock;
  std::condition_variable done;
  std::map<int, std::string> answers;
  std::vector<std::shared_ptr<TDnsQuery>> queries;
  for (int i = 0; i < 50; ++i)
    queries.push_back(resolver.QueryPTR(std::to_string(i) + ".0.51.198.IN-ADDR.ARPA", [&, i](const std::optional<std::string>& a) {
      std::lock_guard g(lock);
      // A missing name becomes an empty string, which fails the comparison below.
      answers[i] = a.value_or("");
      done.notify_all();
    }));
  std::unique_lock g(lock);
  // The predicate is checked under the same lock the callbacks take, so no notification is lost.
  // The 20 s bound turns a stuck queue into a failure instead of a hang.
  ASSERT_TRUE(done.wait_for(g, 20s, [&] { return answers.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(answers[i], "h" + std::to_string(i) + ".example");
}

// No server is needed: the constructor has to reject the unparsable Servers string by throwing
// Common::Exception.
TEST(AresResolver, RejectsUnreadableServers) {
  TAresOptions options;
  options.Servers = "not a server list";
  EXPECT_THROW(TAresResolver resolver(options), Common::Exception);
}
