#pragma once

// Raw-socket helpers for the command server tests: requests the library's client would
// never send (no body after a large Content-Length, chunked, pipelined, slow), and
// datagrams for discovery.

#include <chrono>
#include <cstdint>
#include <string>

namespace HttpTest {

// A connected TCP socket to address:port (IPv4 or IPv6 text); -1 on failure. The caller
// closes it.
int Connect(const std::string& address, std::uint16_t port);

// Sends text, then reads until the peer closes or timeout passes. Closed tells which.
struct TRawReply {
  std::string Text;
  bool Closed = false;
  std::chrono::milliseconds Elapsed{0};
};
TRawReply Exchange(int sock, const std::string& text, std::chrono::milliseconds timeout);
// Reads until text contains what, the peer closes, or timeout passes.
std::string ReadUntil(int sock, const std::string& what, std::chrono::milliseconds timeout);

// The status code of the first response in text ("HTTP/1.1 413 ..." gives 413), or 0.
int StatusOf(const std::string& text);

// "Authorization: Basic ..." header value for user:password.
std::string BasicAuth(const std::string& user, const std::string& password);

// Sends payload to address:port over UDP and returns the first answer within timeout,
// or nothing.
struct TDatagramReply {
  bool Received = false;
  std::string Text;
};
TDatagramReply AskDiscovery(const std::string& address, std::uint16_t port, const std::string& payload,
                            std::chrono::milliseconds timeout);

} // namespace HttpTest
