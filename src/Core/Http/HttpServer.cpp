#include "Core/Http/HttpServer.h"

#include "Common/Base64.h"
#include "Core/Http/BindAddresses.h"
#include "Core/Http/ConnectionPool.h"
#include "Core/Http/ConnectionStream.h"
#include "Core/Http/CoreHttpException.h"
#include "Core/Http/DiscoveryListener.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <set>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace Core {

namespace {

const char* const UNIT_NAME = "Core.Http.Server";
const char* const TEXT_PLAIN = "text/plain; charset=utf-8";
// The library listens with a backlog of 5, which drops the SYNs of a burst of consoles
// connecting at once (each then retries a second later).
constexpr int LISTEN_BACKLOG = 128;
// With port 0 the TCP port is the kernel's choice, and the same UDP port may be taken.
constexpr int ANY_PORT_ATTEMPTS = 20;

// What the handlers of one connection's current request share; lives on the connection
// thread, reached through tlsConnection.
struct TConnectionContext {
  // The answer was given before the body was read: the unread bytes would otherwise be
  // taken for the next request.
  bool CloseAfterResponse = false;
  // The request that passed the checks and waits for its body.
  std::optional<THttpRequest> Pending;
  // The connection's stream, told when the headers are in.
  TConnectionStream* Stream = nullptr;
};

thread_local TConnectionContext* tlsConnection = nullptr;

// The library hands each accepted socket over as an opaque job that calls
// process_and_close_socket. Running the job once in probe mode, on the accept thread,
// makes that call only report the socket: so a connection over its address's limit is
// closed right there, without a thread of the pool ever being taken for it.
thread_local bool tlsProbing = false;
thread_local int tlsProbedSocket = -1;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "Basic <base64 of user:password>"; nothing for another scheme or a value without ":".
std::optional<std::pair<std::string, std::string>> ParseBasicCredentials(const std::string& header) {
  std::string_view value = Trim(header);
  const auto blank = value.find(' ');
  if (blank == std::string_view::npos || !EqualsNoCase(value.substr(0, blank), "Basic")) return std::nullopt;
  const auto bytes = Common::Base64Decode(Trim(value.substr(blank + 1)));
  const std::string decoded(bytes.begin(), bytes.end());
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(decoded.substr(0, colon), decoded.substr(colon + 1));
}

// Every Content-Length header must be plain digits and all must agree (a request that
// two parsers could frame differently is refused). Absent: 0.
bool ParseContentLength(const httplib::Request& req, std::uint64_t& length) {
  length = 0;
  const std::size_t count = req.get_header_value_count("Content-Length");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Content-Length", i);
    const std::string_view text = Trim(header);
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (i > 0 && value != length) return false;
    length = value;
  }
  return true;
}

// A header name must be a token: "Content-Length :" is not a Content-Length header to
// us, but a proxy in front may take it for one and frame the body differently.
bool HeaderNamesAreTokens(const httplib::Request& req) {
  for (const auto& [name, value] : req.headers) {
    if (name.empty()) return false;
    for (char c : name)
      if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F || c == ':') return false;
  }
  return true;
}

// The numeric text of the socket's peer and whether it is a loopback address.
std::string PeerAddress(int sock) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return std::string();
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return std::string();
  return host;
}

bool AnnouncesBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::size_t count = req.get_header_value_count("Content-Length");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Content-Length", i);
    if (Trim(header).find_first_not_of('0') != std::string_view::npos) return true;
  }
  return false;
}

std::string QuoteRealm(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result;
}

void SendError(const ECoreHttpException& e, httplib::Response& res) {
  res.status = e.Code();
  switch (e.Code()) {
  case 302:
    res.set_header("Location", e.what());
    break;
  case 401:
    res.set_header("WWW-Authenticate", "Basic realm=\"" + QuoteRealm(e.what()) + "\"");
    break;
  case 403:
  case 404:
    res.set_content(e.what(), TEXT_PLAIN);
    break;
  default:
    break;
  }
}

void SendFailure(const std::string& message, httplib::Response& res) {
  res.status = 500;
  res.set_content(message, TEXT_PLAIN);
}

} // namespace

