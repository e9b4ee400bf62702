/*
 * Implements the main window, which owns the device tree model, the device manager, the tree
 * presentation and the side displays. The constructor builds actions, layout, menus, tray, tree
 * wiring and floating graph in an order where each step uses widgets from the ones before, then
 * loads and applies settings. Every action body runs through Guarded, so an exception becomes a
 * warning instead of leaving the slot. A one-second timer ticks the device manager and
 * re-evaluates the enable rules. A custom event posted at the end of construction runs AfterStart
 * once the event loop is up. Closing hides the window unless ExitExecute set FExiting.
 */
#include "GUI/Main/MainWindow.h"

#include "Common/Exceptions.h"
#include "GUI/About/About.h"
#include "GUI/Charts/Histogram.h"
#include "GUI/Charts/StateSwitch.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/FloatingGraph/FloatingGraph.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Lang/Language.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Main/MainDialogs.h"
#include "GUI/Main/StartUp.h"
#include "GUI/Main/UserHandlers.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Model/DeviceTreeProxy.h"
#include "GUI/ProcessIcon/ProcessIcon.h"
#include "GUI/Tree/BottomChart.h"
#include "GUI/Tree/DeviceTreeView.h"
#include "GUI/Taskbar/TaskbarElement.h"
#include "GUI/Taskbar/TaskbarHost.h"
#include "GUI/Tree/GeoFlags.h"
#include "GUI/Tree/ProcessViewList.h"
#include "GUI/Tree/TreeDelegate.h"
#include "GUI/Tree/TreePresentation.h"
#include "GUI/Types/UITypes.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

