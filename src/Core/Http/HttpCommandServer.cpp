#include "Core/Http/HttpCommandServer.h"

#include "Common/HttpComm/CommonHttpComm.h"
#include "Common/IPUtil.h"
#include "Common/Types/Version.h"
#include "Core/Http/BindAddresses.h"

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
  Stop();
}

bool THttpCommandServer::AuthorizePost(THttpRequest& request) {
  // Checked first and apart from the credentials: the default empty password must not
  // open the service to the network.
  if (FPasswordCache.IsEmpty() && !IsLoopbackAddress(request.RemoteIP)) RaiseHttpError(403, PasswordRequiredMessage);
  if (request.User != USER_NAME) return false;
  return FPasswordCache.Verify(request.Password);
}

void THttpCommandServer::HandlePost(THttpRequest& request, THttpResponse& response) {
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