struct THttpServer::TImpl {
  class TListener;
  class TPoolTaskQueue;

  explicit TImpl(THttpServer& owner)
      : FOwner(owner), FLimits(owner.FLimits), FKeepAliveMax(owner.FKeepAlive ? owner.FLimits.KeepAliveMaxRequests : 1),
        FAllowedMethods(owner.FAllowedMethods), FAuthMethods(owner.FAuthMethods),
        FPool(owner.FLimits.MaxWorkers, owner.FLimits.MaxQueuedConnections, owner.FLimits.WorkerIdleTimeout) {}
  ~TImpl();

  void Listen(const TBindAddress& address, std::uint16_t& port);
  void Configure(TListener& listener, const TBindAddress& address);
  void Shutdown();

  // Connection bookkeeping, so that Shutdown can end idle keep-alive waits at once, and
  // the count per client address. Admit, on the accept thread: false when the server
  // stops or the address holds its limit of connections.
  bool Admit(int sock);
  bool TrackConnection(int sock);
  void UntrackConnection(int sock);
  bool Stopping() const { return FStoppingFlag.load(std::memory_order_relaxed); }

  // Request pipeline, on connection threads.
  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res);
  int ExpectContinue(const httplib::Request& req, httplib::Response& res);
  void BodyReceived(const httplib::Request& req, httplib::Response& res);
  THttpRequest Check(const httplib::Request& req);
  void Execute(THttpRequest& request, httplib::Response& res);

  THttpServer& FOwner;
  // Copies of the owner's settings taken at Start, read by every connection thread.
  const THttpServerLimits FLimits;
  const std::size_t FKeepAliveMax;
  const THttpMethods FAllowedMethods;
  const THttpMethods FAuthMethods;

  TConnectionPool FPool;
  std::vector<std::unique_ptr<TListener>> FListeners; // owned; each served by one FListenThreads entry
  std::vector<std::thread> FListenThreads;
  TDiscoveryListener FDiscovery;

  std::mutex FConnectionsLock;
  std::map<int, std::string> FConnections;          // guarded by FConnectionsLock: socket -> counted address
  std::map<std::string, std::size_t> FPerAddress;   // guarded by FConnectionsLock: open connections per
                                                    // non-loopback client address
  bool FStopping = false;              // guarded by FConnectionsLock
  std::atomic<bool> FStoppingFlag{false}; // FStopping for the lock-free check between requests
};

// One listening socket. The library accepts and parses; the connection loop is ours so
// that idle connections end at once on Stop and each request gets a deadline and a byte
// budget (the library's loop offers neither).
class THttpServer::TImpl::TListener final : public httplib::Server {
public:
  explicit TListener(TImpl& impl) : FImpl(impl) {}
  int ListeningSocket() const { return svr_sock_.load(); }

private:
  bool process_and_close_socket(socket_t sock) override;

  TImpl& FImpl;
};

// Hands the library's accepted connections to our bounded pool, after the address check.
class THttpServer::TImpl::TPoolTaskQueue final : public httplib::TaskQueue {
public:
  explicit TPoolTaskQueue(TImpl& impl) : FImpl(impl) {}
  void enqueue(std::function<void()> fn) override {
    tlsProbing = true;
    tlsProbedSocket = -1;
    fn();
    tlsProbing = false;
    const int sock = tlsProbedSocket;
    if (sock >= 0 && !FImpl.Admit(sock)) {
      ::close(sock);
      return;
    }
    FImpl.FPool.Enqueue(std::move(fn));
  }
  // The pool outlives the accept loops; THttpServer::Stop shuts it down.
  void shutdown() override {}

private:
  TImpl& FImpl;
};