namespace GUI {

namespace {

// The English captions of the tree's columns, which the form translation translates.
QString ColumnCaption(int column) {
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

// Posted to the window once creation is done (the deferred part of start-up).
const QEvent::Type AfterStartEvent = static_cast<QEvent::Type>(QEvent::User + 2);


} // namespace

TfmQuillon::TfmQuillon(IUserPrompts& prompts, IPasswordStore& passwords, IMainDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), FPrompts(prompts), FPasswords(passwords), FDialogs(dialogs),
      FTrayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      FModel(std::make_unique<TDeviceTreeModel>()),
      FManager(std::make_unique<TDeviceManager>(*FModel, prompts, passwords)),
      FIcons(std::make_unique<TProcessIcon>()), FGeoFlags(std::make_unique<TGeoFlags>()),
      FPresentation(std::make_unique<TTreePresentation>(DisplaySettings(), FIcons.get(), FGeoFlags.get())),
      FDesktopStarter(std::make_unique<TDesktopStarter>()), FHandlerStarter(FDesktopStarter.get()) {
  // The presentation must be installed on the model before the tree view is created in
  // CreateLayout.
  FPresentation->Install(*FModel);
  setObjectName(QStringLiteral("fmQuillon"));
  setWindowTitle(QStringLiteral("Quillon"));
  setWindowIcon(TdmMain::Image(QStringLiteral("Common\\logo")));
  // The order matters. CreateLayout and CreateMenus look actions up through Action(), CreateMenus
  // attaches a menu to the limits button and chart from CreateLayout, CreateTray uses FTrayMenu,
  // and BuildColumnsMenu fills FColumnsMenu.
  CreateActions();
  CreateLayout();
  CreateMenus();
  CreateTray();
  BuildColumnsMenu();
  ConnectTree();
  CreateFloatingGraph();
  LoadSettings();
  ApplySettings();
  BuildLanguageMenu();
  // Comes after LoadSettings and ApplySettings, and reads FSettings' handler lists.
  CreateHandlerActions();
  UpdateActions();

  // Every second the timer ticks the device manager and refreshes the action states in OnTimer.
  FTimer = new QTimer(this);
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, &TfmQuillon::OnTimer);
  FTimer->start();
  // Posted rather than called, so AfterStart runs only once the event loop delivers it, after
  // construction and Start have finished.
  QCoreApplication::postEvent(this, new QEvent(AfterStartEvent));
}

TfmQuillon::~TfmQuillon() {
  FTimer->stop();
  // What shows the tree goes first, then the tree (freeing it stops every device's
  // worker, so no reply reaches the icon cache afterwards), then the icon cache.
  FTaskbarElement.reset();
  FFloatingGraph.reset();
  // Detaching the process view first means deleting the tree and model below no longer reaches it.
  if (FProcessView) FProcessView->Detach();
  // The chart follower tracks FTree and goes before it. Both are deleted explicitly instead of
  // being left to their Qt parents, which would be too late for this order.
  delete FBottomChartFollower;
  delete FTree;
  // Cleared so nothing dereferences the deleted view during the rest of teardown.
  FTree = nullptr;
  FPresentation.reset();
  FManager.reset();
  FModel.reset();
  FProcessView.reset();
  FIcons.reset();
}

// Registers the action under id in FActions, so later lookups through Action(id) and the loop in
// UpdateActions find it. The window owns it. image is optional.
QAction* TfmQuillon::NewAction(TActionId id, const char* objectName, const QString& caption, const char* image,
                               bool checkable) {
  auto* action = new QAction(this);
  action->setObjectName(QString::fromLatin1(objectName));
  action->setText(caption);
  if (image != nullptr) action->setIcon(TdmMain::Image(QString::fromLatin1(image)));
  action->setCheckable(checkable);
  FActions[static_cast<std::size_t>(id)] = action;
  return action;
}

void TfmQuillon::CreateActions() {
  using A = TActionId;
  // Every handler connected through this runs inside Guarded.
  auto on = [this](TActionId id, auto&& body) {
    connect(Action(id), &QAction::triggered, this, [this, body] { Guarded(body); });
  };

  NewAction(A::acConnect, "acConnect", EnglishText("&Connect to..."), "ball")
      ->setToolTip(EnglishText("Connect to a remote computer"));
  NewAction(A::acDeviceReconnect, "acDeviceReconnect", EnglishText("Reconnect"));
  NewAction(A::acDeviceRemove, "acDeviceRemove", EnglishText("Remove"));
  NewAction(A::acDeviceRename, "acDeviceRename", EnglishText("Rename..."));
  NewAction(A::acDeviceSettings, "acDeviceSettings", EnglishText("Settings..."), "radio");
  NewAction(A::acDeviceLimits, "acDeviceLimits", EnglishText("Limits"), "speed");
  NewAction(A::acDeviceBlocking, "acDeviceBlocking", EnglishText("Blocking..."), "block");
  NewAction(A::acDeviceUsage, "acDeviceUsage", EnglishText("Usage"));
  NewAction(A::acProcessLimits, "acProcessLimits", EnglishText("Limits"), "speed");
  NewAction(A::acProcessSetPriorityHigh, "acProcessSetPriorityHigh", EnglishText("High"), nullptr, true);
  NewAction(A::acProcessSetPriorityNormal, "acProcessSetPriorityNormal", EnglishText("Normal"), nullptr, true);
  NewAction(A::acProcessSetPriorityLow, "acProcessSetPriorityLow", EnglishText("Low"), nullptr, true);
  NewAction(A::acProcessUsage, "acProcessUsage", EnglishText("Usage"));
  NewAction(A::acProcessProperties, "acProcessProperties", EnglishText("Properties"));
  NewAction(A::acProcessPinned, "acProcessPinned", EnglishText("Pinned"), nullptr, true);
  NewAction(A::acProcessSkipped, "acProcessSkipped", EnglishText("Skipped"), nullptr, true);
  NewAction(A::acProcessEndProcess, "acProcessEndProcess", EnglishText("End Process"), "cross");
  NewAction(A::acOpenFileLocation, "acOpenFileLocation", EnglishText("Open File Location"));
  NewAction(A::acConnectionProperties, "acConnectionProperties", EnglishText("Properties"));
  NewAction(A::acObjectUsage, "acObjectUsage", EnglishText("Usage"), "sum");
  NewAction(A::acObjectProperties, "acObjectProperties", EnglishText("Properties"), "info");
  NewAction(A::acViewAsName, "acViewAsName", QString(), nullptr, true);
  NewAction(A::acViewOnline, "acViewOnline", QString(), nullptr, true);
  NewAction(A::acViewToolbar, "acViewToolbar", EnglishText("Toolbar"), nullptr, true);
  NewAction(A::acViewChart, "acViewChart", EnglishText("Chart"), nullptr, true);
  NewAction(A::acChartPolyline, "acChartPolyline", EnglishText("Line Graph"), nullptr, true);
  NewAction(A::acChartColumns, "acChartColumns", EnglishText("Median Columns"), nullptr, true);
  NewAction(A::acLogarithmic, "acLogarithmic", EnglishText("Logarithmic Scale"), nullptr, true);
  NewAction(A::acFloatingGraph, "acFloatingGraph", EnglishText("Graph"), "graph");
  NewAction(A::acTaskbar, "acTaskbar", EnglishText("Display Speed in Taskbar"), nullptr, true);
  NewAction(A::acTransparent, "acTransparent", EnglishText("Transparent"), nullptr, true);
  NewAction(A::acFont, "acFont", EnglishText("Font..."));
  NewAction(A::acPreferences, "acPreferences", EnglishText("Preferences..."));
  NewAction(A::acAbout, "acAbout", EnglishText("About"));
  NewAction(A::acUserManual, "acUserManual", EnglishText("Online Manual"));
  NewAction(A::acWebSite, "acWebSite", EnglishText("Web-site"));
  NewAction(A::acContactUs, "acContactUs", EnglishText("Contact us"));
  NewAction(A::acShowApp, "acShowApp", EnglishText("Show Quillon"));
  NewAction(A::acExitApp, "acExitApp", EnglishText("Exit"));

  // QActionGroup is exclusive by default, so checking one priority unchecks the others, and the
  // same holds for the two chart types.
  FPriorityGroup = new QActionGroup(this);
  for (A id : {A::acProcessSetPriorityHigh, A::acProcessSetPriorityNormal, A::acProcessSetPriorityLow})
    FPriorityGroup->addAction(Action(id));
  FChartGroup = new QActionGroup(this);
  FChartGroup->addAction(Action(A::acChartPolyline));
  FChartGroup->addAction(Action(A::acChartColumns));

  on(A::acConnect, [this] { ConnectExecute(); });
  on(A::acDeviceReconnect, [this] { DeviceReconnectExecute(); });
  on(A::acDeviceRemove, [this] { DeviceRemoveExecute(); });
  on(A::acDeviceRename, [this] { DeviceRenameExecute(); });
  on(A::acDeviceSettings, [this] { DeviceSettingsExecute(); });
  on(A::acDeviceLimits, [this] { DeviceLimitsExecute(); });
  on(A::acDeviceBlocking, [this] { DeviceBlockingExecute(); });
  on(A::acDeviceUsage, [this] { DeviceUsageExecute(); });
  on(A::acProcessLimits, [this] { ProcessLimitsExecute(); });
  on(A::acProcessSetPriorityHigh, [this] { SetPriorityExecute(Common::prHigh); });
  on(A::acProcessSetPriorityNormal, [this] { SetPriorityExecute(Common::prNormal); });
  on(A::acProcessSetPriorityLow, [this] { SetPriorityExecute(Common::prLow); });
  on(A::acProcessUsage, [this] { ProcessUsageExecute(); });
  on(A::acProcessProperties, [this] { ProcessPropertiesExecute(); });
  on(A::acProcessPinned, [this] { ProcessPinnedExecute(); });
  on(A::acProcessSkipped, [this] { ProcessSkippedExecute(); });
  on(A::acProcessEndProcess, [this] { ProcessEndProcessExecute(); });
  on(A::acOpenFileLocation, [this] { OpenFileLocationExecute(); });
  on(A::acConnectionProperties, [this] { ConnectionPropertiesExecute(); });
  on(A::acObjectUsage, [this] { ObjectUsageExecute(); });
  on(A::acObjectProperties, [this] { ObjectPropertiesExecute(); });
  on(A::acViewAsName, [this] {
    // The name/EXE switch is applied first, then the process tables are polled again so rows are
    // rebuilt with the new naming.
    ApplySettings();
    FManager->PollProcessTables();
  });
  on(A::acViewOnline, [this] {
    // The switch's checked state becomes the manager's filter before the re-poll that applies it.
    FManager->SetOnlineOnly(Action(TActionId::acViewOnline)->isChecked());
    FManager->PollProcessTables();
  });
  on(A::acViewToolbar, [this] { ApplySettings(); });
  on(A::acViewChart, [this] { ApplySettings(); });
  on(A::acChartPolyline, [this] { ChartTypeExecute(htLineGraph); });
  on(A::acChartColumns, [this] { ChartTypeExecute(htMedianColumns); });
  on(A::acLogarithmic, [this] {
    // Both the bottom chart and the floating graph follow the same scale switch.
    FBottomChart->SetLogarithmic(Action(TActionId::acLogarithmic)->isChecked());
    FFloatingGraph->GetGraphSettings();
  });
  on(A::acFloatingGraph, [this] { FFloatingGraph->ShowGraph(); });
  on(A::acTransparent, [this] {
    // Does nothing when there is no taskbar display.
    if (FTaskbarElement) FTaskbarElement->SetTransparent(Action(TActionId::acTransparent)->isChecked());
  });
  on(A::acFont, [this] { FontExecute(); });
  on(A::acTaskbar, [this] {
    SaveSettings();
    ApplySettings();
  });
  on(A::acPreferences, [this] { PreferencesExecute(); });
  on(A::acAbout, [this] { AboutExecute(); });
  on(A::acUserManual, [] { OpenProjectLink(TProjectLink::Manual); });
  on(A::acWebSite, [] { OpenProjectLink(TProjectLink::WebSite); });
  on(A::acContactUs, [] { OpenProjectLink(TProjectLink::Contact); });
  on(A::acShowApp, [this] { ShowFromTray(); });
  on(A::acExitApp, [this] { ExitExecute(); });
}

void TfmQuillon::CreateLayout() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Toolbar: captions under the pictures; "Limits" drops the priorities down.
  FToolbar = new QToolBar(this);
  FToolbar->setObjectName(QStringLiteral("tbMain"));
  FToolbar->setMovable(false);
  FToolbar->setFloatable(false);
  FToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  FToolbar->setIconSize(QSize(24, 24));
  FToolbar->toggleViewAction()->setVisible(false);
  FToolbar->setContextMenuPolicy(Qt::PreventContextMenu);
  addToolBar(Qt::TopToolBarArea, FToolbar);
  FToolbar->addAction(Action(TActionId::acConnect));
  // Pressing the main part of this button triggers its default action, and the arrow opens the
  // priority menu attached in CreateMenus. RebindLimitsButton swaps the default action between
  // process and device limits.
  FLimitsButton = new QToolButton(FToolbar);
  FLimitsButton->setObjectName(QStringLiteral("tbLimits"));
  FLimitsButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  FLimitsButton->setPopupMode(QToolButton::MenuButtonPopup);
  FLimitsButton->setDefaultAction(Action(TActionId::acProcessLimits));
  FToolbar->addWidget(FLimitsButton);
  for (TActionId id : {TActionId::acObjectProperties, TActionId::acObjectUsage, TActionId::acDeviceBlocking,
                       TActionId::acDeviceSettings, TActionId::acFloatingGraph})
    FToolbar->addAction(Action(id));

