// The system-wide hotkey on a real X server: each test program starts its own Xvfb on a
// free display (skipped, with the reason, where Xvfb or xdotool is missing), runs the
// console's code on it through Qt's xcb platform, presses keys with XTest (xdotool) and
// uses a second X client of its own to hold keys or to check what the server grabbed.

#include "GUI/FloatingGraph/FloatingGraph.h"
#include "GUI/FloatingGraph/X11GlobalHotkey.h"
#include "GUI/Lang/Language.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyCombination>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace GUI;

// Allocations that system libraries keep for the whole process and never free: fontconfig's
// cache (as in every console test) and, on the xcb platform, what Qt's D-Bus use leaves
// in libdbus.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

// An Xvfb of this test program, on the first display number that is free (the server
// picks it and writes it to a pipe once it accepts clients). It ends with the program,
// also when the program is killed.
class TXvfb {
public:
  static TXvfb& Instance() {
    static TXvfb Server;
    return Server;
  }
  bool Running() const { return FPid > 0; }
  const std::string& Failure() const { return FFailure; }
  const std::string& Display() const { return FDisplay; }

  ~TXvfb() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
  }

private:
  TXvfb() {
    const QString Path = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (Path.isEmpty()) {
      FFailure = "Xvfb is not installed (apt-get install xvfb; scripts/install-deps.sh)";
      return;
    }
    int Pipe[2];
    if (::pipe(Pipe) != 0) {
      FFailure = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    const std::string Program = Path.toStdString(), Fd = std::to_string(Pipe[1]);
    const pid_t Pid = ::fork();
    if (Pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(Pipe[0]);
      const int Null = ::open("/dev/null", O_RDWR);
      ::dup2(Null, 0);
      ::dup2(Null, 1);
      ::dup2(Null, 2);
      ::execl(Program.c_str(), "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(Pipe[1]);
    if (Pid < 0) {
      ::close(Pipe[0]);
      FFailure = std::string("fork: ") + std::strerror(errno);
      return;
    }
    FPid = Pid;
    std::string Number;
    pollfd P{Pipe[0], POLLIN, 0};
    while (Number.find('\n') == std::string::npos && ::poll(&P, 1, 20000) > 0) {
      char Buffer[16];
      const ssize_t N = ::read(Pipe[0], Buffer, sizeof Buffer);
      if (N <= 0) break;
      Number.append(Buffer, static_cast<std::size_t>(N));
    }
    ::close(Pipe[0]);
    if (Number.find('\n') == std::string::npos) {
      FFailure = "Xvfb did not report a display within 20 seconds";
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
      FPid = -1;
      return;
    }
    FDisplay = ":" + Number.substr(0, Number.find('\n'));
  }

  pid_t FPid = -1;
  std::string FDisplay;
  std::string FFailure;
};

// Another program on the same display: it holds keys or checks what is held.
class TOtherClient {
public:
  explicit TOtherClient(const std::string& Display) : FConnection(xcb_connect(Display.c_str(), nullptr)) {
    if (!xcb_connection_has_error(FConnection)) FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
  }
  ~TOtherClient() { xcb_disconnect(FConnection); }
  TOtherClient(const TOtherClient&) = delete;
  TOtherClient& operator=(const TOtherClient&) = delete;

  bool Connected() const { return FRoot != 0; }

  // The key code of a key symbol in the server's keyboard map (0: none).
  std::uint8_t KeyCode(std::uint32_t Sym) {
    const xcb_setup_t* Setup = xcb_get_setup(FConnection);
    auto* Reply = xcb_get_keyboard_mapping_reply(
        FConnection,
        xcb_get_keyboard_mapping(FConnection, Setup->min_keycode,
                                 static_cast<std::uint8_t>(Setup->max_keycode - Setup->min_keycode + 1)),
        nullptr);
    if (!Reply) return 0;
    const xcb_keysym_t* Syms = xcb_get_keyboard_mapping_keysyms(Reply);
    std::uint8_t Code = 0;
    for (int I = 0; I < xcb_get_keyboard_mapping_keysyms_length(Reply) && !Code; ++I)
      if (Syms[I] == Sym) Code = static_cast<std::uint8_t>(Setup->min_keycode + I / Reply->keysyms_per_keycode);
    std::free(Reply);
    return Code;
  }

  // Grabs a key on the root window; the X error code, 0 on success.
  int Grab(std::uint8_t Code, std::uint16_t Modifiers) {
    xcb_generic_error_t* Error = xcb_request_check(
        FConnection, xcb_grab_key_checked(FConnection, 1, FRoot, Modifiers, Code, XCB_GRAB_MODE_ASYNC,
                                          XCB_GRAB_MODE_ASYNC));
    const int Result = Error ? Error->error_code : 0;
    std::free(Error);
    return Result;
  }
  // The same once the console's release has reached the server (its requests travel on
  // another connection): retried for a while.
  int GrabSoon(std::uint8_t Code, std::uint16_t Modifiers) {
    QElapsedTimer Timer;
    Timer.start();
    int Result = Grab(Code, Modifiers);
    while (Result != 0 && Timer.elapsed() < 3000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      Result = Grab(Code, Modifiers);
    }
    return Result;
  }
  void Ungrab(std::uint8_t Code, std::uint16_t Modifiers) {
    xcb_request_check(FConnection, xcb_ungrab_key_checked(FConnection, Code, FRoot, Modifiers));
  }

  // Waits for a key press to reach this client; its key code, 0 when none came in time.
  std::uint8_t NextKeyPress(int TimeoutMs) {
    QElapsedTimer Timer;
    Timer.start();
    while (Timer.elapsed() < TimeoutMs) {
      while (xcb_generic_event_t* Event = xcb_poll_for_event(FConnection)) {
        const bool Press = (Event->response_type & 0x7f) == XCB_KEY_PRESS;
        const std::uint8_t Code = reinterpret_cast<xcb_key_press_event_t*>(Event)->detail;
        std::free(Event);
        if (Press) return Code;
      }
      pollfd P{xcb_get_file_descriptor(FConnection), POLLIN, 0};
      ::poll(&P, 1, 20);
    }
    return 0;
  }

private:
  xcb_connection_t* FConnection;
  xcb_window_t FRoot = 0;
};

class X11HotkeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    TXvfb& Server = TXvfb::Instance();
    if (!Server.Running()) GTEST_SKIP() << "no X server for the hotkey tests: " << Server.Failure();
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
      GTEST_SKIP() << "xdotool is not installed (apt-get install xdotool; scripts/install-deps.sh)";
    // The console's code runs on this display, whatever the environment said.
    qputenv("DISPLAY", QByteArray::fromStdString(Server.Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    GUITest::App();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCoreApplication::setOrganizationName(QStringLiteral("Marovane"));
    ASSERT_TRUE(FDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir.path());
    QSettings().clear();
    Language().LoadFromText({});
    FOther = std::make_unique<TOtherClient>(Server.Display());
    ASSERT_TRUE(FOther->Connected());
  }

  // Presses keys through XTest, as a user at the keyboard would.
  static void Press(const QString& Keys) {
    QProcess Tool;
    Tool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), Keys});
    ASSERT_TRUE(Tool.waitForFinished(10000)) << Keys.toStdString();
    ASSERT_EQ(Tool.exitCode(), 0) << Tool.readAllStandardError().toStdString();
  }
  static bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 5000) {
    QElapsedTimer Timer;
    Timer.start();
    while (!Done() && Timer.elapsed() < TimeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return Done();
  }

  QTemporaryDir FDir;
  std::unique_ptr<TOtherClient> FOther;
};

