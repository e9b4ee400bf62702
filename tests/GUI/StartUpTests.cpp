// Start-up of the console: the command line, the dark look's hints, and one console per
// user: in one process (the socket's protocol, a dead socket left by a crash) and as two
// real QLGUI processes.

#include "GUI/Main/SingleInstance.h"
#include "GUI/Main/StartUp.h"
#include "GuiTestSupport.h"
#include "Support/ChildProcess.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace GUI;
using TestSupport::TChildProcess;

namespace {

// Auto with no prefix, one dash or one slash, in any case, starts hidden, even after other
// options. A word that only contains or begins with auto does not.
TEST(StartOptionsTest, AutoInEachSpellingStartsHidden) {
  struct TCase {
    QStringList Arguments;
    bool Hidden;
  };
  const TCase cases[] = {
      {{}, false},
      {{"auto"}, true},
      {{"-auto"}, true},
      {{"/auto"}, true},
      {{"AUTO"}, true},
      {{"--style", "fusion", "/Auto"}, true},
      {{"automatic"}, false},
      {{"x-auto"}, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ParseStartOptions(c.Arguments).StartHidden, c.Hidden) << c.Arguments.join(' ').toStdString();
}

TEST(StartOptionsTest, ConnectNamesServicesToAdd) {
  const TStartOptions options =
      ParseStartOptions({"--connect", "127.0.0.1:8702", "auto", "--connect=[::1]:9000", "--connect"});
  EXPECT_TRUE(options.StartHidden);
  EXPECT_EQ(options.Connect, (QStringList{"127.0.0.1:8702", "[::1]:9000"}));
}

TEST(DarkHintsTest, AnyHintForDarkWinsUnlessTheSchemeSaysLight) {
  struct TCase {
    TDarkHints Hints;
    bool Dark;
  };
  // An explicit light scheme wins even over a dark window colour. A dark scheme or a GTK theme
  // naming dark, in either spelling, is enough on its own. Otherwise the window colour decides, so
  // a dark colour beats a 'default' scheme.
  const TCase cases[] = {
      {{}, false},
      {{"'prefer-dark'", "", QColor()}, true},
      {{"'default'", "", QColor(240, 240, 240)}, false},
      {{"'prefer-light'", "", QColor(20, 20, 20)}, false},
      {{"", "Adwaita:dark", QColor(240, 240, 240)}, true},
      {{"", "Breeze-Dark", QColor()}, true},
      {{"", "Adwaita", QColor(240, 240, 240)}, false},
      {{"", "", QColor(35, 35, 38)}, true},
      {{"'default'", "", QColor(35, 35, 38)}, true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(PrefersDark(c.Hints), c.Dark)
        << c.Hints.ColorScheme.toStdString() << " / " << c.Hints.GtkTheme.toStdString() << " / "
        << c.Hints.WindowColor.name().toStdString();
}

// A socket file that nobody listens on, as a crashed console leaves it.
void MakeDeadSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit in sun_path. std::copy writes no terminator, but address was
  // zero-initialised, so the byte after the path stays zero.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  // Binding creates the socket file; closing it without listen leaves a file that nobody accepts
  // on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
}

class SingleInstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    GuiTest::App();
    ::chmod(FDir.Path().c_str(), 0700);
  }
  // Every instance in a test uses this one path inside the test's own temporary directory, so
  // tests never reach each other's servers.
  QString Name() const { return QString::fromStdString((FDir.Path() / "Marovane Quillon").string()); }
  TestSupport::TTempDir FDir;
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheFirstToShowItself) {
  TSingleInstance first(Name());
  // NotifyRunning is false while nobody listens, which tells a first start it is alone.
  EXPECT_FALSE(first.NotifyRunning(200)); // nobody yet
  ASSERT_TRUE(first.Listen()) << first.ErrorText().toStdString();
  // The spy is attached before the second instance notifies, so the emitted signal is counted.
  QSignalSpy shown(&first, &TSingleInstance::ShowRequested);

  TSingleInstance second(Name());
  EXPECT_TRUE(second.NotifyRunning(200));
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return shown.count() == 1; }, 5000));
  // A second listener does not take the name from a live one.
  EXPECT_FALSE(second.Listen());
  EXPECT_TRUE(second.NotifyRunning(200));
  EXPECT_TRUE(GuiTest::WaitUntil([&] { return shown.count() == 2; }, 5000));
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashDoesNotBlockTheStart) {
  MakeDeadSocket(Name().toStdString());
  TSingleInstance console(Name());
  // The leftover file answers nobody, so NotifyRunning reports no console, and Listen must still
  // succeed over it.
  EXPECT_FALSE(console.NotifyRunning(200));
  ASSERT_TRUE(console.Listen()) << console.ErrorText().toStdString();
  QSignalSpy shown(&console, &TSingleInstance::ShowRequested);
  // A temporary instance reaches the new server, which shows it really took over the path.
  EXPECT_TRUE(TSingleInstance(Name()).NotifyRunning(200));
  EXPECT_TRUE(GuiTest::WaitUntil([&] { return shown.count() == 1; }, 5000));
}

TEST_F(SingleInstanceTest, OnlyTheShowRequestCounts) {
  TSingleInstance console(Name());
  ASSERT_TRUE(console.Listen());
  QSignalSpy shown(&console, &TSingleInstance::ShowRequested);
  QLocalSocket other;
  other.connectToServer(Name());
  ASSERT_TRUE(other.waitForConnected(2000));
  other.write(QByteArray(200, 'x'));
  other.flush();
  // The condition is never true, so this only runs the event loop for 300, letting the server read
  // the stray bytes before the count is checked.
  GuiTest::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(shown.count(), 0);
}

