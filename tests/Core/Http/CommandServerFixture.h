#pragma once

// A command server on a free loopback port with a test engine behind it, and ways to
// talk to it: the console's client, the library's client, raw sockets.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Core/Http/HttpCommandServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace HttpTest {

// Settings, limits and a few commands of its own.
//   XmlGetProcessIcon: writes "icon" then fails, so the payload stays in a failed reply.
//   XmlGetAutoBlock: opens a container and fails without closing it.
//   XmlGetConnections: echoes "pid".
class TTestEngine : public Core::ICommandHandler {
public:
  Core::TSessionSettings SessionSettings() override { return Settings; }
  Core::TSessionLimits DeviceLimits() override { return Limits; }
  bool ExecuteCommand(Common::TXMLCommand command, Common::TCommandReader& request,
                      Common::TCommandWriter& reply) override;

  Core::TSessionSettings Settings{false, 15};
  Core::TSessionLimits Limits{1, 200, 300, 40, 50};
};

class CommandServerTest : public ::testing::Test {
protected:
  // The stored password is fixed before the server starts; the engine may be null.
  void StartServer(bool localOnly = true, const std::string& password = "secret", const Core::THttpServerLimits& limits = {},
                   Core::ICommandHandler* engine = nullptr);
  void TearDown() override { FServer.reset(); }

  std::unique_ptr<Common::TGUIHttpClient> Client(const std::string& password, const std::string& host = "127.0.0.1");
  // A command document as the console writes it, with any text as the command name.
  static std::string RequestDocument(const std::string& commandName);
  // Loads a reply body.
  struct TReply {
    Common::TXMLCommand Command = Common::TXMLCommand::XmlInvalidCommand;
    bool Status = false;
    std::string Message;
  };
  static TReply ParseReply(const std::string& body);

  TTestEngine FEngine;
  std::string FPassword;
  std::atomic<int> FVerifyCalls{0};
  std::unique_ptr<Core::THttpCommandServer> FServer;
  std::uint16_t FPort = 0;
};

} // namespace HttpTest