  // Find box and the two switches.
  auto* topControls = new QWidget(central);
  topControls->setObjectName(QStringLiteral("pnTopControls"));
  auto* topLayout = new QHBoxLayout(topControls);
  topLayout->setContentsMargins(12, 6, 6, 6);
  FFindBox = new QLineEdit(topControls);
  FFindBox->setObjectName(QStringLiteral("edFind"));
  FFindBox->setPlaceholderText(EnglishText("Find..."));
  FFindBox->setClearButtonEnabled(true);
  topLayout->addWidget(FFindBox, 1);
  FNameSwitch = new TStateSwitch(topControls);
  FNameSwitch->setObjectName(QStringLiteral("FNameSwitch"));
  FNameSwitch->SetItems({EnglishText("EXE"), EnglishText("Name")});
  FNameSwitch->SetAction(Action(TActionId::acViewAsName));
  topLayout->addWidget(FNameSwitch);
  FStateSwitch = new TStateSwitch(topControls);
  FStateSwitch->setObjectName(QStringLiteral("FStateSwitch"));
  FStateSwitch->SetItems({EnglishText("All"), EnglishText("Online")});
  FStateSwitch->SetAction(Action(TActionId::acViewOnline));
  topLayout->addWidget(FStateSwitch);
  layout->addWidget(topControls);
  // The find text is passed to the model on every keystroke.
  connect(FFindBox, &QLineEdit::textChanged, this, [this](const QString& text) { FModel->SetFindText(text); });

