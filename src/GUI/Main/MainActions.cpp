// The main window's actions: what each one asks and which commands it sends.

#include "GUI/About/About.h"
#include "GUI/Charts/Histogram.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Lang/Language.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Main/FileLocation.h"
#include "GUI/Main/MainDialogs.h"
#include "GUI/Main/MainWindow.h"
#include "GUI/FloatingGraph/FloatingGraph.h"
#include "GUI/Main/StandInWindows.h"
#include "GUI/Taskbar/TaskbarElement.h"
#include "GUI/Tree/ProcessViewList.h"
#include "GUI/Main/UserHandlers.h"
#include "GUI/Preferences/PreferencesModel.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Tree/DeviceTreeView.h"
#include "GUI/Model/Selection.h"
#include "GUI/ObjectProperties/ObjectProperties.h"
#include "GUI/Types/UITypes.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTreeView>
#include <QStyle>
#include <QVBoxLayout>

namespace GUI {

namespace {

using Common::TXMLCommand;

// Nodes of one kind among the selected ones (a selection stays on one tree level, but the
// rules have been checked by the caller only when the action was last updated).
std::vector<TTreeNode*> OfKind(const std::vector<TTreeNode*>& nodes, TNodeKind kind) {
  // Keeps selection order and drops nodes of other kinds, so a mixed selection acts only on the
  // asked kind.
  std::vector<TTreeNode*> result;
  for (TTreeNode* node : nodes)
    if (node->Kind == kind) result.push_back(node);
  return result;
}

} // namespace

// A modal dialog or question runs the event loop, and merges or a device removal may free
// records meanwhile: after one, an item is used only if its device node still holds the
// same device.
static bool StillPresent(const TDeviceTreeModel& model, const TObjectSelected& item) {
  // An item is stale when its id no longer resolves, resolves to a node that is not a device, or
  // the node holds a different device object. Devices are compared by pointer.
  const TTreeNode* node = model.FindNode(item.GetContext().NodeId);
  return node != nullptr && node->Kind == TNodeKind::Device && node->Device.get() == item.NodeDevice();
}

// A cancelled dialog adds nothing and saves nothing.
void TfmQuillon::ConnectExecute() {
  QString host;
  QString password;
  if (!FDialogs.AskConnect(this, QString(), false, host, password)) return;
  FManager->AddDevice(host, password);
  SaveSettings();
}

// A host already in the tree, compared case-insensitively, is ignored. Otherwise the device is
// added without a password and only the device list is saved, not the full settings.
void TfmQuillon::ConnectHost(const QString& host) {
  for (int i = 0; i < FModel->DeviceCount(); ++i)
    if (FModel->DeviceNode(i)->Device->HostAddress().compare(host, Qt::CaseInsensitive) == 0) return;
  FManager->AddDevice(host, QString());
  FManager->SaveDeviceList();
}

void TfmQuillon::DeviceReconnectExecute() {
  // Ids are collected instead of node pointers, because each dialog runs the event loop and may
  // free nodes. Each id is resolved again before and after its dialog.
  std::vector<std::uint64_t> ids;
  for (TTreeNode* node : OfKind(SelectedNodes(), TNodeKind::Device)) ids.push_back(node->Id);
  for (std::uint64_t id : ids) {
    TTreeNode* node = FModel->FindNode(id);
    if (node == nullptr) continue;
    QString host = node->Device->HostAddress();
    QString password = node->Device->Password();
    // Cancelling skips only this device; the remaining devices are still asked.
    if (!FDialogs.AskConnect(this, Translate(QStringLiteral("Reconnect")), true, host, password)) continue;
    node = FModel->FindNode(id);
    if (node != nullptr) FManager->ReconnectDevice(node, password);
  }
  // Saved even when every dialog was cancelled.
  SaveSettings();
}

void TfmQuillon::DeviceRemoveExecute() {
  // Settings are saved only when RemoveDevices reports true.
  if (FManager->RemoveDevices(OfKind(SelectedNodes(), TNodeKind::Device))) SaveSettings();
}

void TfmQuillon::DeviceRenameExecute() {
  TObjectSelection<TDeviceSelected> selection;
  if (!BuildDeviceSelection(OfKind(SelectedNodes(), TNodeKind::Device), selection)) return;
  QString name;
  // The caption lists every selected device; the name starts empty.
  if (!FDialogs.AskText(this, Translate(QStringLiteral("Rename")) + QLatin1Char(' ') + selection.JoinedNames(),
                        Translate(QStringLiteral("Rename to")), name))
    return;
  std::vector<TTreeNode*> nodes;
  // Only devices still present after the dialog are renamed, each resolved again by its node id.
  for (const auto& item : selection)
    if (StillPresent(*FModel, *item)) nodes.push_back(FModel->FindNode(item->GetContext().NodeId));
  FManager->RenameDevices(nodes, name);
  SaveSettings();
}

void TfmQuillon::DeviceSettingsExecute() {
  TObjectSelection<TDeviceSelected> selection;
  if (!BuildDeviceSelection(OfKind(SelectedNodes(), TNodeKind::Device), selection)) return;
  // The dialog starts from the last selected device. On OK the same values overwrite every
  // still-present device's settings, so different settings of the other devices are replaced.
  TDeviceSettings settings = selection[selection.Count() - 1].NodeDevice()->Settings();
  settings.Password = selection[selection.Count() - 1].NodeDevice()->Password();
  if (!FDialogs.EditDeviceSettings(this, selection.JoinedNames(), settings)) return;
  for (const auto& item : selection) {
    if (!StillPresent(*FModel, *item)) continue;
    // The local copy is changed before the command is posted; the reply goes to
    // FManager->OnSettingsSaved.
    item->NodeDevice()->Settings() = settings;
    item->PostCommand(TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"},
                      [this](TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context) {
                        FManager->OnSettingsSaved(device, reader, context);
                      },
                      {settings.FilterUsed, settings.MonthStarts, settings.Password.toStdString()});
  }
}

void TfmQuillon::DeviceLimitsExecute() {
  TObjectSelection<TDeviceSelected> selection;
  if (!BuildDeviceSelection(OfKind(SelectedNodes(), TNodeKind::Device), selection)) return;
  int remote = 0;
  // Counts the non-local devices; EditLimits gets true only when there are none.
  for (const auto& item : selection) remote += item->NodeDevice()->IsLocal() ? 0 : 1;
  const TNodeDevice& last = *selection[selection.Count() - 1].NodeDevice();
  TLimitValues values{last.CtrlType(), last.RecvLimit(), last.SendLimit(), last.RecvDelay(), last.SendDelay()};
  if (!FDialogs.EditLimits(this, selection.JoinedNames(), values, remote == 0)) return;
  for (const auto& item : selection) {
    if (!StillPresent(*FModel, *item)) continue;
    // Limits are stored locally first, then posted to each device; the reply only reaches
    // OnCommandDone.
    item->NodeDevice()->SetLimits(values.RecvLimit, values.SendLimit, values.RecvDelay, values.SendDelay,
                                  values.CtrlType);
    item->PostCommand(TXMLCommand::XmlSetDeviceLimit, {"recv-limit", "send-limit", "recv-delay", "send-delay", "ctrl-type"},
                      CommandDone(),
                      {values.RecvLimit, values.SendLimit, values.RecvDelay, values.SendDelay,
                       static_cast<std::uint8_t>(values.CtrlType)});
  }
}

void TfmQuillon::DeviceBlockingExecute() {
  TObjectSelection<TDeviceSelected> selection;
  if (!BuildDeviceSelection(OfKind(SelectedNodes(), TNodeKind::Device), selection)) return;
  QWidget* window = OpenBlockingWindow(this, selection.JoinedNames());
  // The guard goes null when the window is destroyed, so a late reply throws Common::EAbort
  // instead of feeding a window that no longer exists.
  QPointer<QWidget> guard(window);
  for (const auto& item : selection)
    item->NodeDevice()->PostCommand(TXMLCommand::XmlGetAutoBlock, {}, {},
                                    [guard](TNodeDevice&, Common::TCommandReader&, const TCommandContext&) {
                                      // The window fills its list from the reply once it
                                      // has one; a closed window takes nothing.
                                      if (guard.isNull()) throw Common::EAbort();
                                    });
  window->show();
}

void TfmQuillon::DeviceUsageExecute() {
  TObjectSelection<TDeviceSelected> selection;
  if (!BuildDeviceSelection(OfKind(SelectedNodes(), TNodeKind::Device), selection)) return;
  // Opens one usage window per selected device, titled with the device's text.
  for (const auto& item : selection) OpenUsageWindow(item->ToString());
}

void TfmQuillon::ProcessUsageExecute() {
  TObjectSelection<TProcessSelected> selection;
  if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
  for (const auto& item : selection) OpenUsageWindow(item->ToString());
}

// Closed windows, whose QPointers are null, are pruned first. So n counts only open windows, and
// the cascade starts over once all are closed.
void TfmQuillon::OpenUsageWindow(const QString& title) {
  std::erase_if(FUsageWindows, [](const QPointer<QWidget>& w) { return w.isNull(); });
  const int n = static_cast<int>(FUsageWindows.size());
  QWidget* window = CreateUsageWindow(this, title);
  FUsageWindows.emplace_back(window);
  const TUsageSection& usage = FSettings.Usage;
  // The stored size is used only when both dimensions are positive; otherwise the window keeps its
  // own size.
  if (usage.FormWidth > 0 && usage.FormHeight > 0) window->resize(usage.FormWidth, usage.FormHeight);
  // The filter lets eventFilter record the window's state and size when it closes.
  window->installEventFilter(this);
  if (usage.FormState == wsMaximized) window->showMaximized();
  else window->show();
  // Each further window one caption height lower and further right than the one before.
  const int step = n * window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
  // For example, with two windows open and a 30-pixel title bar, the new window moves 60 pixels
  // right and 60 down. The first window (n = 0) stays where it is shown.
  if (step > 0) window->move(window->pos() + QPoint(step, step));
}

// Showing or hiding the floating graph switches the process view on or off. Closing a usage window
// stores its state, and its size only when it is normal, so closing it maximized or minimized
// keeps the last normal size.
bool TfmQuillon::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FFloatingGraph.get() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
    FProcessView->SetActive(event->type() == QEvent::Show);
  if (event->type() == QEvent::Close) {
    for (const QPointer<QWidget>& window : FUsageWindows) {
      if (window.data() != watched) continue;
      TUsageSection& usage = FSettings.Usage;
      usage.FormState = window->isMaximized() ? wsMaximized : window->isMinimized() ? wsMinimized : wsNormal;
      if (usage.FormState == wsNormal) {
        usage.FormWidth = window->width();
        usage.FormHeight = window->height();
      }
      SaveSettings();
    }
  }
  // Filters nothing: every event still reaches its target.
  return QMainWindow::eventFilter(watched, event);
}