bool THttpServer::TImpl::TListener::process_and_close_socket(socket_t sock) {
  if (tlsProbing) {
    tlsProbedSocket = sock;
    return true;
  }
  bool ret = false;
  if (FImpl.TrackConnection(sock)) {
    ++FImpl.FOwner.FAcceptedConnections;
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    const int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    TConnectionStream stream(sock, FImpl.FLimits);
    TConnectionContext context;
    tlsConnection = &context;
    std::size_t remaining = FImpl.FKeepAliveMax;
    while (remaining > 0 && !FImpl.Stopping() && stream.WaitForRequest(FImpl.FLimits.KeepAliveTimeout)) {
      context = TConnectionContext{};
      context.Stream = &stream;
      stream.BeginRequest(FImpl.FLimits.MaxBodySize + FImpl.FLimits.MaxHeaderSize);
      bool connectionClosed = false;
      try {
        ret = process_request(stream, remaining == 1, connectionClosed, nullptr);
      } catch (...) {
        ret = false;
      }
      if (!ret || connectionClosed || context.CloseAfterResponse || stream.Failed()) break;
      --remaining;
    }
    tlsConnection = nullptr;
  }
  FImpl.UntrackConnection(sock);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

THttpServer::TImpl::~TImpl() { Shutdown(); }

void THttpServer::TImpl::Listen(const TBindAddress& address, std::uint16_t& port) {
  auto listener = std::make_unique<TListener>(*this);
  Configure(*listener, address);
  errno = 0;
  bool bound;
  if (port == 0) {
    const int chosen = listener->bind_to_any_port(address.Address);
    bound = chosen > 0;
    if (bound) port = static_cast<std::uint16_t>(chosen);
  } else {
    bound = listener->bind_to_port(address.Address, port);
  }
  if (!bound) {
    const int error = errno != 0 ? errno : EADDRINUSE;
    throw Common::EOSError("Cannot listen on TCP " + address.Address + " port " + std::to_string(port), error);
  }
  ::listen(listener->ListeningSocket(), LISTEN_BACKLOG);

  TListener* raw = listener.get();
  FListeners.push_back(std::move(listener));
  FListenThreads.emplace_back([raw] { raw->listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so Start returns only after it does.
  while (!raw->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void THttpServer::TImpl::Configure(TListener& listener, const TBindAddress& address) {
  listener.new_task_queue = [this] { return new TPoolTaskQueue(*this); };
  // Without it every keep-alive reply waits for the client's delayed ACK (~40 ms).
  listener.set_tcp_nodelay(true);
  const bool dualStack = address.DualStack;
  listener.set_socket_options([dualStack](socket_t sock) {
    // SO_REUSEADDR lets a restarted service bind while old connections linger in
    // TIME_WAIT; unlike the library's default SO_REUSEPORT it does not let a second
    // program share the listening port.
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int domain = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET6) {
      const int v6only = dualStack ? 0 : 1;
      ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  // A request line or header block the library cannot parse gets its 400 here: the
  // connection must end with it, or the bytes after it would be read as a new request.
  listener.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 400) {
      if (tlsConnection != nullptr) tlsConnection->CloseAfterResponse = true;
      if (!res.has_header("Connection")) res.set_header("Connection", "close");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }));
  // The library's own loop is replaced (process_and_close_socket); these values only
  // feed its "Keep-Alive: timeout=, max=" reply header.
  listener.set_keep_alive_max_count(FKeepAliveMax);
  listener.set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(FLimits.KeepAliveTimeout).count()));
  listener.set_read_timeout(FLimits.ReadTimeout);
  listener.set_write_timeout(FLimits.WriteTimeout);
  // A second guard behind the Content-Length check in Check.
  listener.set_payload_max_length(FLimits.MaxBodySize);
  listener.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return PreRoute(req, res); });
  listener.set_expect_100_continue_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return ExpectContinue(req, res); });
  listener.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { BodyReceived(req, res); });
  listener.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      SendFailure(e.what(), res);
    } catch (...) {
      SendFailure("Unknown error", res);
    }
  });
}

void THttpServer::TImpl::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    FStopping = true;
    FStoppingFlag = true;
    // Wakes connection threads waiting for a request or a reply to drain; the thread
    // closes the descriptor itself (after UntrackConnection), so it cannot be reused
    // under us.
    for (const auto& [sock, address] : FConnections) ::shutdown(sock, SHUT_RDWR);
  }
  for (auto& listener : FListeners) listener->stop();
  // Connections still queued run now and close at once (they see FStopping).
  FPool.Shutdown();
  for (auto& thread : FListenThreads)
    if (thread.joinable()) thread.join();
  FDiscovery.Stop();
}