  // Tree above, bottom chart below, a splitter between.
  FSplitter = new QSplitter(Qt::Vertical, central);
  FSplitter->setObjectName(QStringLiteral("spBottom"));
  // Neither the tree nor the chart can be dragged down to nothing.
  FSplitter->setChildrenCollapsible(false);
  FTree = new TDeviceTreeView(*FModel, DisplaySettings(), FSplitter);
  FTree->Delegate().SetDarkStyle(DarkStyleActive());
  // A double-click opens the node's dialog instead.
  FTree->setExpandsOnDoubleClick(false);
  FSplitter->addWidget(FTree);
  FBottomPanel = new QWidget(FSplitter);
  FBottomPanel->setObjectName(QStringLiteral("pnBottom"));
  auto* bottomLayout = new QVBoxLayout(FBottomPanel);
  bottomLayout->setContentsMargins(0, 0, 0, 0);
  FBottomChart = new THistogram(FBottomPanel);
  FBottomChart->setObjectName(QStringLiteral("FBottomChart"));
  FBottomChart->SetShowOffsetLabel(false);
  FBottomChart->SetShowTimeAxis(true);
  // The custom policy routes right-clicks to the chart menu connected in CreateMenus.
  FBottomChart->setContextMenuPolicy(Qt::CustomContextMenu);
  bottomLayout->addWidget(FBottomChart);
  // The follower keeps the bottom chart showing whatever tree node is focused.
  FBottomChartFollower = new TBottomChart(*FModel, *FBottomChart, this);
  FBottomChartFollower->Follow(*FTree);
  FSplitter->addWidget(FBottomPanel);
  // Extra height goes to the tree, and the bottom panel keeps its own height when the window is
  // resized.
  FSplitter->setStretchFactor(0, 1);
  FSplitter->setStretchFactor(1, 0);
  layout->addWidget(FSplitter, 1);
  setCentralWidget(central);
}

