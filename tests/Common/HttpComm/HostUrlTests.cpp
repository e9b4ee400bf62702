/*
 * Checks how MakeHostUrl splits typed server text into a URL, a host and a port, with the default
 * port passed as the second argument. In the table, a trailing colon followed by a decimal number
 * from 0 to 65535 becomes the port. Any other tail (out of range, non-digit or empty) stays in the
 * host, and the default port is appended after it. Text with two or more colons is taken as an
 * IPv6 literal and bracketed in the URL, and a bracketed literal may carry its own port.
 */
#include "Common/HttpComm/HostUrl.h"

#include <gtest/gtest.h>

namespace {

struct TUrlCase {
  const char* Typed;
  const char* Url;
  const char* Host;
  std::uint16_t Port;
};

class HostUrl : public ::testing::TestWithParam<TUrlCase> {};

TEST_P(HostUrl, FollowsTheConsoleRules) {
  const TUrlCase& c = GetParam();
  // Every table row uses 8702 as the default; DefaultPortIsAParameter shows the value comes from
  // this argument.
  const Common::THostUrl url = Common::MakeHostUrl(c.Typed, 8702);
  EXPECT_EQ(url.Url, c.Url);
  EXPECT_EQ(url.Host, c.Host);
  EXPECT_EQ(url.Port, c.Port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostUrl,
    ::testing::Values(TUrlCase{"server", "http://server:8702", "server", 8702},
                      TUrlCase{"server:8080", "http://server:8080", "server", 8080},
                      TUrlCase{"server:0", "http://server:0", "server", 0},
                      TUrlCase{"server:65535", "http://server:65535", "server", 65535},
                      TUrlCase{"server:65536", "http://server:65536:8702", "server:65536", 8702},
                      TUrlCase{"server:80a", "http://server:80a:8702", "server:80a", 8702},
                      TUrlCase{"server:", "http://server::8702", "server:", 8702},
                      TUrlCase{"192.168.1.5", "http://192.168.1.5:8702", "192.168.1.5", 8702},
                      TUrlCase{"192.168.1.5:9000", "http://192.168.1.5:9000", "192.168.1.5", 9000},
                      TUrlCase{"fe80::1", "http://[fe80::1]:8702", "fe80::1", 8702},
                      TUrlCase{"::1", "http://[::1]:8702", "::1", 8702},
                      // A last group that looks like a port is still a group of the address.
                      TUrlCase{"2001:db8::8080", "http://[2001:db8::8080]:8702", "2001:db8::8080", 8702},
                      TUrlCase{"[fe80::1]:8080", "http://[fe80::1]:8080", "fe80::1", 8080}));

TEST(HostUrlPort, DefaultPortIsAParameter) {
  EXPECT_EQ(Common::MakeHostUrl("server", 18702).Url, "http://server:18702");
  EXPECT_EQ(Common::MakeHostUrl("server:1", 18702).Port, 1);
}

} // namespace
