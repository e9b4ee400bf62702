/*
 * Turns tree nodes into the texts, pictures and styles of the device tree's cells. Install hands
 * the model two callbacks that call Text and CellData, so every display, decoration, font and
 * foreground query from a view is answered at paint time through Text, Image, Style and Icon. A
 * picture is first chosen as a TCellImage value, then Icon turns it into an icon and caches the
 * tree's own set in FTreeIcons. When the icon cache reports a loaded icon, OnIconLoaded asks the
 * model to refresh the name column of the matching process rows. The destructor removes the
 * callbacks and the connection, so the model holds no reference to a freed presentation.
 */
#include "GUI/Tree/TreePresentation.h"

#include "GUI/DataModule/DataModule.h"
#include "GUI/Lang/Translate.h"
#include "GUI/ProcessIcon/ProcessIcon.h"
#include "GUI/Tree/GeoFlags.h"
#include "GUI/Types/UITypes.h"

#include <QApplication>
#include <QFont>
#include <QObject>
#include <QStyle>

namespace GUI {

namespace {

using M = TDeviceTreeModel;

// Rates of 1024 bytes per second or less are left out: a quiet row stays blank.
constexpr std::int32_t RATE_BLANK_BELOW = 1024;
// Sizes: only a total of 0 is left out.
constexpr std::int32_t SIZE_BLANK_BELOW = 0;
// The System process of a Windows service host; on every system a kernel-side id.
constexpr std::uint32_t SYSTEM_PROCESS_ID = 4;

// Process and connection nodes carry their own flow records. A device node yields null, and
// callers then read Node.Device instead.
const TFlowHoldingClass* FlowsOf(const TTreeNode& Node) {
  if (Node.Kind == TNodeKind::Process) return Node.Process.get();
  if (Node.Kind == TNodeKind::Connection) return Node.Connection.get();
  return nullptr;
}

// Every value other than high or low, normal included, reads "Normal".
QString PriorityText(Common::TPriority Priority) {
  switch (Priority) {
  case Common::prHigh: return Translate("High");
  case Common::prLow: return Translate("Low");
  case Common::prNormal: break;
  }
  return Translate("Normal");
}

// Index -1 marks a picture chosen by name rather than from the program icon cache.
TCellImage TreeImage(const char* Name) { return {TCellImage::Tree, QString::fromLatin1(Name), -1}; }

// Falls back to 16 pixels when QApplication::style() returns null.
int SmallIconSize() {
  if (QApplication::style() != nullptr) return QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
  return 16;
}

} // namespace

TTreePresentation::TTreePresentation(const TSettings& Settings, TProcessIcon* Icons, TGeoFlags* Flags)
    : FSettings(Settings), FIcons(Icons), FFlags(Flags) {}

// Icon notifications are cut first. The callbacks are cleared only while the model is still alive,
// which the QPointer tells.
TTreePresentation::~TTreePresentation() {
  QObject::disconnect(FIconLoaded);
  if (FModel) {
    FModel->SetColumnText({});
    FModel->SetCellData({});
  }
}

// The callbacks capture this, which is why the destructor clears them. The connection's context
// object is Model, so Qt drops the connection when the model is destroyed.
void TTreePresentation::Install(TDeviceTreeModel& Model) {
  FModel = &Model;
  Model.SetColumnText([this](const TTreeNode& Node, int Column) { return Text(Node, Column); });
  Model.SetCellData([this](const TTreeNode& Node, int Column, int Role) { return CellData(Node, Column, Role); });
  if (FIcons != nullptr) {
    FIconLoaded = QObject::connect(FIcons, &TProcessIcon::IconLoaded, &Model,
                     [this](const QString& Host, const QString& FileName, int) { OnIconLoaded(Host, FileName); });
  }
}

// A loaded icon belongs to one file on one host. Only process rows of that file, on a device with
// that host address, are refreshed, and only in their name column.
void TTreePresentation::OnIconLoaded(const QString& Host, const QString& FileName) {
  if (!FModel) return;
  FModel->RefreshNodes(
      [&](const TTreeNode& Node) {
        return Node.Kind == TNodeKind::Process && Node.Process->FileName() == FileName &&
               Node.Process->NodeDevice() != nullptr && Node.Process->NodeDevice()->HostAddress() == Host;
      },
      ColumnBit(M::colName));
}

// Any node that is neither a process nor a connection is read as a device, so Node.Device must be
// set for it.
QString TTreePresentation::Text(const TTreeNode& Node, int Column) const {
  if (Column == M::colName) return Node.Name();
  const Common::TFlowInfo* recv = nullptr;
  const Common::TFlowInfo* send = nullptr;
  const TFlowHoldingClass* flows = FlowsOf(Node);
  if (flows != nullptr) {
    recv = &flows->RecvFlow();
    send = &flows->SendFlow();
  } else {
    recv = &Node.Device->RecvFlow();
    send = &Node.Device->SendFlow();
  }
  switch (Column) {
  case M::colDownload:
    return FSettings.FormatRate(recv->GetRate(), RATE_BLANK_BELOW);
  case M::colUpload:
    return FSettings.FormatRate(send->GetRate(), RATE_BLANK_BELOW);
  case M::colPriority:
    // Only an unblocked process shows a priority. Devices and connections show none.
    if (Node.Kind != TNodeKind::Process || Node.Process->CtrlType() == Common::ctBlocked) return {};
    return PriorityText(Node.Process->Priority());
  case M::colSession:
    // A total beyond the signed range (the service's counters wrapped) is shown as the
    // unsigned count it is.
    if (flows == nullptr) return {};
    return FSettings.FormatSize(static_cast<std::uint64_t>(flows->TotalBytes()), SIZE_BLANK_BELOW);
  default:
    return {};
  }
}

// A limit or delay picture appears only for a positive value, so a limited row with limit 0 shows
// nothing. Blocked shows "block" whatever the values are.
TCellImage TTreePresentation::ControlImage(Common::TCtrlType CtrlType, std::int32_t Limit, std::int32_t Delay) {
  switch (CtrlType) {
  case Common::ctLimited:
    return Limit > 0 ? TreeImage("speed") : TCellImage{};
  case Common::ctDelayed:
    return Delay > 0 ? TreeImage("clock") : TCellImage{};
  case Common::ctBlocked:
    return TreeImage("block");
  case Common::ctRegular:
    break;
  }
  return {};
}

TCellImage TTreePresentation::Image(const TTreeNode& Node, int Column) const {
  switch (Node.Kind) {
  case TNodeKind::Device: {
    const TNodeDevice& device = *Node.Device;
    if (Column == M::colName) {
      // Every state other than connecting or ready shows "pc-off".
      switch (device.State()) {
      case TDeviceState::dsConnecting: return TreeImage("hourglass");
      case TDeviceState::dsReady: return TreeImage("pc-on");
      default: return TreeImage("pc-off");
      }
    }
    if (Column == M::colDownload) return ControlImage(device.CtrlType(), device.RecvLimit(), device.RecvDelay());
    if (Column == M::colUpload) return ControlImage(device.CtrlType(), device.SendLimit(), device.SendDelay());
    return {};
  }
  case TNodeKind::Process: {
    const TNodeProcess& process = *Node.Process;
    if (Column == M::colName) {
      // The system process and services get the gear without asking the icon cache.
      if (process.ProcessID() == SYSTEM_PROCESS_ID || process.IsService()) return TreeImage("gear");
      // With no cache, or a negative index, the row shows "console". A later IconLoaded refreshes
      // the row and asks the cache again.
      const int index = FIcons != nullptr ? FIcons->GetImageIndex(process) : -1;
      if (index < 0) return TreeImage("console");
      return {TCellImage::Program, {}, index};
    }
    if (Column == M::colDownload) return ControlImage(process.CtrlType(), process.RecvLimit(), process.RecvDelay());
    if (Column == M::colUpload) return ControlImage(process.CtrlType(), process.SendLimit(), process.SendDelay());
    return {};
  }
  case TNodeKind::Connection:
    // The flag is shown only when the flag set has an icon for the location. The picture carries
    // the code in lower case, and Icon passes that back to Flag.
    if (Column == M::colName && FFlags != nullptr && !FFlags->Flag(Node.Connection->Location()).isNull())
      return {TCellImage::Flag, Node.Connection->Location().toLower(), -1};
    return {};
  }
  return {};
}

// Only process rows are styled: pinned ones are underlined, skipped ones silver.
TCellStyle TTreePresentation::Style(const TTreeNode& Node) const {
  if (Node.Kind != TNodeKind::Process) return {};
  return {Node.Process->Pinned(), Node.Process->Skipped()};
}

QIcon TTreePresentation::Icon(const TCellImage& Image) const {
  switch (Image.Source) {
  case TCellImage::None:
    return {};
  case TCellImage::Program:
    return FIcons != nullptr ? FIcons->Icon(Image.Index) : QIcon();
  case TCellImage::Flag:
    return FFlags != nullptr ? FFlags->Flag(Image.Name) : QIcon();
  case TCellImage::Tree: {
    auto found = FTreeIcons.constFind(Image.Name);
    if (found == FTreeIcons.constEnd()) {
      // Drawn once at the tree's size: the vector pictures are not rendered again for
      // every painted cell.
      const QIcon vector = TdmMain::Image(Image.Name);
      QIcon rendered;
      // A missing vector picture is cached as a null icon. The lookup is not repeated, and
      // CellData then gives no decoration.
      if (!vector.isNull()) rendered.addPixmap(vector.pixmap(SmallIconSize()));
      found = FTreeIcons.insert(Image.Name, rendered);
    }
    return found.value();
  }
  }
  return {};
}

// Roles other than these four get an empty variant, so the view uses its defaults.
QVariant TTreePresentation::CellData(const TTreeNode& Node, int Column, int Role) const {
  switch (Role) {
  case Qt::DisplayRole:
    return Text(Node, Column);
  case Qt::DecorationRole: {
    const TCellImage image = Image(Node, Column);
    if (image.Source == TCellImage::None) return {};
    const QIcon icon = Icon(image);
    // A null icon becomes an empty variant, so the view draws no picture for the cell.
    return icon.isNull() ? QVariant() : QVariant(icon);
  }
  case Qt::FontRole: {
    const TCellStyle style = Style(Node);
    if (!style.Underline) return {};
    // Only underline is set on a default QFont. The delegate resolves the unset properties from
    // the view's own font.
    QFont font;
    font.setUnderline(true);
    return font;
  }
  case Qt::ForegroundRole:
    if (Style(Node).Silver) return SilverColor();
    return {};
  default:
    return {};
  }
}

} // namespace GUI
