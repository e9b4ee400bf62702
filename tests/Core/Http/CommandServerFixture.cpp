/*
 * Runs a command server on a free loopback port for each test and gives the tests ways to reach it
 * and read its answers. StartServer fixes FPassword first, then hands the server a password check
 * whose lambdas read that field and count verifications in FVerifyCalls. It records the real port
 * in FPort, which Client needs, so StartServer must run first. RequestDocument builds a request
 * document with any command name. ParseReply pulls the command, status and message out of a reply.
 * The test engine gives three failure and echo paths to check.
 */
#include "Core/Http/CommandServerFixture.h"

#include "Common/Streaming/MemoryStream.h"

namespace HttpTest {

bool TTestEngine::ExecuteCommand(Common::TXMLCommand command, Common::TCommandReader& request,
                                 Common::TCommandWriter& reply) {
  switch (command) {
  case Common::TXMLCommand::XmlGetProcessIcon:
    reply.WriteString("icon", "partial");
    // The throw comes after a value has been written, so tests can check that a failed reply still
    // carries the partial payload.
    throw Common::Exception("Icon cache is busy");
  case Common::TXMLCommand::XmlGetAutoBlock:
    reply.PushNode();
    reply.OpenNode("autoblock");
    // PushNode and OpenNode have no matching close before the throw, so the writer's node stack is
    // left non-empty.
    throw Common::Exception("Failed inside the list");
  case Common::TXMLCommand::XmlGetConnections:
    // The value is read and written as 64-bit, so a value above the 32-bit signed range, such as
    // 4000000000, makes the round trip intact.
    reply.WriteInt64("pid", request.ReadInt64("pid"));
    return true;
  default:
    // Returning false means not handled; the tests expect the client to see "Unimplemented
    // command" for these.
    return false;
  }
}

void CommandServerTest::StartServer(bool localOnly, const std::string& password, const Core::THttpServerLimits& limits,
                                    Core::ICommandHandler* engine) {
  FPassword = password;
  Core::TPasswordCheck check;
  // The lambdas capture this and read FPassword on each call, not a copy taken now. Counting every
  // Verify call lets tests see when the server skips a repeat comparison.
  check.Verify = [this](const std::string& candidate) {
    ++FVerifyCalls;
    return candidate == FPassword;
  };
  check.IsEmpty = [this] { return FPassword.empty(); };
  check.StoredForm = [this] { return FPassword; };
  // Port 0 lets the system choose a free port, so the real port can only be read after Start.
  FServer = std::make_unique<Core::THttpCommandServer>(0, localOnly, check, engine);
  FServer->SetLimits(limits);
  FServer->Start();
  FPort = FServer->Port();
  // A fatal assertion here only leaves this helper, so callers go on even if the port is 0.
  ASSERT_NE(FPort, 0);
}

std::unique_ptr<Common::TGUIHttpClient> CommandServerTest::Client(const std::string& password, const std::string& host) {
  return std::make_unique<Common::TGUIHttpClient>(host, password, FPort);
}

std::string CommandServerTest::RequestDocument(const std::string& commandName) {
  Common::TMemoryStream stream;
  Common::TCommandWriter writer(stream);
  writer.SetCommand(Common::TXMLCommand::XmlSessionSetup);
  writer.Save();
  std::string text = stream.Data();
  // Writing a real XmlSessionSetup document and then swapping the first occurrence of its name as
  // text allows names that are not in the enum, such as "XmlFrobnicate" or "xmlsessionsetup".
  const auto at = text.find("XmlSessionSetup");
  text.replace(at, std::string("XmlSessionSetup").size(), commandName);
  return text;
}

CommandServerTest::TReply CommandServerTest::ParseReply(const std::string& body) {
  Common::TMemoryStream stream(body);
  Common::TCommandReader reader(stream);
  reader.Load();
  return {reader.Command(), reader.Status(), reader.Message()};
}

} // namespace HttpTest
