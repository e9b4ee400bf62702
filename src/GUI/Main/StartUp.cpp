/*
 * Handles the console's start-up: parses its command line into TStartOptions, reads what the
 * desktop says about dark colours, applies a dark Fusion palette and turns termination signals
 * into a callback. A signal handler only writes a byte to one end of a socket pair; a
 * QSocketNotifier on the other end wakes the UI thread's loop, which drains the bytes and runs the
 * callback there.
 */
#include "GUI/Main/StartUp.h"

#include <QApplication>
#include <QPalette>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStyleFactory>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace GUI {

namespace {

bool DarkStyle = false; // UI thread only

// The write end of the pipe a signal handler reports on (only async-signal-safe calls
// there), and the read end the UI thread watches.
int SignalPipe[2] = {-1, -1};

// errno is saved and restored because the interrupted code may read it right after the handler
// returns; if the nonblocking write fails because bytes are already waiting, a wake-up is pending
// anyway.
void OnTerminationSignal(int) {
  const char byte = 1;
  const int saved = errno;
  (void)!::write(SignalPipe[1], &byte, 1);
  errno = saved;
}

} // namespace

bool DarkStyleActive() { return DarkStyle; }

TStartOptions ParseStartOptions(const QStringList& arguments) {
  TStartOptions options;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    QString argument = arguments[i];
    // A "--connect" with nothing after it falls through below, loses one dash to "-connect" and
    // matches nothing.
    if (argument == QLatin1String("--connect") && i + 1 < arguments.size()) {
      options.Connect.append(arguments[++i]);
      continue;
    }
    if (argument.startsWith(QLatin1String("--connect="))) {
      // Skips the ten characters of "--connect="; an empty value after the sign is still appended.
      options.Connect.append(argument.mid(10));
      continue;
    }
    // Only one leading character is removed, so "--auto" becomes "-auto" and does not start
    // hidden.
    if (argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/'))) argument.remove(0, 1);
    if (argument.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) options.StartHidden = true;
  }
  return options;
}

bool PrefersDark(const TDarkHints& hints) {
  // The colour scheme decides first, so "prefer-light" wins over a dark GTK theme; gsettings
  // prints the value quoted, hence contains.
  if (hints.ColorScheme.contains(QLatin1String("prefer-dark"))) return true;
  if (hints.ColorScheme.contains(QLatin1String("prefer-light"))) return false;
  const QString theme = hints.GtkTheme.toLower();
  if (theme.endsWith(QLatin1String(":dark")) || theme.endsWith(QLatin1String("-dark"))) return true;
  // Lightness is (max+min)/2 of the channels: the dark window colour (45, 45, 48) gives 46, below
  // 128.
  return hints.WindowColor.isValid() && hints.WindowColor.lightness() < 128;
}

TDarkHints ReadDarkHints() {
  TDarkHints hints;
  hints.GtkTheme = qEnvironmentVariable("GTK_THEME");
  hints.WindowColor = QApplication::palette().color(QPalette::Window);
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (!gsettings.isEmpty()) {
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("color-scheme")});
    // Output is used only after a normal exit with code 0 within a second; a slow or failing
    // gsettings is killed and leaves the scheme empty.
    if (process.waitForFinished(1000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
      hints.ColorScheme = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    else process.kill();
  }
  return hints;
}

void ApplyDarkPalette(QApplication& app) {
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p;
  const QColor window(45, 45, 48);
  const QColor base(30, 30, 30);
  const QColor text(230, 230, 230);
  const QColor disabled(127, 127, 127);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Light, QColor(70, 70, 74));
  p.setColor(QPalette::Midlight, QColor(60, 60, 64));
  p.setColor(QPalette::Mid, QColor(40, 40, 43));
  p.setColor(QPalette::Dark, QColor(25, 25, 27));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Link, QColor(86, 156, 214));
  p.setColor(QPalette::Highlight, QColor(38, 79, 120));
  p.setColor(QPalette::HighlightedText, Qt::white);
  // Setting a role without a group sets it in every group, so only these text roles are greyed in
  // the disabled group.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  app.setPalette(p);
  DarkStyle = true;
}

void HandleTerminationSignals(std::function<void()> onSignal) {
  // A second call returns at once and keeps the first callback.
  if (SignalPipe[0] >= 0) return;
  // If the socket pair cannot be made no handler is installed and the signals keep their default
  // action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [onSignal = std::move(onSignal)] {
    char bytes[16];
    // Reads until the nonblocking socket is empty, so several signals that arrived together cause
    // a single callback.
    while (::read(SignalPipe[0], bytes, sizeof(bytes)) > 0) {
    }
    onSignal();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

} // namespace GUI
