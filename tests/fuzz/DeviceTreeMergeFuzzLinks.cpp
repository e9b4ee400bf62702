// What the reply-merge fuzz target links in place of the HTTP client and the language
// table: the merge never sends a command (its devices are never ready) and shows English.
// Keeping them out keeps httplib and the console's resources out of the fuzz build.

#include "Common/HttpComm/GUIHttpClient.h"
#include "GUI/Lang/Translate.h"

#include <cstdlib>

// Never made here; complete only so the client's owning pointer can be destroyed.
namespace httplib {
class Client {};
} // namespace httplib

namespace Common {

TGUIHttpClient::TGUIHttpClient(std::string host, std::string password, std::uint16_t defaultPort,
                               THttpClientTimeouts)
    : FHost(std::move(host)), FPassword(std::move(password)), FUrl(MakeHostUrl(FHost, defaultPort)) {}
TGUIHttpClient::~TGUIHttpClient() = default;
void TGUIHttpClient::SendCommand(TXMLCommand, const std::vector<std::string>&, const std::vector<TCommandValue>&) {
  std::abort(); // a device that is not ready never sends
}
void TGUIHttpClient::Disconnect() {}

} // namespace Common

namespace GUI {

QString Translate(const QString& Text) { return Text; }

} // namespace GUI
