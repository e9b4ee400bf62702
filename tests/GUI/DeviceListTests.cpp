// The stored device list: hosts and names in the console's settings, passwords in the
// secret store, or Base64 in the settings only where no secret store answers.

#include "GUI/Device/DeviceManager.h"
#include "GUI/Device/PasswordStore.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GuiTestSupport.h"
#include "Support/ChildProcess.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

using namespace GUI;

namespace {

class DeviceListTest : public ::testing::Test {
protected:
  void SetUp() override {
    GuiTest::App();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(FDir.Path().string()));
    QSettings().clear();
  }
  // A console with its own tree, as at a start.
  struct TConsole {
    explicit TConsole(IPasswordStore& passwords, GuiTest::TRecordingPrompts& prompts)
        : Manager(Model, prompts, passwords) {}
    TDeviceTreeModel Model;
    TDeviceManager Manager;
  };

  TestSupport::TTempDir FDir;
  GuiTest::TRecordingPrompts FPrompts;
};

// Port 1 on loopback: nothing listens, so the devices fail quickly and stay in the list.
const QString HostA = QStringLiteral("127.0.0.1:1");
const QString HostB = QStringLiteral("[::1]:1");

TEST_F(DeviceListTest, PasswordsGoToTheSecretStoreAndComeBack) {
  GuiTest::TMemoryPasswordStore store;
  {
    TConsole console(store, FPrompts);
    console.Manager.AddDevice(HostA, QStringLiteral("pässwörd ✓"), QStringLiteral("Office"));
    console.Manager.AddDevice(HostB, QString());
    console.Manager.SaveDeviceList();
  }
  QSettings settings;
  EXPECT_EQ(settings.value("Auto/Count").toInt(), 2);
  EXPECT_EQ(settings.value("Auto/Name0").toString(), HostA);
  EXPECT_EQ(settings.value("Auto/Nick0").toString(), QStringLiteral("Office"));
  EXPECT_EQ(settings.value("Auto/Name1").toString(), HostB);
  EXPECT_FALSE(settings.contains("Auto/Pass0")); // no clear copy beside the secret store
  EXPECT_FALSE(settings.contains("Auto/Pass1"));
  EXPECT_EQ(store.Items.size(), 2u);
  EXPECT_TRUE(FPrompts.Informations.isEmpty());

  TConsole loaded(store, FPrompts);
  loaded.Manager.LoadDeviceList();
  ASSERT_EQ(loaded.Model.DeviceCount(), 2);
  const TNodeDevice& a = *loaded.Model.DeviceNode(0)->Device;
  EXPECT_EQ(a.HostAddress(), HostA);
  EXPECT_EQ(a.DisplayName(), QStringLiteral("Office"));
  EXPECT_EQ(a.Password(), QStringLiteral("pässwörd ✓"));
  EXPECT_EQ(a.State(), TDeviceState::dsConnecting); // connected at once
  EXPECT_EQ(loaded.Model.DeviceNode(1)->Device->Password(), QString());

  // A shorter list drops the secrets of the devices no longer in it.
  loaded.Model.RemoveNode(loaded.Model.DeviceNode(1));
  loaded.Manager.SaveDeviceList();
  EXPECT_EQ(store.Items.size(), 1u);
}

TEST_F(DeviceListTest, WithoutASecretStorePasswordsAreBase64AndTheUserIsToldOnce) {
  GuiTest::TMemoryPasswordStore none;
  none.Available = false;
  {
    TConsole console(none, FPrompts);
    console.Manager.AddDevice(HostA, QStringLiteral("pässwörd"));
    console.Manager.SaveDeviceList();
    console.Manager.SaveDeviceList();
  }
  EXPECT_EQ(FPrompts.Informations.size(), 1);
  QSettings settings;
  EXPECT_EQ(settings.value("Auto/Pass0").toString(), QStringLiteral("cMOkc3N3w7ZyZA=="));

  TConsole loaded(none, FPrompts);
  loaded.Manager.LoadDeviceList();
  ASSERT_EQ(loaded.Model.DeviceCount(), 1);
  EXPECT_EQ(loaded.Model.DeviceNode(0)->Device->Password(), QStringLiteral("pässwörd"));

  // Once a secret store answers, the clear copy goes.
  GuiTest::TMemoryPasswordStore store;
  TConsole later(store, FPrompts);
  later.Manager.LoadDeviceList();
  later.Manager.SaveDeviceList();
  EXPECT_FALSE(QSettings().contains("Auto/Pass0"));
  EXPECT_EQ(store.Items.begin()->second, QStringLiteral("pässwörd"));
}

