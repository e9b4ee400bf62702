#pragma once

// Internal to the HTTP server: the byte stream of one accepted connection as the HTTP
// library reads and writes it. Unlike the library's own stream it enforces a deadline and
// a byte budget per request, and it survives from request to request so that bytes read
// ahead (a pipelined request) are not lost.
//
// Used by the one connection thread that owns the socket.

#include "Core/Http/HttpTypes.h"

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>

namespace Core {

class TConnectionStream final : public httplib::Stream {
public:
  // sock is not owned.
  TConnectionStream(int sock, const THttpServerLimits& limits);

  // Starts the next request: its line and headers must arrive within HeaderTimeout
  // (counted from the accept for the connection's first request, from now for later
  // ones), the whole request within RequestTimeout, and it may read at most maxBytes
  // bytes; beyond any of these, reads fail and the connection ends.
  void BeginRequest(std::size_t maxBytes);
  // The request's headers are in: from now on only RequestTimeout applies.
  void HeaderComplete();
  // Waits up to timeout for the first byte of another request (or the peer's close,
  // which also counts as readable); the first request waits no longer than the header
  // time-out allows. False after the time-out.
  bool WaitForRequest(std::chrono::milliseconds timeout);
  // A read ran out of time or budget or failed: the connection must end.
  bool Failed() const { return FFailed; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return FSock; }

private:
  // Milliseconds to wait for the socket: the per-read time-out cut to the request deadline.
  int ReadWaitMs() const;

  const int FSock;
  const THttpServerLimits FLimits;
  const std::chrono::steady_clock::time_point FAccepted;
  bool FFirstRequest = true;
  std::chrono::steady_clock::time_point FRequestStart;
  std::chrono::steady_clock::time_point FDeadline;
  std::size_t FBudget = 0;
  bool FFailed = false;
  std::array<char, 4096> FBuffer{};
  std::size_t FBufferPos = 0;
  std::size_t FBufferEnd = 0;
};

} // namespace Core