void TfmQuillon::CreateMenus() {
  using A = TActionId;
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(EnglishText("&File"));
  file->addAction(Action(A::acPreferences));
  file->addAction(Action(A::acConnect));
  file->addSeparator();
  file->addAction(Action(A::acExitApp));

  QMenu* view = bar->addMenu(EnglishText("&View"));
  FColumnsMenu = view->addMenu(EnglishText("Columns"));
  FColumnsMenu->setObjectName(QStringLiteral("mmiColumns"));
  QMenu* display = view->addMenu(EnglishText("Display"));
  display->addAction(Action(A::acViewToolbar));
  display->addAction(Action(A::acViewChart));
  // The same taskbar action is also in the tray menu, so its check state shows in both places.
  view->addAction(Action(A::acTaskbar));

  QMenu* help = bar->addMenu(EnglishText("&Help"));
  help->addAction(Action(A::acAbout));
  help->addAction(Action(A::acUserManual));
  help->addSeparator();
  help->addAction(Action(A::acWebSite));
  help->addAction(Action(A::acContactUs));
  help->addSeparator();
  FLanguageMenu = help->addMenu(EnglishText("Language"));
  FLanguageMenu->setObjectName(QStringLiteral("mmiLanguage"));

  FDeviceMenu = new QMenu(this);
  FDeviceMenu->setObjectName(QStringLiteral("pmDevice"));
  for (A id : {A::acDeviceUsage, A::acDeviceLimits, A::acDeviceBlocking, A::acDeviceSettings})
    FDeviceMenu->addAction(Action(id));
  FDeviceMenu->addSeparator();
  for (A id : {A::acDeviceReconnect, A::acDeviceRename, A::acDeviceRemove}) FDeviceMenu->addAction(Action(id));

  // The priority actions are shared, so the process popup's submenu and the limits button's menu
  // show the same checks.
  auto addPriorities = [this](QMenu* menu) {
    QMenu* priority = menu->addMenu(EnglishText("Priority"));
    for (A id : {A::acProcessSetPriorityHigh, A::acProcessSetPriorityNormal, A::acProcessSetPriorityLow})
      priority->addAction(Action(id));
  };
  FProcessMenu = new QMenu(this);
  FProcessMenu->setObjectName(QStringLiteral("pmProcess"));
  FProcessMenu->addAction(Action(A::acProcessLimits));
  addPriorities(FProcessMenu);
  FProcessMenu->addSeparator();
  for (A id : {A::acProcessUsage, A::acProcessProperties, A::acProcessPinned, A::acProcessSkipped})
    FProcessMenu->addAction(Action(id));
  FProcessMenu->addSeparator();
  FProcessMenu->addAction(Action(A::acProcessEndProcess));
  FProcessMenu->addAction(Action(A::acOpenFileLocation));

  FConnectionMenu = new QMenu(this);
  FConnectionMenu->setObjectName(QStringLiteral("pmConnection"));
  FConnectionMenu->addAction(Action(A::acConnectionProperties));

  FPriorityMenu = new QMenu(this);
  FPriorityMenu->setObjectName(QStringLiteral("pmPriority"));
  addPriorities(FPriorityMenu);
  FLimitsButton->setMenu(FPriorityMenu);

  FBottomChartMenu = new QMenu(this);
  FBottomChartMenu->setObjectName(QStringLiteral("pmBottomChart"));
  FBottomChartMenu->addAction(Action(A::acLogarithmic));
  FBottomChartMenu->addSeparator();
  FBottomChartMenu->addAction(Action(A::acChartPolyline));
  FBottomChartMenu->addAction(Action(A::acChartColumns));
  // The offset maps the chart-local click point to screen coordinates for popup.
  connect(FBottomChart, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { FBottomChartMenu->popup(FBottomChart->mapToGlobal(pos)); });

  FTrayMenu = new QMenu(this);
  FTrayMenu->setObjectName(QStringLiteral("pmTrayMenu"));
  FTrayMenu->addAction(Action(A::acFloatingGraph));
  FTrayMenu->addAction(Action(A::acShowApp));
  FTrayMenu->addSeparator();
  for (A id : {A::acTaskbar, A::acTransparent, A::acFont}) FTrayMenu->addAction(Action(id));
  FTrayMenu->addSeparator();
  FTrayMenu->addAction(Action(A::acExitApp));

  // Rules run before a menu opens, as they would on an idle pass.
  for (QMenu* menu : {file, view, help, FDeviceMenu, FProcessMenu, FConnectionMenu, FPriorityMenu, FTrayMenu})
    connect(menu, &QMenu::aboutToShow, this, &TfmQuillon::UpdateActions);
}

// Needs FTrayMenu from CreateMenus.
void TfmQuillon::CreateTray() {
  FTrayIcon = new QSystemTrayIcon(TdmMain::Image(QStringLiteral("Common\\logo")), this);
  FTrayIcon->setObjectName(QStringLiteral("tiMainIcon"));
  FTrayIcon->setToolTip(QStringLiteral("Quillon"));
  FTrayIcon->setContextMenu(FTrayMenu);
  // Many Linux notification areas report a single click only; both show the window.
  connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Context clicks and middle clicks are left to Qt; they do not show the window.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
      Action(TActionId::acShowApp)->trigger();
  });
  FTrayIcon->show();
}

void TfmQuillon::CreateFloatingGraph() {
  // The process view model is attached to the tree model so the floating graph can list
  // applications.
  FProcessView = std::make_unique<TProcessViewModel>(*FPresentation);
  FProcessView->Attach(*FModel);
  FFloatingGraph = std::make_unique<TfmFloatingGraph>();
  FFloatingGraph->SetBottomChart([this]() -> const THistogram* { return FBottomChart; });
  FFloatingGraph->SetProcessViewModel(FProcessView.get());
  // The application list is rebuilt only while someone can see it.
  FFloatingGraph->installEventFilter(this);
  // The manager's totals and indicator steps feed both the floating graph and, when it exists, the
  // taskbar display.
  connect(FManager.get(), &TDeviceManager::TotalsChanged, this, &TfmQuillon::OnTotalsChanged);
  connect(FManager.get(), &TDeviceManager::IndicatorsStepped, this, &TfmQuillon::OnIndicatorsStepped);
}