void TfmQuillon::ProcessLimitsExecute() {
  TObjectSelection<TProcessSelected> selection;
  if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
  const TNodeProcess& last = *selection[selection.Count() - 1].NodeProcess();
  TLimitValues values{last.CtrlType(), last.RecvLimit(), last.SendLimit(), last.RecvDelay(), last.SendDelay()};
  // Starts from the last selected process's limits; all processes then receive the same values.
  if (!FDialogs.EditLimits(this, selection.JoinedNames(), values, true)) return;
  for (const auto& item : selection) {
    // For a process item this checks that its device node still holds the same device.
    if (!StillPresent(*FModel, *item)) continue;
    item->PostCommand(TXMLCommand::XmlSetProcessLimit,
                      {"pid", "recv-limit", "send-limit", "recv-delay", "send-delay", "ctrl-type"}, CommandDone(),
                      {item->ProcessID(), values.RecvLimit, values.SendLimit, values.RecvDelay, values.SendDelay,
                       static_cast<std::uint8_t>(values.CtrlType)});
  }
}

// Posts the chosen priority as int32 to every selected process. No dialog runs before posting, so
// there is no presence check.
void TfmQuillon::SetPriorityExecute(Common::TPriority priority) {
  TObjectSelection<TProcessSelected> selection;
  if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
  for (const auto& item : selection)
    item->PostCommand(TXMLCommand::XmlSetProcessPriority, {"pid", "priority"}, CommandDone(),
                      {item->ProcessID(), static_cast<std::int32_t>(priority)});
}

