#include "Core/Http/HttpCommandServer.h"

#include "Common/HttpComm/CommonHttpComm.h"
#include "Common/IPUtil.h"
#include "Common/Types/Version.h"
#include "Core/Http/BindAddresses.h"
#include "Core/Http/SocketOwner.h"

#include <arpa/inet.h>
#include <malloc.h>

namespace Core {

namespace {
const char* const USER_NAME = "admin";
const char* const REPLY_CONTENT_TYPE = "text/xml; charset=utf-8";
} // namespace

THttpCommandServer::THttpCommandServer(std::uint16_t port, bool localOnly, TPasswordCheck passwordCheck,
                                       ICommandHandler* handler)
    : FPasswordCache(std::move(passwordCheck)), FHandler(handler != nullptr ? handler : &FDefaultHandler) {
  SetKeepAlive(true);
  SetPort(port);
  SetLocalOnly(localOnly);
  SetAllowedMethods(hmPost);
  SetAuthMethods(hmPost);
}

THttpCommandServer::~THttpCommandServer() {
  // The connection threads call into this object; end them before its members go.
  // Threads held back by the login throttle are let go first.
  FThrottle.Stop();
  Stop();
}

namespace {

// "::ffff:10.0.0.7" as "10.0.0.7": one client, one key and one text in the log.
std::string PlainAddress(const std::string& address) {
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) return address.substr(7);
  return address;
}

} // namespace

std::string THttpCommandServer::ClientKey(const THttpRequest& request, std::optional<std::uint32_t> owner) const {
  const std::string address = PlainAddress(request.RemoteIP);
  if (!IsLoopbackAddress(request.RemoteIP)) return address;
  // Every local account comes from 127.0.0.1: one account's guessing must not slow the
  // others (root least of all), so local clients count by the socket's owner.
  return owner ? address + " (uid " + std::to_string(*owner) + ")" : address;
}

bool THttpCommandServer::AuthorizePost(THttpRequest& request) {
  // Checked first and apart from the credentials: the default empty password must open
  // the service neither to the network nor to every account of this machine.
  // The socket's owner of a local client, asked of the kernel once per request.
  std::optional<std::uint32_t> owner;
  if (IsLoopbackAddress(request.RemoteIP))
    owner = TcpSocketOwner(request.RemoteIP, request.RemotePort, request.LocalIP, request.LocalPort);
  if (FPasswordCache.IsEmpty()) {
    if (!IsLoopbackAddress(request.RemoteIP)) RaiseHttpError(403, PasswordRequiredMessage);
    if (!owner || !IsLocalAdministrator(*owner)) RaiseHttpError(403, LocalAdminRequiredMessage);
  }
  const std::string client = ClientKey(request, owner);
  const auto delay = FThrottle.DelayFor(client);
  if (delay.count() > 0 && !FThrottle.Wait(delay)) RaiseHttpError(503, "Service is stopping");
  if (request.User == USER_NAME && FPasswordCache.Verify(request.Password)) return true;
  if (const std::size_t count = FThrottle.Failed(client); count > 0 && FOnWarning)
    FOnWarning(std::to_string(count) + " failed logins from " + client);
  return false;
}

void THttpCommandServer::AcquireLargeParse() {
  std::unique_lock<std::mutex> lock(FParseLock);
  FParseFree.wait(lock, [this] { return FLargeParses < MaxLargeParses; });
  ++FLargeParses;
}

void THttpCommandServer::ReleaseLargeParse() {
  {
    std::lock_guard<std::mutex> lock(FParseLock);
    --FLargeParses;
  }
  FParseFree.notify_one();
}

void THttpCommandServer::HandlePost(THttpRequest& request, THttpResponse& response) {
  // A large body is parsed only while fewer than MaxLargeParses others are, and the heap
  // its document took is handed back to the system afterwards.
  struct TLargeParse {
    THttpCommandServer* Server = nullptr;
    ~TLargeParse() {
      if (Server == nullptr) return;
      Server->ReleaseLargeParse();
      ::malloc_trim(0);
    }
  } largeParse;
  if (request.PostStream.Size() > LargeBodySize) {
    AcquireLargeParse();
    largeParse.Server = this;
  }
  HandleCommandDocument(request, response);
}

void THttpCommandServer::HandleCommandDocument(THttpRequest& request, THttpResponse& response) {
  Common::TCommandReader reader(request.PostStream);
  Common::TCommandWriter writer(response.ContentStream);
  // A document that does not load leaves with its failure: HTTP 500 with its message.
  reader.Load();
  try {
    DispatchCommand(reader.Command(), reader, writer);
    writer.SetStatus(true);
  } catch (const std::exception& e) {
    // What the command wrote before failing stays in the reply.
    writer.SetStatus(false);
    writer.SetMessage(e.what());
  }
  writer.SetCommand(reader.Command());
  writer.Save();
  // A handler that left a container open fails the request ("Non-empty XML stack").
  writer.Destroy();
  reader.Destroy();
  response.ContentType = REPLY_CONTENT_TYPE;
}

void THttpCommandServer::DispatchCommand(Common::TXMLCommand command, Common::TCommandReader& request,
                                         Common::TCommandWriter& reply) {
  switch (command) {
  case Common::TXMLCommand::XmlSessionSetup:
    XmlSessionSetup(request, reply);
    return;
  case Common::TXMLCommand::XmlInvalidCommand:
    break;
  default:
    if (FHandler->ExecuteCommand(command, request, reply)) return;
    break;
  }
  throw Common::EHttpException("Unimplemented command");
}

void THttpCommandServer::XmlSessionSetup(Common::TCommandReader&, Common::TCommandWriter& reply) {
  reply.WriteString("version", Common::GetVersionText());
  reply.WriteString("nodename", Common::GetComputerName());

  const TSessionSettings settings = FHandler->SessionSettings();
  reply.PushNode();
  reply.OpenNode("settings");
  reply.WriteBool("filtered", settings.Filtered);
  reply.WriteInteger("mstarts", settings.MonthStarts);
  // Whether an access password is stored (never the password itself).
  reply.WriteBool("password-set", !FPasswordCache.IsEmpty());
  reply.PopNode();

  const TSessionLimits limits = FHandler->DeviceLimits();
  reply.PushNode();
  reply.OpenNode("limits");
  reply.WriteInteger("ctrl-type", limits.CtrlType);
  reply.WriteInteger("recv-limit", limits.RecvLimit);
  reply.WriteInteger("send-limit", limits.SendLimit);
  reply.WriteInteger("recv-delay", limits.RecvDelay);
  reply.WriteInteger("send-delay", limits.SendDelay);
  reply.PopNode();
  // The access password is never sent back.
}

} // namespace Core