void TfmQuillon::OnTotalsChanged() {
  const Common::TFlowInfo& recv = FManager->TotalRecvFlow();
  const Common::TFlowInfo& send = FManager->TotalSendFlow();
  FFloatingGraph->Load(recv, send);
  // Only as many samples as the small flow holds are copied, starting from index 0 of the totals.
  // The totals must have at least that many.
  for (std::size_t i = 0; i < FSmallRecvFlow.Size(); ++i) {
    FSmallRecvFlow.SetItem(i, recv.GetItem(i));
    FSmallSendFlow.SetItem(i, send.GetItem(i));
  }
  if (FTaskbarElement) FTaskbarElement->Load(FSmallRecvFlow, FSmallSendFlow);
}

void TfmQuillon::OnIndicatorsStepped(std::uint64_t recvRate, std::uint64_t sendRate) {
  FFloatingGraph->Step(sendRate, recvRate);
  if (FTaskbarElement) FTaskbarElement->Step(sendRate, recvRate);
}

void TfmQuillon::BuildColumnsMenu() {
  // Every column starts visible. The item's data holds its column index for ShowCheckedColumns.
  for (int i = 0; i < TConsoleSettings::ColumnCount; ++i) {
    QAction* item = FColumnsMenu->addAction(ColumnCaption(i));
    item->setCheckable(true);
    item->setChecked(true);
    item->setData(i);
    connect(item, &QAction::triggered, this, &TfmQuillon::ShowCheckedColumns);
    FColumnActions.push_back(item);
  }
}

void TfmQuillon::ShowCheckedColumns() {
  // Each call applies every item's check state again, not just the one that changed.
  for (QAction* item : FColumnActions) FTree->setColumnHidden(item->data().toInt(), !item->isChecked());
}

void TfmQuillon::BuildLanguageMenu() {
  // The group keeps exactly one language checked.
  auto* group = new QActionGroup(this);
  for (const QString& name : Language().GetLanguages()) {
    // The item's data names the section to select, whatever its caption turns into.
    QAction* item = FLanguageMenu->addAction(name);
    item->setCheckable(true);
    item->setData(name);
    // Only the current language's item starts checked.
    item->setChecked(name == Language().CurrentLanguage());
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, name] { Guarded([this, name] { LanguageExecute(name); }); });
  }
  FLanguageMenu->addSeparator();
  QAction* load = FLanguageMenu->addAction(EnglishText("Load From File"));
  load->setObjectName(QStringLiteral("acLoadLanguage"));
  connect(load, &QAction::triggered, this, [this] { Guarded([this] { LoadLanguageFromFile(); }); });
}

void TfmQuillon::CreateHandlerActions() {
  auto build = [this](const TUserHandlers& handlers, QMenu* menu, std::vector<QAction*>& actions, TNodeKind kind) {
    // Each action's data holds its index in the handler list, and kind tells RunHandlerExecute
    // which node type the handler serves. The menus are built once from the lists read at this
    // point.
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      auto* action = new QAction(handlers[i].Name, this);
      action->setObjectName(QStringLiteral("acHandler"));
      action->setData(static_cast<int>(i));
      connect(action, &QAction::triggered, this, [this, action, kind] {
        Guarded([this, action, kind] { RunHandlerExecute(action, kind); });
      });
      menu->addAction(action);
      actions.push_back(action);
    }
  };
  build(FSettings.ProcessHandlers, FProcessMenu, FProcessHandlerActions, TNodeKind::Process);
  build(FSettings.ConnectionHandlers, FConnectionMenu, FConnectionHandlerActions, TNodeKind::Connection);
}

void TfmQuillon::ConnectTree() {
  // The model asks the window whether a process's connections are on screen before it fetches
  // them.
  FModel->SetConnectionsWanted([this](const TTreeNode& node) { return RowsOnScreen(node); });
  FScrollSettled = new QTimer(this);
  FScrollSettled->setSingleShot(true);
  FScrollSettled->setInterval(250);
  connect(FScrollSettled, &QTimer::timeout, this, &TfmQuillon::RefreshVisibleConnections);
  // Every scroll step restarts the single-shot timer, so RefreshVisibleConnections runs once, 250
  // ms after scrolling stops.
  connect(FTree->verticalScrollBar(), &QScrollBar::valueChanged, FScrollSettled, qOverload<>(&QTimer::start));
  connect(FTree, &TDeviceTreeView::FocusedNodeChanged, this, &TfmQuillon::RebindLimitsButton);
  // Enable states follow each selection change.
  connect(FTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfmQuillon::UpdateActions);
  connect(FTree, &QTreeView::doubleClicked, this,
          [this](const QModelIndex& index) { NodeDoubleClicked(FTree->NodeAt(index)); });
  connect(FTree, &QWidget::customContextMenuRequested, this, &TfmQuillon::ShowNodePopup);
}