// The permission bits of a file.
mode_t ModeOf(const QString& file) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0) << file.toStdString();
  return info.st_mode & 07777;
}

TEST_F(DeviceListTest, TheSettingsFileHoldingPasswordsIsReadableByItsOwnerAlone) {
  const mode_t umaskBefore = ::umask(022);
  GuiTest::TMemoryPasswordStore none;
  none.Available = false;
  const QString file = QSettings().fileName();
  QFile::remove(file);
  {
    TConsole console(none, FPrompts);
    console.Manager.AddDevice(HostA, QStringLiteral("secret"));
    console.Manager.SaveDeviceList();
  }
  EXPECT_EQ(QSettings().value("Auto/Pass0").toString(), QStringLiteral("c2VjcmV0"));
  EXPECT_EQ(ModeOf(file), mode_t(0600));
  // Left readable by an earlier version: the next start tightens it, and so does a save.
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  {
    TConsole loaded(none, FPrompts);
    loaded.Manager.LoadDeviceList();
    EXPECT_EQ(ModeOf(file), mode_t(0600));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0664), 0);
    loaded.Manager.SaveDeviceList();
  }
  EXPECT_EQ(ModeOf(file), mode_t(0600));
  ::umask(umaskBefore);
}

TEST_F(DeviceListTest, AListWrittenByHandLoadsItsDevicesAndIgnoresValuesBeyondCount) {
  {
    QSettings settings;
    settings.setValue("Auto/Count", 2);
    settings.setValue("Auto/Name0", HostA);
    settings.setValue("Auto/Pass0", QStringLiteral("YQ=="));
    settings.setValue("Auto/Name1", HostB);
    settings.setValue("Auto/Nick1", QStringLiteral("Lab"));
    settings.setValue("Auto/Pass1", QStringLiteral("w7xi\r\nZXI="));
    settings.setValue("Auto/Name2", QStringLiteral("left.over"));
  }
  GuiTest::TMemoryPasswordStore store;
  TConsole console(store, FPrompts);
  console.Manager.LoadDeviceList();
  ASSERT_EQ(console.Model.DeviceCount(), 2);
  EXPECT_EQ(console.Model.DeviceNode(0)->Device->Password(), QStringLiteral("a"));
  EXPECT_EQ(console.Model.DeviceNode(1)->Device->Password(), QStringLiteral("über"));
  EXPECT_EQ(console.Model.DeviceNode(1)->Device->DisplayName(), QStringLiteral("Lab"));

  TDeviceTreeModel emptyModel;
  QSettings().clear();
  TDeviceManager empty(emptyModel, FPrompts, store);
  empty.LoadDeviceList();
  EXPECT_EQ(emptyModel.DeviceCount(), 0);
}

TEST_F(DeviceListTest, TheDesktopSecretStoreEitherKeepsThePasswordOrSaysItCannot) {
  // Whatever this machine offers: a store that accepts a password must give it back.
  TKeychainPasswordStore keychain;
  const QString key = QStringLiteral("QuillonTest%1").arg(QCoreApplication::applicationPid());
  if (keychain.Write(key, QStringLiteral("s3cret"))) {
    EXPECT_EQ(keychain.Read(key), std::optional<QString>(QStringLiteral("s3cret")));
    keychain.Remove(key);
  } else {
    EXPECT_EQ(keychain.Read(key), std::nullopt);
  }
}

} // namespace