struct THotkeyCase {
  Qt::KeyboardModifiers Modifiers;
  Qt::Key Key;
  const char* Pressed;  // the key as xdotool names it
  const char* Near;     // the same key with other modifiers: must not fire
  std::uint32_t KeySym;
};

TEST_F(X11HotkeyTest, GrabFiresOnTheKeyAndIsReleased) {
  const THotkeyCase Cases[] = {
      {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F12, "ctrl+shift+F12", "shift+F12", 0xffc9},
      {Qt::AltModifier, Qt::Key_G, "alt+g", "ctrl+alt+g", 'g'},
      {Qt::ControlModifier, Qt::Key_Home, "ctrl+Home", "Home", 0xff50},
  };
  for (const THotkeyCase& C : Cases) {
    SCOPED_TRACE(C.Pressed);
    const int Key = QKeyCombination(C.Modifiers, C.Key).toCombined();
    std::unique_ptr<TGlobalHotkey> Hotkey = CreateGlobalHotkey();
    ASSERT_NE(dynamic_cast<TX11GlobalHotkey*>(Hotkey.get()), nullptr) << "the desktop's own hotkey is the X11 one";
    QSignalSpy Activated(Hotkey.get(), &TGlobalHotkey::Activated);
    Hotkey->Register(Key);
    EXPECT_EQ(Hotkey->Registered(), Key);

    // The server holds the grab: another program cannot have the key now.
    const std::uint8_t Code = FOther->KeyCode(C.KeySym);
    ASSERT_NE(Code, 0);
    const std::uint16_t Mods = TX11GlobalHotkey::Modifiers(Key);
    EXPECT_EQ(FOther->Grab(Code, Mods), XCB_ACCESS);

    Press(QString::fromLatin1(C.Pressed));
    ASSERT_TRUE(WaitUntil([&] { return Activated.count() == 1; }));
    // Other modifiers are another key; the next press of ours shows nothing came between.
    Press(QString::fromLatin1(C.Near));
    Press(QString::fromLatin1(C.Pressed));
    ASSERT_TRUE(WaitUntil([&] { return Activated.count() >= 2; }));
    EXPECT_EQ(Activated.count(), 2);
    // With Caps Lock on the key still counts.
    Press(QStringLiteral("Caps_Lock"));
    Press(QString::fromLatin1(C.Pressed));
    EXPECT_TRUE(WaitUntil([&] { return Activated.count() == 3; }));
    Press(QStringLiteral("Caps_Lock"));

    // Released: the key is free for another program, and its presses go there, not here.
    Hotkey->Unregister();
    EXPECT_EQ(Hotkey->Registered(), 0);
    ASSERT_EQ(FOther->GrabSoon(Code, Mods), 0);
    Press(QString::fromLatin1(C.Pressed));
    EXPECT_EQ(FOther->NextKeyPress(5000), Code);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(Activated.count(), 3);
    FOther->Ungrab(Code, Mods);
  }
}

