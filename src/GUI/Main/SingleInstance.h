#pragma once

// One console per user. The first console listens on a local socket named per user; a
// second start connects to it, asks it to show its window and ends. A socket left behind
// by a console that crashed is found dead (nobody accepts) and replaced.
//
// The socket lives in the user's runtime folder (XDG_RUNTIME_DIR, which only the user
// can enter) and otherwise in the temporary folder under a name with the user id, open
// to the user alone. UI thread only.

#include <QObject>
#include <QString>

class QLocalServer;

namespace GUI {

class TSingleInstance : public QObject {
  Q_OBJECT
public:
  // The server name of this user: a full socket path.
  static QString DefaultServerName();

  explicit TSingleInstance(const QString& serverName = DefaultServerName(), QObject* parent = nullptr);
  ~TSingleInstance() override;

  // Asks a running console to show its window. True when one runs (it took the request,
  // answered within timeoutMs or not); false when there is none or only a dead socket.
  // Plain sockets, no Qt object: a second start asks before it builds its application
  // object, so it ends at once.
  static bool NotifyRunning(const QString& serverName, int timeoutMs = 800);
  bool NotifyRunning(int timeoutMs = 800) { return NotifyRunning(FServerName, timeoutMs); }
  // Starts listening, replacing a dead socket. False when another console listens
  // already (it won a race: notify it instead) or the socket cannot be made; ErrorText
  // then tells why.
  bool Listen();
  const QString& ErrorText() const { return FErrorText; }
  const QString& ServerName() const { return FServerName; }

signals:
  // A second start asked for the window.
  void ShowRequested();

private:
  void OnNewConnection();

  QString FServerName;
  QString FErrorText;
  QLocalServer* FServer = nullptr;
};

} // namespace GUI
