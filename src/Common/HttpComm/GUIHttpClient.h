#pragma once

// The console's end of the command protocol (unit GUI.Http.Client, kept in Common so that
// the tests and tools drive a service the way the console does): one POST per command,
// the body a command document, the reply document loaded into Reader().
//
// One client per device; used only by that device's worker thread.

#include "Common/HttpComm/CommonHttpComm.h"
#include "Common/HttpComm/HostUrl.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"
#include "Common/Streaming/XMLCommand.h"
#include "Common/Streaming/XMLValues.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace httplib {
class Client;
}

namespace Common {

// A date request value (TDateTime alone would be taken for a number).
struct TXMLDate {
  TDateTime Value = 0;
};

// One request value; its type chooses the element's encoding: 8-, 16- and 32-bit signed
// as Integer, TXMLDate as Date, bool as Boolean, 8-, 16- and 32-bit unsigned as Cardinal,
// 64-bit signed and unsigned as such, text as Text.
using TCommandValue = std::variant<std::int8_t, std::int16_t, std::int32_t, TXMLDate, bool, std::uint8_t,
                                   std::uint16_t, std::uint32_t, std::int64_t, std::uint64_t, std::string>;

// How long the client waits. The service answers most commands in milliseconds, but
// XmlResetUsage compacts the database file and a usage query over years of data scans
// many rows, so the read time-out (the longest silence while a reply is awaited) is
// generous; connecting is quick on any LAN, so a dead or unreachable host is given up
// after 10 s instead of the system's two minutes of SYN retries.
struct THttpClientTimeouts {
  std::chrono::milliseconds Connect{10'000};
  std::chrono::milliseconds Read{60'000};
  std::chrono::milliseconds Write{30'000};
};

class TGUIHttpClient : public TCommonHttpComm {
public:
  static constexpr std::uint16_t DefaultPort = 8702;
  // Replies above this size are refused (EHttpSocketException) without being kept: the
  // largest real replies (a process table with histories, a usage list) stay far below.
  static constexpr std::size_t MaxReplySize = 64 * 1024 * 1024;
  // A 403 body longer than this is not shown as the reason.
  static constexpr std::size_t MaxRefusalText = 1024;

  // host: as the user typed it, possibly with a port (see MakeHostUrl). Nothing is
  // connected until the first command.
  TGUIHttpClient(std::string host, std::string password, std::uint16_t defaultPort = DefaultPort,
                 THttpClientTimeouts timeouts = {});
  ~TGUIHttpClient() override;

  const std::string& Host() const { return FHost; }
  const std::string& Password() const { return FPassword; }
  const THostUrl& Url() const { return FUrl; }

  // Sends the command with the named values (names and values pair up by index; unequal
  // lengths are a programming error) and loads the reply into Reader(). Raises
  // EHttpSocketException for connection failures, EHttpException for HTTP 403 with the
  // service's reason ("Incorrect password" when it gives none beyond "Forbidden"),
  // EHttpProtocolException for other HTTP failures (after Disconnect), the
  // document errors of TCommandReader::Load for an unreadable reply, and EHttpException
  // with the service's message for a failed command.
  void SendCommand(TXMLCommand command, const std::vector<std::string>& names = {},
                   const std::vector<TCommandValue>& values = {});

  // The last reply; valid after a SendCommand that returned.
  TCommandReader& Reader() { return FReader; }
  // Bytes of the last reply body.
  std::size_t ReplySize() const { return FResponseStream.Size(); }

  // The password for the next commands (after the service's was changed).
  void SetPassword(const std::string& password);

  // Closes the connection; the next command opens a new one.
  void Disconnect();

private:
  void Post();

  std::string FHost;
  std::string FPassword;
  THostUrl FUrl;
  TMemoryStream FRequestStream;
  TMemoryStream FResponseStream;
  TCommandWriter FWriter{FRequestStream};
  TCommandReader FReader{FResponseStream};
  std::unique_ptr<httplib::Client> FClient;
};

} // namespace Common