void TfmQuillon::ProcessPinnedExecute() {
  TObjectSelection<TProcessSelected> selection;
  if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
  // The opposite of what the check mark showed: the last selected process's flag.
  const bool pinned = !selection[selection.Count() - 1].NodeProcess()->Pinned();
  // Every process gets the same flag, so a mixed selection becomes uniform. For example, if the
  // last one is unpinned, all become pinned.
  for (const auto& item : selection)
    item->PostCommand(TXMLCommand::XmlSetProcessPinned, {"pid", "pinned"}, CommandDone(), {item->ProcessID(), pinned});
}

void TfmQuillon::ProcessSkippedExecute() {
  TObjectSelection<TProcessSelected> selection;
  if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
  // Toggled from the last selected process, like Pinned, and sent to all of them.
  const bool skipped = !selection[selection.Count() - 1].NodeProcess()->Skipped();
  for (const auto& item : selection)
    item->PostCommand(TXMLCommand::XmlSetProcessSkipped, {"pid", "skipped"}, CommandDone(),
                      {item->ProcessID(), skipped});
}

void TfmQuillon::ProcessEndProcessExecute() {
  TObjectSelection<TProcessSelected> selection;
  if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
  // Every text is taken before the first question: records may go while a question waits.
  QStringList critical;
  for (const auto& item : selection)
    if (item->NodeProcess()->IsCritical()) critical.append(item->ToString());
  const QString names = selection.JoinedNames();
  // Asks once per critical process; a single No ends the action before the final question. For
  // example, two critical processes out of three means up to three questions.
  for (const QString& name : critical) {
    if (!FPrompts.Confirm(FormatText(
            Translate(QStringLiteral(
                "%s is a system process. Ending this process may cause problems and is not recommended. Continue?")),
            {name})))
      return;
  }
  if (!FPrompts.Confirm(FormatText(Translate(QStringLiteral("End %s?")), {names}))) return;
  // Processes whose device went away while a question was open are skipped.
  for (const auto& item : selection) {
    if (!StillPresent(*FModel, *item)) continue;
    item->PostCommand(TXMLCommand::XmlEndProcess, {"pid"}, CommandDone(), {item->ProcessID()});
  }
}

