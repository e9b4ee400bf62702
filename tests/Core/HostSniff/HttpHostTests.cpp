// The HTTP "Host" parser on the first outbound packet of a port-80 connection.

#include "Core/HostSniff/HttpHost.h"

#include <gtest/gtest.h>

using namespace Core;

namespace {

std::optional<std::string> Sniff(std::string_view payload) {
  return SniffHttpHost(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

} // namespace

TEST(HttpHost, Requests) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"GET / HTTP/1.1\r\nHost: Example.COM\r\nAccept: */*\r\n\r\n", "example.com"},
      {"POST /form HTTP/1.1\r\nContent-Length: 3\r\nhost: api.example\r\n\r\nabc", "api.example"},
      {"POST/x HTTP/1.0\r\nHOST: a.example\r\n\r\n", "a.example"}, // "POST" needs no space
      {"GET / HTTP/1.1\r\nHost:   spaced.example \t \r\n\r\n", "spaced.example"},
      {"GET / HTTP/1.1\r\nHost:\x01tab.example\x7f\r\n\r\n", "tab.example\x7f"}, // DEL is no control below blank
      {"GET / HTTP/1.1\r\nHost: example.com:8080\r\n\r\n", "example.com:8080"},
      {"GET / HTTP/1.1\r\nHost: \xC3\x9C" "ber.example\r\n\r\n", "\xC3\x9C" "ber.example"}, // only A-Z change
      // The first "HOST:" wins, even as the tail of another header's name.
      {"GET / HTTP/1.1\r\nX-Forwarded-Host: proxy.example\r\nHost: real.example\r\n\r\n", "proxy.example"},
      // ... or in the request line.
      {"GET /?q=host:evil HTTP/1.1\r\nHost: real.example\r\n\r\n", "evil http/1.1"},
      // The last header line is inside the kept text.
      {"GET / HTTP/1.1\r\nAccept: */*\r\nHost: last.example\r\n\r\n", "last.example"},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(Sniff(payload), expected) << payload;
}

TEST(HttpHost, NoName) {
  const std::string_view cases[] = {
      "PUT / HTTP/1.1\r\nHost: put.example\r\n\r\n",              // only GET and POST
      "get / HTTP/1.1\r\nHost: lower.example\r\n\r\n",            // the method is matched exactly
      "GET / HTTP/1.1\r\nHost: split.example\r\nAccept: */*\r\n", // header block ends in a later packet
      "GET / HTTP/1.1\r\nAccept: */*\r\n\r\nHost: body.example\r\n\r\n", // after the header block
      "GET / HTTP/1.1\r\nAccept: */*\r\nUser-Agent: x\r\n\r\n",   // no Host header
      "GET / HTTP/1.1\r\nHost:   \r\n\r\n",                        // empty value
      "GET / HTTP/1.1\r\nHost: x\r\r\n\n",                         // no CR LF CR LF
      "",
  };
  for (const std::string_view payload : cases) EXPECT_EQ(Sniff(payload), std::nullopt) << payload;
}

TEST(HttpHost, PayloadMustBeLongerThan26Bytes) {
  const std::string_view exact27 = "GET / HTTP/1.0\r\nHost:ab\r\n\r\n";
  ASSERT_EQ(exact27.size(), 27u);
  EXPECT_EQ(Sniff(exact27), "ab");
  const std::string_view only26 = "GET / HTTP/1.0\r\nHost:a\r\n\r\n";
  ASSERT_EQ(only26.size(), 26u);
  EXPECT_EQ(Sniff(only26), std::nullopt);
}

TEST(HttpHost, EveryTruncationStaysInside) {
  // Each prefix of a request, as a payload of exactly that size (ASan sees any overread).
  const std::string request = "GET /index.html HTTP/1.1\r\nUser-Agent: t\r\nHost: cut.example\r\n\r\n";
  for (std::size_t length = 0; length <= request.size(); ++length) {
    std::vector<std::uint8_t> part(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(length));
    const auto name = SniffHttpHost(part);
    if (length == request.size()) {
      EXPECT_EQ(name, "cut.example");
    } else {
      EXPECT_EQ(name, std::nullopt) << length;
    }
  }
}
