#pragma once

// The command server: THttpServer serving the command protocol on POST with Basic (or
// "user"/"pass" query) credentials. Each request body is a command document; the reply
// is a command document with the command's name and status, so every loadable command
// gets HTTP 200 whether it succeeded or not.

#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/XMLCommand.h"
#include "Core/Http/HttpServer.h"
#include "Core/Http/LoginThrottle.h"
#include "Core/Http/PasswordCache.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <mutex>
#include <string>

namespace Core {

// The settings part of the XmlSessionSetup reply.
struct TSessionSettings {
  bool Filtered = true;          // the LAN filter switch
  std::int32_t MonthStarts = 1;  // first day of the accounting month
};

// The machine-wide shaping parameters, the limits part of the XmlSessionSetup reply.
struct TSessionLimits {
  std::int32_t CtrlType = 0;
  std::int32_t RecvLimit = 0;
  std::int32_t SendLimit = 0;
  std::int32_t RecvDelay = 0;
  std::int32_t SendDelay = 0;
};

// What the command server asks of the engine. Called on connection threads, several at
// once; each call takes the locks it needs. The defaults answer as an engine that has no
// settings, no limits and no command handlers yet.
class ICommandHandler {
public:
  virtual ~ICommandHandler() = default;
  // Read under the Settings lock.
  virtual TSessionSettings SessionSettings() { return {}; }
  // Read under the process table lock.
  virtual TSessionLimits DeviceLimits() { return {}; }
  // Runs one command other than XmlSessionSetup: reads its values from request (cursor at
  // root), writes its payload into reply (cursor at root). False: no handler for this
  // command, which the reply reports as "Unimplemented command". An exception becomes a
  // failed reply carrying its message.
  virtual bool ExecuteCommand(Common::TXMLCommand command, Common::TCommandReader& request,
                              Common::TCommandWriter& reply) {
    return false;
  }
};

class THttpCommandServer : public THttpServer {
public:
  // Allows and authenticates POST only, keep-alive on. handler is not owned and must
  // outlive the server; null uses the defaults of ICommandHandler. Call Start to listen.
  THttpCommandServer(std::uint16_t port, bool localOnly, TPasswordCheck passwordCheck, ICommandHandler* handler);
  ~THttpCommandServer() override;

protected:
  void HandlePost(THttpRequest& request, THttpResponse& response) override;
  // User "admin" (exactly) with the stored password. With no password stored only the
  // local administrators are admitted: a loopback client whose socket belongs to root or
  // to a member of the group "quillon". A remote client then gets 403 saying a password
  // must be set, a local one of another account 403 saying who may connect, whatever
  // their credentials. Failed logins slow the client's next attempts (TLoginThrottle).
  bool AuthorizePost(THttpRequest& request) override;

public:
  // Where the server reports bursts of failed logins ("5 failed logins from 10.0.0.7");
  // unset: nowhere. Set before Start.
  void SetOnWarning(std::function<void(const std::string&)> onWarning) { FOnWarning = std::move(onWarning); }

  // Request bodies above this size are parsed at most MaxLargeParses at a time: a body of
  // a million empty elements takes ~14 times its size while parsed.
  static constexpr std::size_t LargeBodySize = 64 * 1024;
  static constexpr int MaxLargeParses = 4;

private:
  // Selects the handler by command; no handler raises EHttpException "Unimplemented command".
  void DispatchCommand(Common::TXMLCommand command, Common::TCommandReader& request, Common::TCommandWriter& reply);
  void XmlSessionSetup(Common::TCommandReader& request, Common::TCommandWriter& reply);
  // Loads the request document, runs its command and writes the reply document.
  void HandleCommandDocument(THttpRequest& request, THttpResponse& response);

  // The throttle's key for the request's client; owner: its socket's owner when local.
  std::string ClientKey(const THttpRequest& request, std::optional<std::uint32_t> owner) const;
  void AcquireLargeParse();
  void ReleaseLargeParse();

  TPasswordCache FPasswordCache;
  TLoginThrottle FThrottle;
  std::function<void(const std::string&)> FOnWarning;
  std::mutex FParseLock;
  std::condition_variable FParseFree;
  int FLargeParses = 0; // guarded by FParseLock
  ICommandHandler FDefaultHandler;
  ICommandHandler* FHandler; // not owned
};

// The body of the 403 a remote client gets while no password is stored.
inline constexpr const char* PasswordRequiredMessage = "A password must be set for remote access";
// The body of the 403 a local client of another account gets while no password is stored.
inline constexpr const char* LocalAdminRequiredMessage =
    "Without a password only root and members of the group quillon may use the service: "
    "join that group or set a password";

} // namespace Core
