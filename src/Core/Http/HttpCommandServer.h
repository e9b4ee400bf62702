#pragma once

// The command server: THttpServer serving the command protocol on POST with Basic (or
// "user"/"pass" query) credentials. Each request body is a command document; the reply
// is a command document with the command's name and status, so every loadable command
// gets HTTP 200 whether it succeeded or not.

#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/XMLCommand.h"
#include "Core/Http/HttpServer.h"
#include "Core/Http/PasswordCache.h"

#include <cstdint>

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
  // User "admin" (exactly) with the stored password. With no password stored only
  // loopback clients are admitted: any other client gets 403 saying a password must be
  // set, whatever its credentials.
  bool AuthorizePost(THttpRequest& request) override;

private:
  // Selects the handler by command; no handler raises EHttpException "Unimplemented command".
  void DispatchCommand(Common::TXMLCommand command, Common::TCommandReader& request, Common::TCommandWriter& reply);
  void XmlSessionSetup(Common::TCommandReader& request, Common::TCommandWriter& reply);

  TPasswordCache FPasswordCache;
  ICommandHandler FDefaultHandler;
  ICommandHandler* FHandler; // not owned
};

// The body of the 403 a remote client gets while no password is stored.
inline constexpr const char* PasswordRequiredMessage = "A password must be set for remote access";

} // namespace Core