TEST(SingleInstanceNameTest, IsPerUser) {
  const QString name = TSingleInstance::DefaultServerName();
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // With a usable XDG_RUNTIME_DIR the name lies under it; otherwise it ends in a dot and the
  // numeric user id, e.g. ".1000".
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
    EXPECT_TRUE(name.startsWith(runtime)) << name.toStdString();
  else
    EXPECT_TRUE(name.endsWith(QStringLiteral(".%1").arg(getuid()))) << name.toStdString();
}

// Two real consoles of one user: the second shows the first and ends within a second.
class TwoConsolesTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(Runtime());
    std::filesystem::create_directories(FDir.Path() / "config");
    ::chmod(Runtime().c_str(), 0700);
  }
  std::filesystem::path Runtime() const { return FDir.Path() / "runtime"; }
  std::unique_ptr<TChildProcess> Start(const std::vector<std::string>& arguments) {
    // Each child gets runtime and config directories inside the test's temporary directory, so its
    // socket and settings belong to this test, and the offscreen platform needs no display.
    return std::make_unique<TChildProcess>(
        QLGUI_PATH, arguments,
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + Runtime().string(),
                                 "XDG_CONFIG_HOME=" + (FDir.Path() / "config").string(), "QT_QPA_PLATFORM=offscreen",
                                 // Qt's own allocations kept until exit are not this test's
                                 // subject; the window's code runs under ASan either way.
                                 "ASAN_OPTIONS=detect_leaks=0"});
  }
  TestSupport::TTempDir FDir;
};

TEST_F(TwoConsolesTest, ASecondStartShowsTheFirstAndEndsWithinASecond) {
  auto first = Start({"-auto"});
  // Waiting for the start-up line ensures the first console exists before the second one starts.
  ASSERT_TRUE(first->WaitForStderr("QLGUI: console started (hidden)", 30s)) << first->Stderr();

  auto second = Start({});
  QElapsedTimer clock;
  clock.start();
  // WaitFor gives an empty optional if the child still runs when the timeout ends.
  const std::optional<int> status = second->WaitFor(5s);
  qint64 fastest = clock.elapsed();
  ASSERT_TRUE(status.has_value()) << "the second console did not end";
  EXPECT_EQ(*status, 0) << second->Stderr();
  EXPECT_NE(second->Stderr().find("a console already runs"), std::string::npos) << second->Stderr();
  // The second ends with status 0 after reporting the running console, and the first logs that it
  // showed its hidden window.
  EXPECT_TRUE(first->WaitForStderr("window shown at a second start (it was hidden)", 5s)) << first->Stderr();
  // Within a second. Other work on a loaded machine can hold any one start up, so the
  // fastest of a few starts counts; a start that waits for something stays above.
  for (int again = 0; again < 3 && fastest >= 1000; ++again) {
    // More starts happen only while the fastest time is still 1000 ms or more, at most three, and
    // each should end at once because the first console still listens.
    auto more = Start({});
    clock.restart();
    ASSERT_TRUE(more->WaitFor(5s).has_value());
    fastest = std::min(fastest, clock.elapsed());
  }
  EXPECT_LT(fastest, 1000) << "ms until the second console ended";

  // Once shown, a third start finds it visible.
  auto third = Start({});
  ASSERT_TRUE(third->WaitFor(5s).has_value());
  EXPECT_TRUE(first->WaitForStderr("window shown at a second start (it was visible)", 5s)) << first->Stderr();
  // An empty result from WaitFor(0ms) means the first console is still running after the later
  // starts.
  EXPECT_FALSE(first->WaitFor(0ms).has_value()) << "the first console ended";
  first->Signal(SIGTERM);
  first->WaitFor(10s);
}

TEST_F(TwoConsolesTest, TerminationEndsTheConsoleAsExitDoes) {
  auto console = Start({"auto"});
  ASSERT_TRUE(console->WaitForStderr("console started", 30s)) << console->Stderr();
  ASSERT_TRUE(std::filesystem::exists(Runtime() / "Marovane Quillon"));
  // Written after start-up; removed to see it written again on the way out.
  const auto settings = FDir.Path() / "config" / "Marovane" / "Quillon.conf";
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return std::filesystem::exists(settings); }, 10000));
  // The settings file is deleted so that finding it again after SIGTERM shows that termination
  // writes the settings, as a normal exit does.
  std::filesystem::remove(settings);
  console->Signal(SIGTERM);
  const std::optional<int> status = console->WaitFor(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << console->Stderr();
  // After SIGTERM the socket file is gone as well.
  EXPECT_FALSE(std::filesystem::exists(Runtime() / "Marovane Quillon")); // the socket went with it
  EXPECT_TRUE(std::filesystem::exists(settings));
}

TEST_F(TwoConsolesTest, AConsoleThatWasKilledLeavesNoObstacle) {
  auto crashed = Start({"auto"});
  ASSERT_TRUE(crashed->WaitForStderr("console started", 30s)) << crashed->Stderr();
  // SIGKILL leaves no chance to clean up, so the socket file stays behind.
  crashed->Signal(SIGKILL);
  crashed->WaitFor(10s);
  ASSERT_TRUE(std::filesystem::exists(Runtime() / "Marovane Quillon")); // left behind

  // The next console must start despite the leftover file and take the name over, so a later start
  // reaches it.
  auto next = Start({"auto"});
  ASSERT_TRUE(next->WaitForStderr("console started", 30s)) << next->Stderr();
  auto second = Start({});
  ASSERT_TRUE(second->WaitFor(5s).has_value());
  EXPECT_TRUE(next->WaitForStderr("window shown at a second start", 5s)) << next->Stderr();
  next->Signal(SIGTERM);
  next->WaitFor(10s);
}

} // namespace
