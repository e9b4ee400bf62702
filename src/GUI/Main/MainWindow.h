#pragma once

// Unit GUI.Main: the console's main window, TfmQuillon. It owns the device tree and its
// manager, the toolbar, menus and popups, the find box and view switches, the bottom
// history chart and the notification-area icon; its one-second timer polls the devices;
// its actions turn into commands for the services; it loads, saves and applies the
// console's settings. Closing it only hides it (the console lives on in the notification
// area) until "Exit" is chosen.
//
// UI thread only. Questions go through IUserPrompts and IMainDialogs so that tests answer
// them without a display.

#include "GUI/Device/NodeDevice.h"
#include "GUI/Main/ActionRules.h"
#include "GUI/Preferences/ConsoleSettings.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QLineEdit;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;

namespace GUI {

class IMainDialogs;
class IPasswordStore;
class IUserPrompts;
class TBottomChart;
class TfmFloatingGraph;
class TProcessViewModel;
class TScreenTaskbarHost;
class TTaskbarElement;
class TDeviceManager;
class TDeviceTreeModel;
class TDeviceTreeView;
class TGeoFlags;
class THistogram;
class TProcessIcon;
class TTreePresentation;
class TStateSwitch;
class TNodeDevice;
struct TTreeNode;

class IHandlerStarter;

class TfmQuillon : public QMainWindow {
  Q_OBJECT
public:
  // Design sizes at 96 DPI, before the language's window scale.
  static constexpr int DesignWidth = 634;
  static constexpr int DesignHeight = 454;
  static constexpr int DesignBottomHeight = 104;

  // prompts, passwords, dialogs: not owned, must outlive the window. Loads the settings
  // and the device list (every stored device is connected at once) and starts the timer;
  // the window is not shown (Start shows it).
  TfmQuillon(IUserPrompts& prompts, IPasswordStore& passwords, IMainDialogs& dialogs, QWidget* parent = nullptr);
  ~TfmQuillon() override;

  // Shows the window, or with hidden (the "auto" switch) leaves it in the notification
  // area; the devices are polled either way.
  void Start(bool hidden);
  // Adds a device for host (as typed: "127.0.0.1:8702") and connects it, unless the tree
  // lists that host already; the device list is saved.
  void ConnectHost(const QString& host);
  // A second start of the console asked for the window: a hidden window is shown, a
  // visible one raised and activated (the desktop may flash it instead).
  void ShowFromSecondStart();

  QAction* Action(TActionId id) const { return FActions[static_cast<std::size_t>(id)]; }
  TDeviceTreeModel& Model() const { return *FModel; }
  TDeviceManager& Manager() const { return *FManager; }
  TDeviceTreeView* TreeView() const { return FTree; }
  THistogram* BottomChart() const { return FBottomChart; }
  QMenu* ColumnsMenu() const { return FColumnsMenu; }
  QMenu* LanguageMenu() const { return FLanguageMenu; }
  QMenu* TrayMenu() const { return FTrayMenu; }
  QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }
  QToolButton* LimitsButton() const { return FLimitsButton; }
  TfmFloatingGraph* FloatingGraph() const { return FFloatingGraph.get(); }
  // The taskbar speed display, present while "Display Speed in Taskbar" is on.
  TTaskbarElement* TaskbarElement() const { return FTaskbarElement.get(); }
  QLineEdit* FindBox() const { return FFindBox; }
  // The popup of a node by its kind; none for no node.
  QMenu* PopupFor(const TTreeNode* node) const;
  // The user command actions, in menu order.
  const std::vector<QAction*>& ProcessHandlerActions() const { return FProcessHandlerActions; }
  const std::vector<QAction*>& ConnectionHandlerActions() const { return FConnectionHandlerActions; }

  // The selected nodes in selection order, and a way to set them (tests, the tray).
  std::vector<TTreeNode*> SelectedNodes() const;
  void SelectNodes(const std::vector<TTreeNode*>& nodes);

  // Whether the user can see a process row or one of its connection rows: only those
  // processes refresh their connections at every poll (the others when scrolled into view).
  bool RowsOnScreen(const TTreeNode& processNode) const;

  // Runs every update rule against the current selection and devices.
  void UpdateActions();
  // Double-click on a node: device settings for a device, limits for a process.
  void NodeDoubleClicked(const TTreeNode* node);

  void SaveSettings();
  void ApplySettings();
  bool TrayWarning() const { return FTrayWarning; }
  bool Exiting() const { return FExiting; }

  // Whether the desktop shows notification-area icons; tests replace it. Without one,
  // closing the window (and the "auto" switch) minimises it instead of hiding it, so
  // the console never runs on out of the user's reach.
  void SetTrayAvailable(std::function<bool()> available) { FTrayAvailable = std::move(available); }
  // What starts the user commands; tests look at them through their own. Not owned.
  void SetHandlerStarter(IHandlerStarter& starter) { FHandlerStarter = &starter; }

signals:
  // The one-time notification-area balloon was shown.
  void TrayBalloonShown(const QString& title, const QString& text);
  // "Exit": the window closed for good; the program should end.
  void ExitRequested();
  // A second start was answered; wasVisible: the window was visible before.
  void ShownFromSecondStart(bool wasVisible);

protected:
  void closeEvent(QCloseEvent* event) override;
  void customEvent(QEvent* event) override;
  // Remembers the geometry of usage report windows as they close.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Creation, in the order the window is built.
  void CreateActions();
  void CreateLayout();
  void CreateMenus();
  void CreateTray();
  void BuildColumnsMenu();
  void BuildLanguageMenu();
  void CreateHandlerActions();
  void CreateFloatingGraph();
  void ConnectTree();

