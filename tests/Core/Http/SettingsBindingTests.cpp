// The command server wired to the service's real Settings: the stored (hashed) password
// opens it, a changed password takes effect on the next request, and XmlSessionSetup
// reports the stored settings.

#include "Core/Http/CommandServerFixture.h"
#include "Core/Http/SettingsBinding.h"

#include "Common/HttpComm/GUIHttpClient.h"
#include "Core/DB.h"
#include "Core/Settings.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

using Common::TXMLCommand;

namespace {

// Command handler that reads its session settings from the real settings object on each call, so a
// change stored later shows in the next XmlSessionSetup.
class TSettingsEngine : public Core::ICommandHandler {
public:
  explicit TSettingsEngine(Core::TSettings& settings) : FSettings(settings) {}
  Core::TSessionSettings SessionSettings() override { return Core::ReadSessionSettings(FSettings); }

private:
  Core::TSettings& FSettings;
};

class SettingsBinding : public ::testing::Test {
protected:
  // Members are built in declaration order: the temporary folder first, then the database in it,
  // the settings on that database and the engine on the settings.
  SettingsBinding() : FDatabase(FDir.Path()), FSettings(FDatabase), FEngine(FSettings) {
    FSettings.LoadCommonParams();
  }
  // Holds the settings lock while changing and saving. The defaults keep filtering on and the
  // month starting on day 1.
  void Store(const std::string& password, bool filtered = true, Common::TDayOfMonth monthStarts = 1) {
    Core::TSettingsLock lock(FSettings);
    FSettings.SetPassword(password);
    FSettings.SetFilterUsed(filtered);
    FSettings.SetMonthStarts(monthStarts);
    FSettings.SaveCommonParams();
  }
  void Start() {
    // Port 0 is asked for; the port actually used is read back through Port() in Client.
    FServer = std::make_unique<Core::THttpCommandServer>(0, true, Core::SettingsPasswordCheck(FSettings), &FEngine);
    FServer->Start();
  }
  Common::TGUIHttpClient Client(const std::string& password) { return {"127.0.0.1", password, FServer->Port()}; }
  // Returns the exception text of a failed XmlSessionSetup, or an empty string when it succeeds.
  static std::string Failure(Common::TGUIHttpClient& client) {
    try {
      client.SendCommand(TXMLCommand::XmlSessionSetup);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  TestSupport::TTempDir FDir;
  Core::TDatabase FDatabase;
  Core::TSettings FSettings;
  TSettingsEngine FEngine;
  std::unique_ptr<Core::THttpCommandServer> FServer; // stopped before the settings go
};

TEST_F(SettingsBinding, StoredPasswordOpensAndAChangeTakesEffectAtOnce) {
  Store("first", false, 15);
  Start();
  auto first = Client("first");
  EXPECT_EQ(Failure(first), "");
  auto& reader = first.Reader();
  reader.EnterNode("settings");
  EXPECT_FALSE(reader.ReadBool("filtered"));
  EXPECT_EQ(reader.ReadInteger("mstarts"), 15);
  // Differs from the stored password only in case, which must not be accepted.
  auto wrong = Client("First");
  EXPECT_EQ(Failure(wrong), "Incorrect password");

  Store("second");
  // The same client, with its password unchanged, is refused on the very next request after the
  // store.
  EXPECT_EQ(Failure(first), "Incorrect password");
  auto second = Client("second");
  EXPECT_EQ(Failure(second), "");
  EXPECT_EQ(Failure(second), "");
}

TEST_F(SettingsBinding, NoStoredPasswordAdmitsTheEmptyPasswordOnLoopback) {
  Store("");
  Start();
  auto empty = Client("");
  EXPECT_EQ(Failure(empty), "");
  auto other = Client("x");
  // The empty stored password admits only the empty password.
  EXPECT_EQ(Failure(other), "Incorrect password");
}

} // namespace