bool THttpServer::TImpl::Admit(int sock) {
  std::string address = PeerAddress(sock);
  if (IsLoopbackAddress(address)) address.clear(); // not counted
  std::lock_guard<std::mutex> lock(FConnectionsLock);
  if (FStopping) return false;
  if (!address.empty()) {
    std::size_t& count = FPerAddress[address];
    if (count >= FLimits.MaxConnectionsPerAddress) return false;
    ++count;
  }
  FConnections.emplace(sock, std::move(address));
  return true;
}

bool THttpServer::TImpl::TrackConnection(int sock) {
  std::lock_guard<std::mutex> lock(FConnectionsLock);
  // Admitted on the accept thread; a job that runs after Shutdown began just closes.
  return !FStopping && FConnections.count(sock) != 0;
}

void THttpServer::TImpl::UntrackConnection(int sock) {
  std::lock_guard<std::mutex> lock(FConnectionsLock);
  const auto it = FConnections.find(sock);
  if (it == FConnections.end()) return;
  if (!it->second.empty()) {
    const auto counted = FPerAddress.find(it->second);
    if (counted != FPerAddress.end() && --counted->second == 0) FPerAddress.erase(counted);
  }
  FConnections.erase(it);
}

httplib::Server::HandlerResponse THttpServer::TImpl::PreRoute(const httplib::Request& req, httplib::Response& res) {
  using HR = httplib::Server::HandlerResponse;
  TConnectionContext* context = tlsConnection;
  QL_ASSERT(UNIT_NAME, context != nullptr);
  if (context->Stream != nullptr) context->Stream->HeaderComplete();
  const bool bodyAnnounced = AnnouncesBody(req);
  try {
    THttpRequest request = context->Pending ? std::move(*context->Pending) : Check(req);
    context->Pending.reset();
    if (request.Method == "POST" && bodyAnnounced) {
      context->Pending = std::move(request);
      return HR::Unhandled; // the library reads the body, then calls BodyReceived
    }
    Execute(request, res);
  } catch (const ECoreHttpException& e) {
    SendError(e, res);
  } catch (const std::exception& e) {
    SendFailure(e.what(), res); // an authorisation that failed (the settings unreadable, say)
  }
  // Answered without reading an announced body (an error, or a GET that carries one), or
  // a request whose framing we could not trust.
  if (bodyAnnounced || res.status == 400) {
    context->CloseAfterResponse = true;
    res.set_header("Connection", "close");
  }
  return HR::Handled;
}

int THttpServer::TImpl::ExpectContinue(const httplib::Request& req, httplib::Response& res) {
  TConnectionContext* context = tlsConnection;
  QL_ASSERT(UNIT_NAME, context != nullptr);
  if (context->Stream != nullptr) context->Stream->HeaderComplete();
  try {
    context->Pending = Check(req);
    return 100;
  } catch (const ECoreHttpException& e) {
    SendError(e, res);
  } catch (const std::exception& e) {
    SendFailure(e.what(), res);
  }
  context->CloseAfterResponse = true;
  res.set_header("Connection", "close");
  return res.status;
}

void THttpServer::TImpl::BodyReceived(const httplib::Request& req, httplib::Response& res) {
  TConnectionContext* context = tlsConnection;
  QL_ASSERT(UNIT_NAME, context != nullptr && context->Pending.has_value());
  THttpRequest request = std::move(*context->Pending);
  context->Pending.reset();
  request.PostStream.SetData(req.body);
  Execute(request, res);
}