// True when any part of the node's row, or of its expanded children, falls inside the viewport.
// For example, a row at y 100–117 whose last child ends at 171, in a viewport spanning 0–150,
// gives 171 ≥ 0 and 100 ≤ 150, so it is true.
bool TfmQuillon::RowsOnScreen(const TTreeNode& processNode) const {
  if (!isVisible() || isMinimized()) return false;
  const QModelIndex index = FTree->IndexOfNode(&processNode);
  if (!index.isValid()) return false;
  const QRect row = FTree->visualRect(index);
  if (!row.isValid()) return false; // under a collapsed row
  int bottom = row.bottom();
  const int shown = FTree->model()->rowCount(index);
  // Only the last shown child is measured, which assumes the children sit in one block below the
  // row.
  if (shown > 0 && FTree->isExpanded(index)) bottom = FTree->visualRect(FTree->model()->index(shown - 1, 0, index)).bottom();
  const QRect area = FTree->viewport()->rect();
  return bottom >= area.top() && row.top() <= area.bottom();
}

void TfmQuillon::RefreshVisibleConnections() {
  for (int d = 0; d < FModel->DeviceCount(); ++d) {
    TTreeNode* device = FModel->DeviceNode(d);
    // Devices that are not ready are skipped, and so are their processes.
    if (device->Device->State() != TDeviceState::dsReady) continue;
    // Fetches only for processes that have children, are expanded and are still on screen.
    for (const auto& child : device->Children)
      if (child->HasChildren && child->Expanded && RowsOnScreen(*child)) FModel->RequestConnections(child.get());
  }
}

std::vector<TTreeNode*> TfmQuillon::SelectedNodes() const { return FTree->SelectedNodes(); }

