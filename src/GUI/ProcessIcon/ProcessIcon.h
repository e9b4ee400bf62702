#pragma once

// Unit GUI.ProcessIcon: the console's cache of program icons. The console cannot read the
// program files of a remote machine, so each service sends the icon of a program file as
// icon-file bytes (XmlGetProcessIcon); the cache asks once per program file and service
// host, and keeps the icons in one list of small icons for the tree and the floating
// graph. UI thread only.

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>

namespace Common {
class TCommandReader;
}

namespace GUI {

class TNodeDevice;
class TNodeProcess;
struct TCommandContext;

class TProcessIcon : public QObject {
  Q_OBJECT
public:
  // IconSize: the side of the list's icons in pixels; 0 takes the desktop's small-icon
  // size.
  explicit TProcessIcon(int IconSize = 0, QObject* Parent = nullptr);
  ~TProcessIcon() override;

  int IconSize() const { return FIconSize; }

  // The index of the process's icon in the list, or -1: while the icon is asked for, or
  // when its service sent none (that program is then not asked for again while the
  // console runs). The first call for a program of a ready device posts
  // XmlGetProcessIcon ("filename", "iconsize") to it; a device that is not ready is
  // asked at a later call, once it is.
  int GetImageIndex(const TNodeProcess& NodeProcess);
  // The reply handler of XmlGetProcessIcon; the context holds the file name. An empty
  // "icon" leaves the program at -1; bytes that are no icon raise Common::Exception (the
  // device's failure path shows it).
  void GetProcessIconComplete(TNodeDevice& Sender, Common::TCommandReader& Reader, const TCommandContext& Context);

  // The icon list.
  int Count() const { return static_cast<int>(FImages.size()); }
  QIcon Icon(int Index) const;

  // Requests posted so far (diagnostics and tests).
  int RequestCount() const { return FRequestCount; }

  // An icon of the list from icon-file bytes (the published .ico format, images stored as
  // PNG or as bitmaps), scaled to Size; a null image when the bytes hold no icon.
  static QImage DecodeIconFile(const QByteArray& Bytes, int Size);

signals:
  // An icon arrived for the program FileName of the service at Host: rows showing that
  // program repaint.
  void IconLoaded(const QString& Host, const QString& FileName, int Index);

private:
  // Programs are told apart per service host: the same path on two machines can be two
  // different programs.
  using TKey = QPair<QString, QString>; // host text, file name

  int FIconSize;
  QHash<TKey, int> FIndexes; // icon index or -1
  QVector<QIcon> FImages;
  int FRequestCount = 0;
};

} // namespace GUI
