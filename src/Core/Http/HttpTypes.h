#pragma once

// The request and response records THttpServer hands to its handlers, and the limits
// that keep a hostile or broken client from tying up the server.

#include "Common/Streaming/MemoryStream.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace Core {

enum THttpMethod : std::uint8_t {
  hmGet = 1 << 0,
  hmPost = 1 << 1,
};
// A set of THttpMethod bits.
using THttpMethods = std::uint8_t;

// Built per request on its connection thread, freed after the reply was sent.
struct THttpRequest {
  std::string Method;                             // "POST" or "GET"
  std::string URI;                                // the request target as sent, query included
  std::string Document;                           // its path part
  Common::TMemoryStream PostStream;               // the body (empty for GET), positioned at 0
  std::string RemoteIP;                           // numeric; IPv4 clients of a dual-stack socket
                                                  // appear as "::ffff:a.b.c.d"
  int RemotePort = 0;
  std::string LocalIP;                            // the address the client connected to
  int LocalPort = 0;
  std::string User;                               // from Basic credentials or the "user" parameter
  std::string Password;                           // from Basic credentials or the "pass" parameter
  std::multimap<std::string, std::string> Params; // query parameters, URL-decoded
};

struct THttpResponse {
  std::string ContentType;             // empty: the library's default (text/plain)
  Common::TMemoryStream ContentStream; // the reply body
};

// Chosen for consoles on a slow LAN (a Wi-Fi link with a second of jitter, a VPN) while
// keeping the number of connection threads bounded.
struct THttpServerLimits {
  // A request announcing a larger body gets 413 before any of it is read. Command
  // documents are a few hundred bytes; the largest (a long auto-block path list) stays
  // far below.
  std::size_t MaxBodySize = 4 * 1024 * 1024;
  // Request line and headers may add this much to the body; a request that sends more
  // loses its connection.
  std::size_t MaxHeaderSize = 64 * 1024;
  // Connection threads: each open connection holds one for its life, and every console
  // device keeps one connection open while it polls, so this is the number of devices
  // served at once. Threads are started as connections need them.
  std::size_t MaxWorkers = 128;
  // Accepted connections that wait for a free thread; beyond this the server stops
  // accepting and new connections wait in the kernel's backlog.
  std::size_t MaxQueuedConnections = 256;
  // An idle keep-alive connection is closed after this silence. Consoles poll every
  // second, so a live console never reaches it; a vanished one frees its thread.
  std::chrono::milliseconds KeepAliveTimeout{10'000};
  // Requests per connection before the server closes it (1: keep-alive off). Bounds how
  // long one console holds a thread while others wait in the queue.
  std::size_t KeepAliveMaxRequests = 1000;
  // The longest silence inside a request (between its bytes) and while the reply is
  // being sent.
  std::chrono::milliseconds ReadTimeout{10'000};
  std::chrono::milliseconds WriteTimeout{15'000};
  // A whole request (line, headers, body) must arrive within this time after its first
  // byte, so a client trickling bytes cannot hold a thread indefinitely.
  std::chrono::milliseconds RequestTimeout{30'000};
  // The request line and headers must be complete within this time: on a new connection
  // counted from the accept, on a kept-alive one from the request's first byte. A console
  // sends its few hundred header bytes at once; a client that dribbles them (slowloris)
  // or connects and says nothing loses its connection and its thread.
  std::chrono::milliseconds HeaderTimeout{5'000};
  // Open connections one client address may hold; more are closed at once. A console
  // keeps one per device, so a few consoles behind one NAT address stay far below.
  // Loopback clients are not counted: the local administrator must always get in.
  std::size_t MaxConnectionsPerAddress = 16;
  // A connection thread with nothing to serve for this long ends, so the threads a burst
  // of connections started do not stay for the service's life.
  std::chrono::milliseconds WorkerIdleTimeout{5'000};
};

} // namespace Core
