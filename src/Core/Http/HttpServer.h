#pragma once

// Unit Core.Http.Server: the service's HTTP server and its discovery listener.
//
// THttpServer accepts requests on every bound address, checks method, body framing and
// credentials before any body byte is read, and hands the request to HandlePost or
// HandleGet on a connection thread (several at once). A derived class supplies those
// handlers and the authorisation; this class answers everything else:
//   405 a method not in AllowedMethods       401 no credentials (Basic realm)
//   403 credentials refused ("Forbidden")      500 a handler failure (its message as body)
//   411 a chunked body (its size is unknown)   413 a body above MaxBodySize, not read
//   415 a compressed body                      400 an unreadable Content-Length
// Answers given before the body was read close the connection; all others keep it open.

#include "Common/HttpComm/CommonHttpComm.h"
#include "Core/Http/HttpTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Core {

class THttpServer : public Common::TCommonHttpComm {
public:
  THttpServer();
  // Stop. A derived class whose handlers use its own members calls Stop in its own
  // destructor, before those members go.
  ~THttpServer() override;

  // Set these before Start; they are read by the connection threads without a lock.
  void SetKeepAlive(bool value);
  // 0: any free port (tests); Port() then tells which one was taken.
  void SetPort(std::uint16_t port);
  // Bind the loopback addresses only (127.0.0.1 and ::1); otherwise every local IPv4 and
  // IPv6 address.
  void SetLocalOnly(bool value);
  void SetLimits(const THttpServerLimits& limits);
  const THttpServerLimits& Limits() const { return FLimits; }
  void SetAllowedMethods(THttpMethods value) { FAllowedMethods = value; }
  void SetAuthMethods(THttpMethods value) { FAuthMethods = value; }
  THttpMethods AllowedMethods() const { return FAllowedMethods; }
  THttpMethods AuthMethods() const { return FAuthMethods; }

  // Binds the TCP port on every address, then the UDP discovery port (the same number),
  // and starts serving. A port already in use fails with EOSError and leaves nothing
  // open. Not thread-safe against Stop.
  void Start();
  // Stops accepting, closes every open connection (a request in a handler finishes
  // first) and the discovery listener, and joins all threads. Idempotent.
  void Stop();

  // The TCP and UDP port in use; 0 when stopped.
  std::uint16_t Port() const { return FBoundPort.load(); }
  // Connections accepted since Start (tests watch keep-alive with it).
  std::uint64_t AcceptedConnections() const { return FAcceptedConnections.load(); }

protected:
  // On a connection thread. Fill Response or raise: ECoreHttpException for an HTTP error
  // status, anything else for a 500 carrying the message. Both fail with 405 here.
  virtual void HandlePost(THttpRequest& request, THttpResponse& response);
  virtual void HandleGet(THttpRequest& request, THttpResponse& response);
  // Request.User and Request.Password hold the credentials, Request.RemoteIP the client.
  // False answers 403 "Forbidden"; raising ECoreHttpException answers with its own code
  // and message. False here.
  virtual bool AuthorizePost(THttpRequest& request);
  virtual bool AuthorizeGet(THttpRequest& request);

  [[noreturn]] static void RaiseHttpError(std::int32_t code, const std::string& message);

private:
  struct TImpl;
  friend struct TImpl;

  void StartOn(std::uint16_t port);

  THttpServerLimits FLimits;
  bool FKeepAlive = true;
  std::uint16_t FPort = 8702;
  bool FLocalOnly = false;
  THttpMethods FAllowedMethods = 0;
  THttpMethods FAuthMethods = 0;
  std::atomic<std::uint16_t> FBoundPort{0};
  std::atomic<std::uint64_t> FAcceptedConnections{0};
  std::unique_ptr<TImpl> FImpl; // the running server; null while stopped
};

} // namespace Core