  QAction* NewAction(TActionId id, const char* objectName, const QString& caption, const char* image = nullptr,
                     bool checkable = false);

  // Settings.
  void LoadSettings();
  void CollectSettings();
  void ShowCheckedColumns();
  void AfterStart(); // the deferred step after creation

  // Timer and tree.
  void OnTimer();
  void OnCommandDone();
  // The reply handler of every change command: the process tables are asked for at once,
  // so the tree shows what the service made of the change.
  TReplyCallback CommandDone();
  void ShowNodePopup(const QPoint& pos);
  void RebindLimitsButton(const TTreeNode* focused);
  // After a scroll: connections of the expanded processes now on screen.
  void RefreshVisibleConnections();

  // Actions (MainActions.cpp).
  void ConnectExecute();
  void DeviceReconnectExecute();
  void DeviceRemoveExecute();
  void DeviceRenameExecute();
  void DeviceSettingsExecute();
  void DeviceLimitsExecute();
  void DeviceBlockingExecute();
  void DeviceUsageExecute();
  void ProcessLimitsExecute();
  void SetPriorityExecute(Common::TPriority priority);
  void ProcessUsageExecute();
  void ProcessPropertiesExecute();
  void ProcessPinnedExecute();
  void ProcessSkippedExecute();
  void ProcessEndProcessExecute();
  void OpenFileLocationExecute();
  void ConnectionPropertiesExecute();
  void ObjectUsageExecute();
  void ObjectPropertiesExecute();
  void ChartTypeExecute(int chartType);
  void LanguageExecute(const QString& language);
  void LoadLanguageFromFile();
  void AfterLanguageChange();
  void RunHandlerExecute(QAction* action, TNodeKind kind);
  void PreferencesExecute();
  void AboutExecute();
  void FontExecute();
  // The sums of the ready devices' two-hour histories arrived: the floating graph and
  // the taskbar display take them.
  void OnTotalsChanged();
  void OnIndicatorsStepped(std::uint64_t recvRate, std::uint64_t sendRate);
  void ShowFromTray();
  void OpenUsageWindow(const QString& title);
  void ExitExecute();
  // Runs an action body; an error it raises is shown in an error box.
  void Guarded(const std::function<void()>& body);

  IUserPrompts& FPrompts;
  IPasswordStore& FPasswords;
  IMainDialogs& FDialogs;

  bool FExiting = false;
  int FTimerCount = 0;
  bool FTrayWarning = true;
  int FColorScheme = 0;
  std::function<bool()> FTrayAvailable;

  std::unique_ptr<TDeviceTreeModel> FModel;
  std::unique_ptr<TDeviceManager> FManager;
  std::unique_ptr<TProcessIcon> FIcons;
  std::unique_ptr<TGeoFlags> FGeoFlags;
  std::unique_ptr<TTreePresentation> FPresentation;
  TBottomChart* FBottomChartFollower = nullptr; // owned (QObject child)
  // The floating graph and its application list, made with the window; a window of its
  // own (it stays while the main window hides in the notification area).
  std::unique_ptr<TProcessViewModel> FProcessView;
  std::unique_ptr<TfmFloatingGraph> FFloatingGraph;
  std::unique_ptr<TScreenTaskbarHost> FTaskbarHost;
  std::unique_ptr<TTaskbarElement> FTaskbarElement;
  // The newest two minutes of the totals, for the taskbar display.
  Common::TFlowInfo FSmallRecvFlow = Common::TFlowInfo::CreateSmall();
  Common::TFlowInfo FSmallSendFlow = Common::TFlowInfo::CreateSmall();

  std::array<QAction*, ActionCount> FActions{};
  QActionGroup* FPriorityGroup = nullptr;
  QActionGroup* FChartGroup = nullptr;
  QToolBar* FToolbar = nullptr;
  QToolButton* FLimitsButton = nullptr;
  QLineEdit* FFindBox = nullptr;
  TStateSwitch* FNameSwitch = nullptr;
  TStateSwitch* FStateSwitch = nullptr;
  TDeviceTreeView* FTree = nullptr;
  QSplitter* FSplitter = nullptr;
  QWidget* FBottomPanel = nullptr;
  THistogram* FBottomChart = nullptr;
  QTimer* FTimer = nullptr;
  QTimer* FScrollSettled = nullptr;
  QSystemTrayIcon* FTrayIcon = nullptr;

  QMenu* FColumnsMenu = nullptr;
  QMenu* FLanguageMenu = nullptr;
  QMenu* FDeviceMenu = nullptr;
  QMenu* FProcessMenu = nullptr;
  QMenu* FConnectionMenu = nullptr;
  QMenu* FPriorityMenu = nullptr;
  QMenu* FBottomChartMenu = nullptr;
  QMenu* FTrayMenu = nullptr;
  std::vector<QAction*> FColumnActions;
  std::vector<QAction*> FProcessHandlerActions;
  std::vector<QAction*> FConnectionHandlerActions;
  std::unique_ptr<IHandlerStarter> FDesktopStarter;
  IHandlerStarter* FHandlerStarter = nullptr; // not owned

  // The stored settings as last loaded or saved: what the window does not hold in its
  // widgets (usage window geometry, handlers, a hidden column's width) lives here.
  TConsoleSettings FSettings;
  std::vector<QPointer<QWidget>> FUsageWindows;
};

} // namespace GUI
