#include "Common/HttpComm/GUIHttpClient.h"

#include <httplib.h>

#include <csignal>
#include <mutex>
#include <utility>

namespace Common {

namespace {

const char* const UNIT_NAME = "Common.HttpComm";
const char* const USER_NAME = "admin";

template <class... Ts>
struct TOverloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... Ts>
TOverloaded(Ts...) -> TOverloaded<Ts...>;

EHttpSocketException TransportError(httplib::Error error, const std::string& url) {
  using K = EHttpSocketException::TKind;
  switch (error) {
  case httplib::Error::Connection:
    return {K::Connect, url, {}, "Could not connect to " + url};
  case httplib::Error::ConnectionTimeout:
    return {K::ConnectTimeout, url, {}, "Connection to " + url + " timed out"};
  case httplib::Error::Read:
    return {K::Read, url, {}, "Connection to " + url + " was closed or timed out while waiting for the reply"};
  case httplib::Error::Write:
    return {K::Write, url, {}, "Connection to " + url + " was closed or timed out while sending the request"};
  default:
    return {K::Other, url, httplib::to_string(error), "HTTP request to " + url + " failed: " + httplib::to_string(error)};
  }
}

// A request written to a service that has just gone (killed, restarted) would end the whole
// program with SIGPIPE: the HTTP library writes without MSG_NOSIGNAL. Ignored, the write
// fails and the caller gets the write error like any other lost connection. A handler the
// program installed itself is left alone.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current{};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
  });
}

} // namespace

TGUIHttpClient::TGUIHttpClient(std::string host, std::string password, std::uint16_t defaultPort,
                               THttpClientTimeouts timeouts)
    : FHost(std::move(host)), FPassword(std::move(password)), FUrl(MakeHostUrl(FHost, defaultPort)),
      FClient(std::make_unique<httplib::Client>(FUrl.Host, FUrl.Port)) {
  IgnoreBrokenPipes();
  FClient->set_keep_alive(true);
  // Without it a keep-alive request waits for the delayed ACK of the previous reply:
  // measured 16-38 requests/s instead of thousands.
  FClient->set_tcp_nodelay(true);
  FClient->set_connection_timeout(timeouts.Connect);
  FClient->set_read_timeout(timeouts.Read);
  FClient->set_write_timeout(timeouts.Write);
  // Sent with every request, the first one included: no round trip for a challenge.
  FClient->set_basic_auth(USER_NAME, FPassword);
  FClient->set_follow_location(false);
  // The service never compresses; not asking keeps a hostile peer's zip bomb out.
  FClient->set_decompress(false);
}

TGUIHttpClient::~TGUIHttpClient() = default;

void TGUIHttpClient::SendCommand(TXMLCommand command, const std::vector<std::string>& names,
                                 const std::vector<TCommandValue>& values) {
  QL_ASSERT(UNIT_NAME, names.size() == values.size());
  FResponseStream.Clear();
  FWriter.Reset();
  FWriter.SetCommand(command);
  FWriter.GoRoot();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    std::visit(TOverloaded{
                   [&](std::int8_t v) { FWriter.WriteInteger(name, v); },
                   [&](std::int16_t v) { FWriter.WriteInteger(name, v); },
                   [&](std::int32_t v) { FWriter.WriteInteger(name, v); },
                   [&](TXMLDate v) { FWriter.WriteDate(name, v.Value); },
                   [&](bool v) { FWriter.WriteBool(name, v); },
                   [&](std::uint8_t v) { FWriter.WriteCardinal(name, v); },
                   [&](std::uint16_t v) { FWriter.WriteCardinal(name, v); },
                   [&](std::uint32_t v) { FWriter.WriteCardinal(name, v); },
                   [&](std::int64_t v) { FWriter.WriteInt64(name, v); },
                   [&](std::uint64_t v) { FWriter.WriteUInt64(name, v); },
                   [&](const std::string& v) { FWriter.WriteString(name, v); },
               },
               values[i]);
  }
  FWriter.Save();

  Post();

  FReader.Load();
  if (!FReader.Status()) throw EHttpException(FReader.Message());
}

void TGUIHttpClient::Post() {
  httplib::Request request;
  request.method = "POST";
  request.path.assign(1, '/'); // not = "/": GCC 12 warns falsely (-Wrestrict) on that
  request.headers.emplace("Content-Type", "text/xml; charset=utf-8");
  request.body = FRequestStream.Data();

  std::string body;
  bool tooLarge = false;
  request.response_handler = [&](const httplib::Response& response) {
    const auto length = response.get_header_value<std::uint64_t>("Content-Length");
    if (length > MaxReplySize) tooLarge = true;
    // A process table with its histories runs to hundreds of kilobytes each second:
    // growing the text by doubling would copy it several times into fresh pages.
    else if (length > 0) body.reserve(static_cast<std::size_t>(length));
    return !tooLarge;
  };
  request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    if (body.size() + size > MaxReplySize) {
      tooLarge = true;
      return false;
    }
    body.append(data, size);
    return true;
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  if (!FClient->send(request, response, error)) {
    Disconnect();
    if (tooLarge) {
      const std::string limit = std::to_string(MaxReplySize / (1024 * 1024));
      throw EHttpSocketException(EHttpSocketException::TKind::TooLarge, FUrl.Url, limit,
                                 "Reply from " + FUrl.Url + " is larger than " + limit + " MiB");
    }
    throw TransportError(error, FUrl.Url);
  }

  if (response.status < 200 || response.status > 299) {
    Disconnect();
    if (response.status == 403) {
      // The service says why it refused unless the password was simply wrong ("Forbidden").
      if (body.empty() || body == "Forbidden" || body.size() > MaxRefusalText) throw EHttpIncorrectPassword();
      throw EHttpException(body);
    }
    std::string statusLine("HTTP/1.1 ");
    statusLine.append(std::to_string(response.status));
    if (!response.reason.empty()) statusLine.append(1, ' ').append(response.reason);
    throw EHttpProtocolException(response.status, statusLine, std::move(body));
  }
  FResponseStream.SetData(std::move(body));
}

void TGUIHttpClient::SetPassword(const std::string& password) {
  FPassword = password;
  FClient->set_basic_auth(USER_NAME, FPassword);
}

void TGUIHttpClient::Disconnect() { FClient->stop(); }

} // namespace Common
