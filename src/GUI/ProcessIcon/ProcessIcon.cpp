#include "GUI/ProcessIcon/ProcessIcon.h"

#include "Common/Base64.h"
#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/TreeData.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QtEndian>

namespace GUI {

namespace {

const char* const kProcessIconUnit = "GUI.ProcessIcon";

int ProcessIconSmallSize() {
  if (QApplication::style() != nullptr) return QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
  return 16;
}

// The image of an icon file's first directory entry, when it is stored as PNG (as our
// services write it). Qt's icon reader is tried for the rest (bitmap images).
QImage FirstPngImage(const QByteArray& bytes) {
  // Directory: reserved 0, type 1, count; then 16-byte entries whose last two fields
  // are the image's size and offset.
  if (bytes.size() < 6 + 16) return {};
  const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
  if (qFromLittleEndian<quint16>(data) != 0 || qFromLittleEndian<quint16>(data + 2) != 1) return {};
  if (qFromLittleEndian<quint16>(data + 4) == 0) return {};
  const quint32 size = qFromLittleEndian<quint32>(data + 6 + 8);
  const quint32 offset = qFromLittleEndian<quint32>(data + 6 + 12);
  if (offset > static_cast<quint32>(bytes.size()) || size > static_cast<quint32>(bytes.size()) - offset) return {};
  static const char signature[] = "\x89PNG\r\n\x1a\n";
  const QByteArray image = bytes.mid(offset, size);
  if (!image.startsWith(QByteArray(signature, 8))) return {};
  return QImage::fromData(image, "PNG");
}

} // namespace

TProcessIcon::TProcessIcon(int IconSize, QObject* Parent)
    : QObject(Parent), FIconSize(IconSize > 0 ? IconSize : ProcessIconSmallSize()) {}

TProcessIcon::~TProcessIcon() = default;

QIcon TProcessIcon::Icon(int Index) const {
  if (Index < 0 || Index >= FImages.size()) return {};
  return FImages[Index];
}

int TProcessIcon::GetImageIndex(const TNodeProcess& NodeProcess) {
  TNodeDevice* device = NodeProcess.NodeDevice();
  if (device == nullptr) return -1;
  const TKey key(device->HostAddress(), NodeProcess.FileName());
  const auto found = FIndexes.constFind(key);
  if (found != FIndexes.constEnd()) return found.value();
  // A device that is not ready drops every command but the session setup: asking now
  // would leave the program without its icon for good.
  if (device->State() != TDeviceState::dsReady) return -1;
  FIndexes.insert(key, -1);
  TCommandContext context;
  context.DataKind = TContextKind::Text;
  context.Text = NodeProcess.FileName();
  // The device may outlive the cache (a reply under way when the window closes).
  QPointer<TProcessIcon> self(this);
  device->PostCommand(
      Common::TXMLCommand::XmlGetProcessIcon, {"filename", "iconsize"}, context,
      [self](TNodeDevice& sender, Common::TCommandReader& reader, const TCommandContext& replyContext) {
        if (self) self->GetProcessIconComplete(sender, reader, replyContext);
      },
      {NodeProcess.FileName().toStdString(), std::int32_t{FIconSize}});
  ++FRequestCount;
  return -1;
}

void TProcessIcon::GetProcessIconComplete(TNodeDevice& Sender, Common::TCommandReader& Reader,
                                          const TCommandContext& Context) {
  QL_ASSERT(kProcessIconUnit, Context.DataKind == TContextKind::Text);
  Reader.GoRoot();
  const std::string text = Reader.ReadString("icon");
  if (text.empty()) return;
  const std::vector<std::uint8_t> bytes = Common::Base64Decode(text);
  const QImage image = DecodeIconFile(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<qsizetype>(bytes.size())),
                                      FIconSize);
  if (image.isNull()) throw Common::Exception("Invalid icon data for " + Context.Text.toStdString());
  const int index = static_cast<int>(FImages.size());
  FImages.append(QIcon(QPixmap::fromImage(image)));
  FIndexes.insert(TKey(Sender.HostAddress(), Context.Text), index);
  emit IconLoaded(Sender.HostAddress(), Context.Text, index);
}

QImage TProcessIcon::DecodeIconFile(const QByteArray& Bytes, int Size) {
  QImage image = FirstPngImage(Bytes);
  if (image.isNull()) {
    QBuffer buffer;
    buffer.setData(Bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ICO");
    image = reader.read();
  }
  if (image.isNull()) return {};
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.width() != Size || image.height() != Size)
    image = image.scaled(Size, Size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

} // namespace GUI