TEST_F(X11HotkeyTest, KeyHeldByAnotherProgramFailsWithTheServersReason) {
  const int Key = QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F11).toCombined();
  const std::uint8_t Code = FOther->KeyCode(0xffc8);
  const std::uint16_t Mods = TX11GlobalHotkey::Modifiers(Key);
  ASSERT_EQ(FOther->Grab(Code, Mods), 0);

  std::unique_ptr<TGlobalHotkey> Hotkey = CreateGlobalHotkey();
  try {
    Hotkey->Register(Key);
    ADD_FAILURE() << "a key held by another program was registered";
  } catch (const EHotkeyError& E) {
    EXPECT_NE(E.Message().find("BadAccess"), std::string::npos) << E.Message();
  }
  EXPECT_EQ(Hotkey->Registered(), 0);

  // The floating graph that starts with that key stored says why it has none, names the
  // key, and is set up all the same.
  {
    TGraphSettings S;
    S.Hotkey = Key;
    S.Transparency = 100;
    ASSERT_TRUE(S.Save());
  }
  QStringList Errors;
  {
    TfmFloatingGraph Window(nullptr, [&](const QString& Text) { Errors << Text; });
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("BadAccess"))) << Errors[0].toStdString();
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("F11"))) << Errors[0].toStdString();
    EXPECT_NEAR(Window.windowOpacity(), 100 / 255.0, 0.01);
    EXPECT_EQ(Window.Hotkey(), Key) << "the key stays chosen for the next start";
  }
  FOther->Ungrab(Code, Mods);
}

TEST_F(X11HotkeyTest, KeyHeldOnlyWithCapsLockLeavesNoHalfGrab) {
  const int Key = QKeyCombination(Qt::ControlModifier, Qt::Key_F10).toCombined();
  const std::uint8_t Code = FOther->KeyCode(0xffc7);
  const std::uint16_t Mods = TX11GlobalHotkey::Modifiers(Key);
  // The other program holds the key only with Caps Lock on: ours gets the plain key first,
  // then fails, and must let go of what it had.
  ASSERT_EQ(FOther->Grab(Code, Mods | XCB_MOD_MASK_LOCK), 0);
  std::unique_ptr<TGlobalHotkey> Hotkey = CreateGlobalHotkey();
  EXPECT_THROW(Hotkey->Register(Key), EHotkeyError);
  EXPECT_EQ(Hotkey->Registered(), 0);
  TOtherClient Third(TXvfb::Instance().Display());
  EXPECT_EQ(Third.GrabSoon(Code, Mods), 0) << "the plain key is still grabbed by the console";
  FOther->Ungrab(Code, Mods | XCB_MOD_MASK_LOCK);
}

TEST_F(X11HotkeyTest, KeyShowsAndHidesTheFloatingGraph) {
  QStringList Errors;
  TfmFloatingGraph Window(nullptr, [&](const QString& Text) { Errors << Text; });
  Window.ChangeHotkey(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9).toCombined());
  ASSERT_TRUE(Errors.isEmpty()) << Errors.join(QLatin1Char('\n')).toStdString();
  ASSERT_FALSE(Window.isVisible());
  Press(QStringLiteral("ctrl+shift+F9"));
  ASSERT_TRUE(WaitUntil([&] { return Window.isVisible(); }));
  Press(QStringLiteral("ctrl+shift+F9"));
  EXPECT_TRUE(WaitUntil([&] { return !Window.isVisible(); }));
  // Choosing no key lets go of it.
  const std::uint8_t Code = FOther->KeyCode(0xffc6);
  const std::uint16_t Mods = TX11GlobalHotkey::Modifiers(Window.Hotkey());
  EXPECT_EQ(FOther->Grab(Code, Mods), XCB_ACCESS);
  Window.ChangeHotkey(0);
  EXPECT_EQ(FOther->GrabSoon(Code, Mods), 0);
  FOther->Ungrab(Code, Mods);
}

}  // namespace