// Nodes the view cannot find are skipped. The last node that is found becomes the current index.
void TfmQuillon::SelectNodes(const std::vector<TTreeNode*>& nodes) {
  QItemSelectionModel* selection = FTree->selectionModel();
  selection->clearSelection();
  for (const TTreeNode* node : nodes) {
    const QModelIndex index = FTree->IndexOfNode(node);
    if (!index.isValid()) continue;
    selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

// Each node kind has its own popup; null gives no menu.
QMenu* TfmQuillon::PopupFor(const TTreeNode* node) const {
  if (node == nullptr) return nullptr;
  switch (node->Kind) {
  case TNodeKind::Device: return FDeviceMenu;
  case TNodeKind::Process: return FProcessMenu;
  case TNodeKind::Connection: return FConnectionMenu;
  }
  return nullptr;
}

void TfmQuillon::ShowNodePopup(const QPoint& pos) {
  QMenu* menu = PopupFor(FTree->NodeAt(FTree->indexAt(pos)));
  if (menu == nullptr) return;
  // States are refreshed before the popup opens, so it matches the clicked selection.
  UpdateActions();
  menu->popup(FTree->viewport()->mapToGlobal(pos));
}

void TfmQuillon::NodeDoubleClicked(const TTreeNode* node) {
  if (node == nullptr) return;
  UpdateActions();
  QAction* action = nullptr;
  // Devices open their settings and processes their limits. Connections and disabled actions do
  // nothing.
  if (node->Kind == TNodeKind::Device) action = Action(TActionId::acDeviceSettings);
  else if (node->Kind == TNodeKind::Process) action = Action(TActionId::acProcessLimits);
  if (action != nullptr && action->isEnabled()) action->trigger();
}

void TfmQuillon::RebindLimitsButton(const TTreeNode* focused) {
  QAction* wanted = focused != nullptr && focused->Kind == TNodeKind::Device ? Action(TActionId::acDeviceLimits)
                                                                              : Action(TActionId::acProcessLimits);
  // Returns early when nothing changes, so the button is not reset on every focus move within one
  // kind.
  if (FLimitsButton->defaultAction() == wanted) return;
  FLimitsButton->setDefaultAction(wanted);
  // The priority menu is attached again after the default action is swapped, so the arrow keeps
  // showing priorities.
  FLimitsButton->setMenu(FPriorityMenu);
}

void TfmQuillon::UpdateActions() {
  TRuleInput input;
  input.Selected = DescribeSelection(SelectedNodes());
  // Connected is true as soon as any single device is ready.
  for (int i = 0; i < FModel->DeviceCount(); ++i)
    input.Connected |= FModel->DeviceNode(i)->Device->State() == TDeviceState::dsReady;
  input.TaskbarPresent = FTaskbarElement != nullptr;
  // The display is a window of its own, which can always go without a background.
  input.TransparencySupported = true;
  const TActionRules::TResult result = TActionRules::Evaluate(input);
  // Results are indexed like FActions, one per TActionId, so every action gets its enabled state
  // from the rules.
  for (std::size_t i = 0; i < ActionCount; ++i) {
    QAction* action = FActions[i];
    action->setEnabled(result[i].Enabled);
  }
  // Checks that follow the selection; the view and chart options keep their own.
  for (TActionId id : {TActionId::acProcessSetPriorityHigh, TActionId::acProcessSetPriorityNormal,
                       TActionId::acProcessSetPriorityLow, TActionId::acProcessPinned, TActionId::acProcessSkipped})
    Action(id)->setChecked(StateOf(result, id).Checked);
  // No node of the radio group checked: the group must allow it for a moment.
  if (!StateOf(result, TActionId::acProcessSetPriorityHigh).Checked &&
      !StateOf(result, TActionId::acProcessSetPriorityNormal).Checked &&
      !StateOf(result, TActionId::acProcessSetPriorityLow).Checked) {
    FPriorityGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (QAction* action : FPriorityGroup->actions()) action->setChecked(false);
    FPriorityGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
  }
}

// Runs once a second: the device tick, then the rules, which stand in for an idle pass.
void TfmQuillon::OnTimer() {
  FManager->Tick();
  ++FTimerCount;
  UpdateActions();
}

void TfmQuillon::OnCommandDone() { FManager->PollProcessTables(); }

// Hidden with a tray leaves the window unshown. Hidden without a tray minimises it so it can still
// be reached.
void TfmQuillon::Start(bool hidden) {
  // Keys go to the tree first (arrows, incremental search), not to the find box.
  FTree->setFocus();
  if (!hidden) {
    if (FSettings.Main.State == wsMaximized) showMaximized();
    else show();
  } else if (!FTrayAvailable()) {
    showMinimized();
  }
}

void TfmQuillon::ShowFromTray() {
  if (isMinimized()) showNormal();
  else show();
  raise();
  activateWindow();
}

void TfmQuillon::ShowFromSecondStart() {
  // Read before ShowFromTray, which changes visibility. Only a window already on screen gets the
  // alert.
  const bool wasVisible = isVisible() && !isMinimized();
  ShowFromTray();
  // A desktop may refuse to hand the focus over; it then marks the window instead.
  if (wasVisible) QApplication::alert(this);
  emit ShownFromSecondStart(wasVisible);
}

void TfmQuillon::closeEvent(QCloseEvent* event) {
  // A close that ExitExecute did not start only hides the window, and settings are saved in both
  // hide paths.
  if (!FExiting) {
    event->ignore();
    if (!FTrayAvailable()) {
      // No notification area to come back from: stay on the taskbar.
      showMinimized();
      SaveSettings();
      return;
    }
    hide();
    if (FTrayWarning) {
      const QString title = QStringLiteral("Quillon");
      const QString text = Translate(QStringLiteral(
          "The application will keep running in the notification area. To quit it choose 'Exit' from the popup menu."));
      FTrayIcon->showMessage(title, text, QSystemTrayIcon::Information);
      // The balloon is shown at most once, since the flag is cleared here.
      FTrayWarning = false;
      emit TrayBalloonShown(title, text);
    }
    SaveSettings();
    return;
  }
  // Real exit path: settings are saved, then the timer, tray icon, floating graph and taskbar
  // display are stopped before the event is accepted and ExitRequested goes out.
  SaveSettings();
  FTimer->stop();
  FTrayIcon->hide();
  FFloatingGraph->hide();
  FTaskbarElement.reset();
  event->accept();
  emit ExitRequested();
}

void TfmQuillon::ExitExecute() {
  FExiting = true;
  // A hidden window still takes the close request.
  if (!close()) FExiting = false;
}

void TfmQuillon::customEvent(QEvent* event) {
  if (event->type() == AfterStartEvent) {
    AfterStart();
    return;
  }
  QMainWindow::customEvent(event);
}

void TfmQuillon::AfterStart() {
  // The switches are as high as the find box and 120 pixels wide at 96 DPI.
  const int width = static_cast<int>(std::lround(120 * logicalDpiX() / 96.0));
  for (TStateSwitch* item : {FNameSwitch, FStateSwitch}) item->setFixedSize(width, FFindBox->sizeHint().height());
  if (FFloatingGraph->GetAutoOpen()) FFloatingGraph->ShowGraph();
  // The form is translated only when the data module exists, and the header captions are refreshed
  // after it.
  if (TdmMain* dataModule = TdmMain::Instance()) dataModule->TranslateForm(this);
  FModel->RetranslateHeader();
  SaveSettings();
  // Settings are saved, then applied again once translation and sizing are done.
  ApplySettings();
}

// EAbort is swallowed silently. Any other std::exception becomes a warning prompt, and exceptions
// of other types still propagate.
void TfmQuillon::Guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const Common::EAbort&) {
  } catch (const std::exception& error) {
    FPrompts.Warning(QString::fromUtf8(error.what()));
  }
}

} // namespace GUI