void TfmQuillon::OpenFileLocationExecute() {
  TObjectSelection<TProcessSelected> selection;
  if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
  // ShowFileLocation throws when neither way works, which ends the loop; later processes are then
  // not shown.
  for (const auto& item : selection) ShowFileLocation(item->NodeProcess()->FileName());
}

void TfmQuillon::ProcessPropertiesExecute() {
  TObjectSelection<TProcessSelected> selection;
  if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
  auto* window = new TfmObjectProperties(this);
  // If filling throws, the half-filled window is deleted and the exception is passed on, so no
  // partial window is shown.
  try {
    window->BeginFill();
    for (const auto& item : selection) {
      const TNodeProcess& process = *item->NodeProcess();
      window->AddGroup(process.ToString());
      window->AddRow(Translate(QStringLiteral("Process ID")), QString::number(process.ProcessID()));
      window->AddRow(Translate(QStringLiteral("Location")), process.FileName());
      // Byte counts are cast to std::uint64_t before they are formatted.
      window->AddRow(Translate(QStringLiteral("Downloaded")),
                     DisplaySettings().FormatSize(static_cast<std::uint64_t>(process.RecvBytes()), 0));
      window->AddRow(Translate(QStringLiteral("Uploaded")),
                     DisplaySettings().FormatSize(static_cast<std::uint64_t>(process.SendBytes()), 0));
    }
    window->EndFill();
  } catch (...) {
    delete window;
    throw;
  }
  window->show();
}

void TfmQuillon::ConnectionPropertiesExecute() {
  TObjectSelection<TConnectionSelected> selection;
  if (!BuildConnectionSelection(OfKind(SelectedNodes(), TNodeKind::Connection), selection)) return;
  auto* window = new TfmObjectProperties(this);
  try {
    window->BeginFill();
    for (const auto& item : selection) {
      const TNodeConnection& connection = *item->NodeConnection();
      window->AddGroup(connection.ToString());
      window->AddRow(Translate(QStringLiteral("Remote Peer")), connection.Value());
      window->AddRow(Translate(QStringLiteral("Direction")), connection.Outbound()
                                                                 ? Translate(QStringLiteral("Outbound"))
                                                                 : Translate(QStringLiteral("Inbound")));
      // The location row is left out when the location is "XX".
      if (connection.Location() != QLatin1String("XX"))
        window->AddRow(Translate(QStringLiteral("Location")), connection.Location());
    }
    window->EndFill();
  } catch (...) {
    delete window;
    throw;
  }
  window->show();
}

void TfmQuillon::ObjectUsageExecute() {
  // Enabled states are refreshed first because they may be stale. Then the device or the process
  // usage action is triggered, whichever is the only one enabled; if both or neither are enabled,
  // nothing happens.
  UpdateActions();
  const bool devices = Action(TActionId::acDeviceUsage)->isEnabled();
  const bool processes = Action(TActionId::acProcessUsage)->isEnabled();
  if (devices == processes) return;
  Action(devices ? TActionId::acDeviceUsage : TActionId::acProcessUsage)->trigger();
}

