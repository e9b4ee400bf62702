#include "GUI/Main/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace GUI {

namespace {

const QByteArray SHOW_REQUEST = QByteArrayLiteral("show\n");
const QByteArray SHOW_REPLY = QByteArrayLiteral("ok\n");

} // namespace

QString TSingleInstance::DefaultServerName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QFileInfo folder(runtime);
  if (!runtime.isEmpty() && folder.isDir() && folder.isWritable())
    return QDir(runtime).absoluteFilePath(QStringLiteral("Marovane Quillon"));
  return QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("Marovane Quillon.%1").arg(getuid()));
}

TSingleInstance::TSingleInstance(const QString& serverName, QObject* parent)
    : QObject(parent), FServerName(serverName) {}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::NotifyRunning(const QString& serverName, int timeoutMs) {
  const QByteArray path = QFile::encodeName(serverName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A local connect completes or fails at once: refused is a dead socket file.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return false;
  }
  // Someone accepted: a console runs. Its answer only tells that it heard us; a busy one
  // shows its window once its loop turns.
  (void)!::send(fd, SHOW_REQUEST.constData(), static_cast<std::size_t>(SHOW_REQUEST.size()), MSG_NOSIGNAL);
  pollfd reply{fd, POLLIN, 0};
  ::poll(&reply, 1, timeoutMs);
  ::close(fd);
  return true;
}

bool TSingleInstance::Listen() {
  // Two consoles started at the same moment take turns here; a lock of a console that
  // died is taken over (QLockFile checks its process).
  QLockFile lock(FServerName + QStringLiteral(".lock"));
  if (!lock.tryLock(3000)) {
    FErrorText = QStringLiteral("cannot lock %1").arg(lock.fileName());
    return false;
  }
  // Listening replaces whatever socket file has the name (a live console's too), so a
  // live one is looked for first; a file nobody accepts on is a dead console's.
  QLocalSocket probe;
  probe.connectToServer(FServerName);
  if (probe.waitForConnected(500)) {
    probe.disconnectFromServer();
    FErrorText = QStringLiteral("another console listens on %1").arg(FServerName);
    return false;
  }
  QLocalServer::removeServer(FServerName);
  delete FServer;
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(FServerName)) {
    FErrorText = FServer->errorString();
    return false;
  }
  connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
  return true;
}

void TSingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = FServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // Only a complete request counts; anything else on the socket is ignored.
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(64);
      if (line == SHOW_REQUEST) {
        socket->write(SHOW_REPLY);
        socket->flush();
        emit ShowRequested();
      }
      socket->disconnectFromServer();
    });
  }
}

} // namespace GUI
