/*
 * Sets up the main window's tree view, and a proxy that serves translated column captions. It also
 * supplies the model with the texts of the rate, priority and session columns. CreateMainTreeProxy
 * registers ColumnText with the model before wrapping it, so the proxy only shows what the model
 * then produces. RetranslateColumns asks the view to fetch the captions again after a language
 * change.
 */
#include "GUI/Main/MainTree.h"

#include "GUI/Lang/Translate.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Model/DeviceTreeProxy.h"
#include "GUI/Types/UITypes.h"

#include <QHeaderView>
#include <QTreeView>


namespace GUI {

namespace {


// Adds translated horizontal captions on top of TDeviceTreeProxy and leaves all other header data
// to the base class.
class TMainTreeProxy : public TDeviceTreeProxy {
public:
  using TDeviceTreeProxy::TDeviceTreeProxy;

  // Sections outside 0…ColumnCount-1, vertical headers and non-display roles fall through to the
  // base proxy.
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < TDeviceTreeModel::ColumnCount)
      return Translate(MainColumnCaption(section));
    return TDeviceTreeProxy::headerData(section, orientation, role);
  }

  // Tells the view that every horizontal caption changed, so it calls headerData again and picks
  // up the new translation.
  void Retranslate() { emit headerDataChanged(Qt::Horizontal, 0, TDeviceTreeModel::ColumnCount - 1); }
};

// The rate is formatted through the shared display settings, with 1024 passed as FormatRate's
// second argument.
QString RateText(const Common::TFlowInfo& flow) { return DisplaySettings().FormatRate(flow.GetRate(), 1024); }

// Device rows read the device's own flows. Process and connection rows read a flow holder, which
// is null for devices, so the session column stays empty for them.
QString ColumnText(const TTreeNode& node, int column) {
  const TFlowHoldingClass* record = nullptr;
  if (node.Kind == TNodeKind::Process) record = node.Process.get();
  else if (node.Kind == TNodeKind::Connection) record = node.Connection.get();
  switch (column) {
  case TDeviceTreeModel::colDownload:
    return node.Kind == TNodeKind::Device ? RateText(node.Device->RecvFlow()) : RateText(record->RecvFlow());
  case TDeviceTreeModel::colUpload:
    return node.Kind == TNodeKind::Device ? RateText(node.Device->SendFlow()) : RateText(record->SendFlow());
  case TDeviceTreeModel::colPriority:
    // Only process rows show a priority, and a blocked process shows none.
    if (node.Kind != TNodeKind::Process || node.Process->CtrlType() == Common::ctBlocked) return {};
    switch (node.Process->Priority()) {
    case Common::prHigh: return Translate(QStringLiteral("High"));
    case Common::prLow: return Translate(QStringLiteral("Low"));
    // Any priority other than high or low is shown as "Normal".
    default: return Translate(QStringLiteral("Normal"));
    }
  case TDeviceTreeModel::colSession:
    return record != nullptr ? DisplaySettings().FormatSize(static_cast<std::uint64_t>(record->TotalBytes()), 0)
                             : QString();
  default: return {};
  }
}

} // namespace

QString MainColumnCaption(int column) {
  switch (column) {
  case TDeviceTreeModel::colName: return EnglishText("Name");
  case TDeviceTreeModel::colDownload: return EnglishText("Download");
  case TDeviceTreeModel::colUpload: return EnglishText("Upload");
  case TDeviceTreeModel::colChart: return EnglishText("Chart");
  case TDeviceTreeModel::colPriority: return EnglishText("Priority");
  case TDeviceTreeModel::colSession: return EnglishText("Session");
  default: return {};
  }
}

// The view is created but given no model; the caller attaches the proxy.
QTreeView* CreateMainTreeView(QWidget* parent) {
  auto* view = new QTreeView(parent);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setUniformRowHeights(true);
  view->setExpandsOnDoubleClick(false);
  view->setAllColumnsShowFocus(true);
  view->header()->setSectionsMovable(true);
  view->header()->setMinimumSectionSize(8);
  // The indicator is cleared before sorting is switched on, because enabling sorting sorts
  // straight away by the indicated column and -1 names none.
  view->header()->setSortIndicator(-1, Qt::AscendingOrder);
  view->setSortingEnabled(true);
  return view;
}

TDeviceTreeProxy* CreateMainTreeProxy(TDeviceTreeModel& model, QObject* parent) {
  // Set before the proxy exists, so the first data the proxy passes on already uses these texts.
  model.SetColumnText(&ColumnText);
  return new TMainTreeProxy(&model, parent);
}

void RetranslateColumns(TDeviceTreeProxy& proxy) {
  // Proxies not made by CreateMainTreeProxy are left alone.
  if (auto* main = dynamic_cast<TMainTreeProxy*>(&proxy)) main->Retranslate();
}

} // namespace GUI