void TfmQuillon::ObjectPropertiesExecute() {
  // Same scheme as ObjectUsageExecute, for process and connection properties.
  UpdateActions();
  const bool processes = Action(TActionId::acProcessProperties)->isEnabled();
  const bool connections = Action(TActionId::acConnectionProperties)->isEnabled();
  if (processes == connections) return;
  Action(processes ? TActionId::acProcessProperties : TActionId::acConnectionProperties)->trigger();
}

void TfmQuillon::ChartTypeExecute(int chartType) {
  // The int is cast to THistogramType without a range check.
  FBottomChart->SetChartType(static_cast<THistogramType>(chartType));
  FFloatingGraph->GetGraphSettings();
}

void TfmQuillon::FontExecute() {
  // Does nothing without a taskbar element; the dialog starts from the element's current font.
  if (!FTaskbarElement) return;
  QFont font = FTaskbarElement->GetFont().ToFont();
  if (!FDialogs.ChooseFont(this, font)) return;
  // The display may have gone while the dialog was open.
  if (FTaskbarElement) FTaskbarElement->SetFont(TTaskbarFont::FromFont(font));
}

void TfmQuillon::LanguageExecute(const QString& language) {
  // A table loaded from a file holds only its own section, so the built-in table is restored
  // first. SetLanguage throws for an unknown name, and then the refresh is skipped.
  if (Language().FromFile()) Language().LoadBuiltIn();
  Language().SetLanguage(language);
  AfterLanguageChange();
}

void TfmQuillon::LoadLanguageFromFile() {
  const QString path = FDialogs.AskLanguageFile(this);
  // An empty path means the dialog was cancelled. LoadFromFile throws on an unusable file and
  // leaves the table as it was; the refresh is then skipped.
  if (path.isEmpty()) return;
  Language().LoadFromFile(path);
  AfterLanguageChange();
}

void TfmQuillon::AfterLanguageChange() {
  // Checkable language items carry their section name as data; only the one matching the current
  // language stays checked.
  for (QAction* item : FLanguageMenu->actions())
    if (item->isCheckable()) item->setChecked(item->data().toString() == Language().CurrentLanguage());
  // Form texts are translated again, then the tree header and the visible rows; settings are saved
  // before they are applied.
  if (TdmMain* dataModule = TdmMain::Instance()) dataModule->TranslateForm(this);
  FModel->RetranslateHeader();
  FTree->viewport()->update();
  SaveSettings();
  ApplySettings();
}

void TfmQuillon::RunHandlerExecute(QAction* action, TNodeKind kind) {
  // The action's data holds the handler's index. An index past the list does nothing, and the
  // process or connection list is chosen by kind.
  const auto index = static_cast<std::size_t>(action->data().toInt());
  const TUserHandlers& handlers = kind == TNodeKind::Process ? FSettings.ProcessHandlers : FSettings.ConnectionHandlers;
  if (index >= handlers.size()) return;
  const QString command = handlers[index].Template;
  if (kind == TNodeKind::Process) {
    TObjectSelection<TProcessSelected> selection;
    if (!BuildProcessSelection(OfKind(SelectedNodes(), TNodeKind::Process), selection)) return;
    for (const auto& item : selection) RunHandler(command, *item->NodeProcess(), *FHandlerStarter);
  } else {
    TObjectSelection<TConnectionSelected> selection;
    if (!BuildConnectionSelection(OfKind(SelectedNodes(), TNodeKind::Connection), selection)) return;
    for (const auto& item : selection) RunHandler(command, *item->NodeConnection(), *FHandlerStarter);
  }
}

void TfmQuillon::PreferencesExecute() {
  // Cancel leaves DisplaySettings and FColorScheme untouched.
  TPreferences values = TPreferences::FromDisplay(DisplaySettings(), FColorScheme);
  if (FDialogs.EditPreferences(this, values)) {
    values.ApplyTo(DisplaySettings());
    FColorScheme = values.ColorScheme;
  }
  // Saved and applied whatever the answer.
  SaveSettings();
  ApplySettings();
}

void TfmQuillon::AboutExecute() {
  // Runs the About dialog modally; it lives on the stack and ends with this call.
  TfmAbout about(this);
  about.exec();
}

TReplyCallback TfmQuillon::CommandDone() {
  // Each callback holds a QPointer to the window, so a reply that arrives after the window is gone
  // calls nothing.
  QPointer<TfmQuillon> self(this);
  return [self](TNodeDevice&, Common::TCommandReader&, const TCommandContext&) {
    if (self) self->OnCommandDone();
  };
}

} // namespace GUI
