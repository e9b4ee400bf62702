#include "GUI/Main/FileLocation.h"

#include "Common/Exceptions.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace GUI {

void ShowFileLocation(const QString& filePath) {
  const QFileInfo file(filePath);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (file.isAbsolute() && bus.isConnected() && file.exists()) {
    // The file manager shows the file in its folder; it opens nothing.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString()} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
  }
  // Only a folder is handed to the desktop's default handler: the path comes from a
  // service, and what stands there now may be a program, which the handler would start.
  const QFileInfo folder(file.absolutePath());
  if (!file.isAbsolute() || !folder.isDir() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder.absoluteFilePath())))
    throw Common::Exception(FormatText(Translate(QStringLiteral("Cannot open %s")), {folder.absoluteFilePath()}).toStdString());
}

} // namespace GUI