THttpRequest THttpServer::TImpl::Check(const httplib::Request& req) {
  const THttpMethods method = req.method == "POST" ? hmPost : req.method == "GET" ? hmGet : 0;
  if (method == 0 || (FAllowedMethods & method) == 0) RaiseHttpError(405, "Method not allowed");

  // Body framing, before anything of the body is read.
  if (!HeaderNamesAreTokens(req)) RaiseHttpError(400, "Bad request");
  if (req.has_header("Transfer-Encoding")) RaiseHttpError(411, "Length required");
  if (req.has_header("Content-Encoding")) {
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!EqualsNoCase(Trim(encoding), "identity")) RaiseHttpError(415, "Unsupported media type");
  }
  std::uint64_t length = 0;
  if (!ParseContentLength(req, length)) RaiseHttpError(400, "Bad request");
  if (length > FLimits.MaxBodySize) RaiseHttpError(413, "Request entity too large");

  THttpRequest request;
  request.Method = req.method;
  request.URI = req.target;
  request.Document = req.path;
  request.RemoteIP = req.remote_addr;
  request.RemotePort = req.remote_port;
  request.LocalIP = req.local_addr;
  request.LocalPort = req.local_port;
  request.Params.insert(req.params.begin(), req.params.end());
  request.User = req.get_param_value("user");
  request.Password = req.get_param_value("pass");

  if ((FAuthMethods & method) != 0) {
    const auto basic = ParseBasicCredentials(req.get_header_value("Authorization"));
    if (!basic && request.User.empty()) RaiseHttpError(401, "Login required");
    if (basic) {
      request.User = basic->first;
      request.Password = basic->second;
    }
    const bool authorized = method == hmPost ? FOwner.AuthorizePost(request) : FOwner.AuthorizeGet(request);
    if (!authorized) RaiseHttpError(403, "Forbidden");
  }
  return request;
}

void THttpServer::TImpl::Execute(THttpRequest& request, httplib::Response& res) {
  THttpResponse response;
  try {
    if (request.Method == "POST")
      FOwner.HandlePost(request, response);
    else
      FOwner.HandleGet(request, response);
    res.status = 200;
    res.body = response.ContentStream.Data();
    if (!response.ContentType.empty()) res.set_header("Content-Type", response.ContentType);
  } catch (const ECoreHttpException& e) {
    SendError(e, res);
  } catch (const std::exception& e) {
    SendFailure(e.what(), res);
  } catch (...) {
    SendFailure("Unknown error", res);
  }
}

// THttpServer

THttpServer::THttpServer() = default;

THttpServer::~THttpServer() { Stop(); }

void THttpServer::SetKeepAlive(bool value) { FKeepAlive = value; }
void THttpServer::SetPort(std::uint16_t port) { FPort = port; }
void THttpServer::SetLocalOnly(bool value) { FLocalOnly = value; }
void THttpServer::SetLimits(const THttpServerLimits& limits) { FLimits = limits; }

void THttpServer::Start() {
  QL_ASSERT(UNIT_NAME, FImpl == nullptr);
  const int attempts = FPort == 0 ? ANY_PORT_ATTEMPTS : 1;
  for (int attempt = 1;; ++attempt) {
    try {
      StartOn(FPort);
      return;
    } catch (const Common::EOSError& e) {
      if (attempt >= attempts || e.ErrorCode() != EADDRINUSE) throw;
    }
  }
}

void THttpServer::StartOn(std::uint16_t port) {
  auto impl = std::make_unique<TImpl>(*this);
  const auto addresses = ServerBindAddresses(FLocalOnly);
  for (const auto& address : addresses) impl->Listen(address, port); // a failure shuts impl down
  impl->FDiscovery.Start(addresses, port);
  FAcceptedConnections = 0;
  FBoundPort = port;
  FImpl = std::move(impl);
}

void THttpServer::Stop() {
  if (!FImpl) return;
  FImpl->Shutdown();
  FImpl.reset();
  FBoundPort = 0;
}

void THttpServer::HandlePost(THttpRequest&, THttpResponse&) { RaiseHttpError(405, "Method not allowed"); }
void THttpServer::HandleGet(THttpRequest&, THttpResponse&) { RaiseHttpError(405, "Method not allowed"); }
bool THttpServer::AuthorizePost(THttpRequest&) { return false; }
bool THttpServer::AuthorizeGet(THttpRequest&) { return false; }

void THttpServer::RaiseHttpError(std::int32_t code, const std::string& message) { throw ECoreHttpException(code, message); }

} // namespace Core
