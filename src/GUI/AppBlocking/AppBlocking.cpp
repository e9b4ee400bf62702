/*
 * Edits the list of programs and folders whose Internet access each device blocks. Open watches
 * each device and posts a read. Each reply arrives through a Complete callback, which clears the
 * matching FPending record, updates FList and then calls Rebuild to redraw the tree grouped by
 * device. An add is posted only to devices whose list lacks the text, and a removal only to
 * devices listing it. Each posted command stays in FPending until its reply comes, or until a
 * device failure (DeviceUpdated) or the device's destruction (DeviceGone) turns it into a line in
 * FMessage. File and folder choice and warnings go through FPickers and FPrompts, which start as
 * owned dialog-based defaults.
 */
#include "GUI/AppBlocking/AppBlocking.h"

#include "Common/Exceptions.h"
#include "Common/Streaming/StreamError.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/DialogMessage.h"
#include "GUI/Types/UITypes.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace GUI {

namespace {

using Common::TXMLCommand;

// The program dialog's view of the file system: folders to walk through and the files
// that may be started, nothing else.
class TExecutableFilter : public QSortFilterProxyModel {
public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
  // With a source that is not a QFileSystemModel, nothing is hidden. Folders stay visible so the
  // user can walk through them.
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (files == nullptr) return true;
    const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
    return info.isDir() || (info.isFile() && info.isExecutable());
  }
};

// Entries ending in '*' are treated as folders; here this only chooses the icon.
bool IsFolderEntry(const QString& text) { return text.endsWith(QLatin1Char('*')); }

} // namespace

std::unique_ptr<QFileDialog> NewProgramDialog(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, Translate(QStringLiteral("Add File")));
  // The non-native dialog is required because Qt applies a proxy model only to its own dialog.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // The "(*)" pattern matches every name; the proxy does the filtering.
  dialog->setNameFilter(Translate(QStringLiteral("Programs")) + QStringLiteral(" (*)"));
  // The proxy is parented to the dialog, so it is deleted with it.
  dialog->setProxyModel(new TExecutableFilter(dialog.get()));
  return dialog;
}

// Loops until an executable file is chosen or the dialog is cancelled. Each bad choice warns and
// reopens the same dialog, which keeps its folder.
std::optional<QString> TFileDialogPickers::PickProgram(QWidget* parent) {
  const std::unique_ptr<QFileDialog> dialog = NewProgramDialog(parent);
  for (;;) {
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QString path = dialog->selectedFiles().value(0);
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable()) return path;
    // A name typed into the dialog passes the view's filter: it is checked here.
    TDialogMessage::Warning(Translate(QStringLiteral("%s is not a program file")), {path});
  }
}

std::optional<QString> TFileDialogPickers::PickFolder(QWidget* parent) {
  const QString folder = QFileDialog::getExistingDirectory(parent, Translate(QStringLiteral("Add Path")));
  // An empty result from getExistingDirectory means the user cancelled.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

// The owned defaults keep FPickers and FPrompts valid; every method uses only those raw pointers.
TfmAppBlocking::TfmAppBlocking(QWidget* parent)
    : QWidget(parent, Qt::Window), FOwnPickers(std::make_unique<TFileDialogPickers>()),
      FOwnPrompts(std::make_unique<TMessageBoxPrompts>(this)), FPickers(FOwnPickers.get()),
      FPrompts(FOwnPrompts.get()) {
  setObjectName(QStringLiteral("fmAppBlocking"));
  // Closing deletes the window, which is why command callbacks hold a QPointer and check it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(EnglishText("Application Blocking"));
  resize(560, 420);

  auto* info = new QLabel(
      EnglishText("Quillon will automatically block Internet access for these programs and paths:"), this);
  info->setObjectName(QStringLiteral("lbInfo"));
  info->setWordWrap(true);

  FLocations = new QTreeWidget(this);
  FLocations->setObjectName(QStringLiteral("lvLocations"));
  FLocations->setColumnCount(1);
  FLocations->setHeaderLabels({EnglishText("Name")});
  FLocations->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  FLocations->setRootIsDecorated(false);
  FLocations->setItemsExpandable(false);
  FLocations->setSelectionMode(QAbstractItemView::SingleSelection);
  FLocations->setSelectionBehavior(QAbstractItemView::SelectRows);
  FLocations->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Any selection change re-evaluates whether Remove is enabled.
  connect(FLocations, &QTreeWidget::itemSelectionChanged, this, &TfmAppBlocking::UpdateActions);

  FMessage = new QLabel(this);
  FMessage->setObjectName(QStringLiteral("lbMessage"));
  FMessage->setWordWrap(true);
  FMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The message area stays hidden until ShowMessage first writes to it.
  FMessage->hide();

  FAddFileName = new QAction(EnglishText("Add File..."), this);
  FAddFileName->setObjectName(QStringLiteral("acAddFileName"));
  connect(FAddFileName, &QAction::triggered, this, &TfmAppBlocking::AddFileName);
  FAddFilePath = new QAction(EnglishText("Add Path..."), this);
  FAddFilePath->setObjectName(QStringLiteral("acAddFilePath"));
  connect(FAddFilePath, &QAction::triggered, this, &TfmAppBlocking::AddFilePath);
  FRemove = new QAction(EnglishText("Remove"), this);
  FRemove->setObjectName(QStringLiteral("acRemove"));
  FRemove->setShortcut(QKeySequence::Delete);
  // Delete triggers Remove only while focus is inside this window.
  FRemove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(FRemove, &QAction::triggered, this, &TfmAppBlocking::RemoveSelected);
  addAction(FRemove);

  // Push buttons with their own captions: a tool button would show the action's icon text,
  // which drops the "..." that says a dialog follows.
  auto* buttons = new QHBoxLayout;
  const std::pair<QAction*, QString> buttonTexts[] = {
      {FAddFileName, EnglishText("Add File...")},
      {FAddFilePath, EnglishText("Add Path...")},
      {FRemove, EnglishText("Remove")}};
  for (const auto& [action, text] : buttonTexts) {
    auto* button = new QPushButton(text, this);
    // The action's name minus its "ac" prefix gives the button's, e.g. "acRemove" becomes
    // "btRemove".
    button->setObjectName(QStringLiteral("bt") + action->objectName().mid(2));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::enabledChanged, button, &QPushButton::setEnabled);
    // The initial state is copied by hand because enabledChanged fires only on later changes.
    button->setEnabled(action->isEnabled());
    buttons->addWidget(button);
  }
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(info);
  layout->addWidget(FLocations, 1);
  layout->addWidget(FMessage);
  layout->addLayout(buttons);
  // FList has no groups yet, so both Add actions start disabled until a device answers.
  UpdateActions();
}

TfmAppBlocking::~TfmAppBlocking() = default;

void TfmAppBlocking::Open(const std::vector<TNodeDevice*>& devices) {
  for (TNodeDevice* device : devices) {
    Watch(device);
    // A device that is not ready gets no read, only a message; it is still watched, so its
    // destruction is still handled.
    if (!Send(device, TOperation::Read, {}))
      ShowMessage(FormatText(Translate(QStringLiteral("Reading the list failed on %s: %s")),
                             {DeviceName(device), device->LastError()}));
  }
}

void TfmAppBlocking::Watch(TNodeDevice* device) {
  // A device seen before is ignored, so its signals are never connected twice.
  if (std::any_of(FWatched.begin(), FWatched.end(), [device](const auto& known) { return known == device; })) return;
  FWatched.emplace_back(device);
  connect(device, &TNodeDevice::Updated, this, [this, device] { DeviceUpdated(device); });
  // Only the address is kept: the device is no longer there when this arrives.
  connect(device, &QObject::destroyed, this, [this, device] { DeviceGone(device); });
}

// Destroyed devices are null in FWatched and skipped, so a key left over from a closed device
// yields nullptr.
TNodeDevice* TfmAppBlocking::DeviceOf(TDeviceKey key) const {
  for (const QPointer<TNodeDevice>& device : FWatched)
    if (!device.isNull() && device.data() == key) return device.data();
  return nullptr;
}

// Returns false without recording anything when the device is not ready. Otherwise the pending
// record is stored before the command is posted. context carries the text back to the completion
// handlers, which match on context.Text. Each handler holds a QPointer to the window and throws
// Common::EAbort instead of touching a deleted window.
bool TfmAppBlocking::Send(TNodeDevice* device, TOperation operation, const QString& text) {
  // The device drops commands while it is not connected: nothing is counted as sent then.
  if (device->State() != TDeviceState::dsReady) return false;
  QPointer<TfmAppBlocking> self(this);
  TCommandContext context{TContextKind::Text, 0, text, {}};
  // The display name is stored now, so a later failure message can name the device even after its
  // group is gone.
  FPending.push_back({device, operation, text, DeviceName(device)});
  switch (operation) {
  case TOperation::Read:
    device->PostCommand(TXMLCommand::XmlGetAutoBlock, {}, context,
                        [self](TNodeDevice& d, Common::TCommandReader& r, const TCommandContext& c) {
                          if (self.isNull()) throw Common::EAbort();
                          self->GetAutoBlockComplete(d, r, c);
                        });
    break;
  case TOperation::Add:
    device->PostCommand(
        TXMLCommand::XmlAddAutoBlock, {"filename"}, context,
        [self](TNodeDevice& d, Common::TCommandReader& r, const TCommandContext& c) {
          if (self.isNull()) throw Common::EAbort();
          self->AddAutoBlockComplete(d, r, c);
        },
        {text.toStdString()});
    break;
  case TOperation::Remove:
    device->PostCommand(
        TXMLCommand::XmlDelAutoBlock, {"filename"}, context,
        [self](TNodeDevice& d, Common::TCommandReader& r, const TCommandContext& c) {
          if (self.isNull()) throw Common::EAbort();
          self->DelAutoBlockComplete(d, r, c);
        },
        {text.toStdString()});
    break;
  }
  return true;
}

// Only the first match is removed, so identical pending commands are cleared one reply at a time.
// The callers ignore the result.
bool TfmAppBlocking::TakePending(const TNodeDevice* device, TOperation operation, const QString& text) {
  const auto found = std::find_if(FPending.begin(), FPending.end(), [&](const TPending& pending) {
    return pending.Device == device && pending.Operation == operation && pending.Text == text;
  });
  if (found == FPending.end()) return false;
  FPending.erase(found);
  return true;
}

// Builds the device's entries from a read reply, with each child node giving a filename and a
// status flag. A reply without an "autoblock" node counts as an empty list, and SetDeviceEntries
// replaces whatever FList held for the device.
void TfmAppBlocking::GetAutoBlockComplete(TNodeDevice& device, Common::TCommandReader& reader,
                                          const TCommandContext&) {
  TakePending(&device, TOperation::Read, {});
  std::vector<TAutoBlockEntry> entries;
  reader.GoRoot();
  bool listed = true;
  try {
    reader.EnterNode("autoblock");
  } catch (const Common::EStreamError&) {
    listed = false; // an empty list may come without its container
  }
  if (listed) {
    const int count = reader.ChildCount();
    for (int i = 0; i < count; ++i) {
      // PushNode and PopNode return the reader to the container, so each index is taken relative
      // to it.
      reader.PushNode();
      reader.EnterNodeByIndex(i);
      entries.push_back({QString::fromStdString(reader.ReadString("filename")), reader.ReadBool("status")});
      reader.PopNode();
    }
  }
  // The reader is left at its root for whatever reads it next.
  reader.GoRoot();
  FList.SetDeviceEntries(&device, device.GetHost(), device.HostAddress(), std::move(entries));
  Rebuild();
}

// The reply body is not read; the entry text comes from the context. The tree is rebuilt only when
// FList reports a change.
void TfmAppBlocking::AddAutoBlockComplete(TNodeDevice& device, Common::TCommandReader&,
                                          const TCommandContext& context) {
  TakePending(&device, TOperation::Add, context.Text);
  if (FList.Added(&device, context.Text)) Rebuild();
}

void TfmAppBlocking::DelAutoBlockComplete(TNodeDevice& device, Common::TCommandReader&,
                                          const TCommandContext& context) {
  TakePending(&device, TOperation::Remove, context.Text);
  if (FList.Removed(&device, context.Text) > 0) Rebuild();
}

// Connected to Updated for each watched device; while the device is ready, pending commands are
// left alone.
void TfmAppBlocking::DeviceUpdated(TNodeDevice* device) {
  // A failed command leaves its device not connected, with the reason as its last error;
  // the device dropped whatever else was queued.
  if (device->State() != TDeviceState::dsReady) FailPending(device, device->LastError());
}

// Runs from QObject::destroyed, so device is only compared and never dereferenced. This is why
// failure messages use the Host stored in FPending rather than DeviceName.
void TfmAppBlocking::DeviceGone(TNodeDevice* device) {
  FailPending(device, Translate(QStringLiteral("the device was closed")));
  std::erase_if(FWatched, [](const QPointer<TNodeDevice>& known) { return known.isNull(); });
  if (FList.RemoveDevice(device)) Rebuild();
}

QString TfmAppBlocking::DeviceName(const TNodeDevice* device) const {
  for (const TAutoBlockGroup& group : FList.Groups())
    if (group.Device == device) return FList.Header(group);
  // Before the device's group exists, for example during its first read, the plain host is used.
  return device->GetHost();
}

// Each of the device's pending commands becomes one message line and is erased; other devices'
// entries are kept.
void TfmAppBlocking::FailPending(const TNodeDevice* device, const QString& reason) {
  for (auto it = FPending.begin(); it != FPending.end();) {
    if (it->Device != device) {
      ++it;
      continue;
    }
    const QString& name = it->Host;
    switch (it->Operation) {
    case TOperation::Read:
      ShowMessage(FormatText(Translate(QStringLiteral("Reading the list failed on %s: %s")), {name, reason}));
      break;
    case TOperation::Add:
      ShowMessage(FormatText(Translate(QStringLiteral("Adding %s failed on %s: %s")), {it->Text, name, reason}));
      break;
    case TOperation::Remove:
      ShowMessage(FormatText(Translate(QStringLiteral("Removing %s failed on %s: %s")), {it->Text, name, reason}));
      break;
    }
    it = FPending.erase(it);
  }
}

void TfmAppBlocking::ShowMessage(const QString& text) {
  const QString shown = FMessage->text();
  // Messages accumulate, one per line, below any shown earlier.
  FMessage->setText(shown.isEmpty() ? text : shown + QLatin1Char('\n') + text);
  FMessage->show();
}

void TfmAppBlocking::AddFileName() {
  const std::optional<QString> path = FPickers->PickProgram(this);
  if (path) AddText(*path);
}

void TfmAppBlocking::AddFilePath() {
  const std::optional<QString> folder = FPickers->PickFolder(this);
  if (!folder) return;
  // An empty answer stays empty, so the check below names it rather than adding "/*".
  AddText(folder->isEmpty() ? QString() : FolderEntry(*folder));
}

// Validation comes first, and a text with an error is refused with a warning. With no groups the
// method returns false silently, since the Add actions are disabled then anyway. Targets whose
// device is no longer watched are skipped without a message. Example: three devices where two lack
// the text and one of those two is offline gives one message and returns true.
bool TfmAppBlocking::AddText(const QString& text) {
  if (const std::optional<QString> error = EntryTextError(text)) {
    FPrompts->Warning(*error);
    return false;
  }
  if (FList.Groups().empty()) return false; // no device has answered: nothing to add to
  const std::vector<TDeviceKey> targets = FList.DevicesLacking(text);
  if (targets.empty()) {
    FPrompts->Warning(FormatText(Translate(QStringLiteral("%s is already listed on every device")), {text}));
    return false;
  }
  int sent = 0;
  for (TDeviceKey key : targets) {
    TNodeDevice* device = DeviceOf(key);
    if (device == nullptr) continue;
    if (Send(device, TOperation::Add, text)) ++sent;
    else
      ShowMessage(FormatText(Translate(QStringLiteral("Nothing was sent to %s: it is not connected")),
                             {DeviceName(device)}));
  }
  return sent > 0;
}

void TfmAppBlocking::RemoveSelected() {
  const QString text = SelectedText();
  if (text.isEmpty()) return;
  // The removal goes to every device that lists the text, not only to the selected row's group.
  for (TDeviceKey key : FList.DevicesListing(text)) {
    TNodeDevice* device = DeviceOf(key);
    if (device == nullptr) continue;
    if (!Send(device, TOperation::Remove, text))
      ShowMessage(FormatText(Translate(QStringLiteral("Nothing was sent to %s: it is not connected")),
                             {DeviceName(device)}));
  }
}

QString TfmAppBlocking::SelectedText() const {
  for (const QTreeWidgetItem* item : FLocations->selectedItems())
    if (item->parent() != nullptr) return item->text(0);
  return {};
}

void TfmAppBlocking::Rebuild() {
  // The selection survives the rebuild by its device and text.
  TDeviceKey selectedDevice = nullptr;
  const QString selectedText = SelectedText();
  for (const QTreeWidgetItem* item : FLocations->selectedItems())
    if (item->parent() != nullptr)
      selectedDevice = reinterpret_cast<TDeviceKey>(item->data(0, Qt::UserRole).value<quintptr>());

  // The blocker keeps clear and refill from firing itemSelectionChanged; UpdateActions is called
  // explicitly at the end instead.
  const QSignalBlocker blocker(FLocations);
  FLocations->clear();
  const QIcon deviceIcon = TdmMain::Image(QStringLiteral("pc-on"));
  const QIcon programIcon = TdmMain::Image(QStringLiteral("console"));
  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  // The disabled text colour marks entries whose status is false.
  const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
  QTreeWidgetItem* selected = nullptr;
  for (const TAutoBlockGroup& group : FList.Groups()) {
    auto* header = new QTreeWidgetItem(FLocations, {FList.Header(group)});
    header->setIcon(0, deviceIcon);
    QFont bold = header->font(0);
    bold.setBold(true);
    header->setFont(0, bold);
    header->setFlags(Qt::ItemIsEnabled); // a group header is not an entry: it cannot be selected
    header->setFirstColumnSpanned(true);
    const auto key = reinterpret_cast<quintptr>(group.Device);
    for (const TAutoBlockEntry& entry : group.Entries) {
      auto* item = new QTreeWidgetItem(header, {entry.Text});
      item->setData(0, Qt::UserRole, QVariant::fromValue(key));
      item->setData(0, StatusRole, entry.Status);
      item->setIcon(0, IsFolderEntry(entry.Text) ? folderIcon : programIcon);
      if (!entry.Status) {
        item->setForeground(0, grey);
        item->setToolTip(0, Translate(QStringLiteral("Not found on this device, or added since the list was read")));
      }
      if (group.Device == selectedDevice && entry.Text == selectedText) selected = item;
    }
  }
  // Headers cannot be expanded by the user, so everything is expanded here.
  FLocations->expandAll();
  if (selected != nullptr) FLocations->setCurrentItem(selected);
  UpdateActions();
}

void TfmAppBlocking::UpdateActions() {
  const bool answered = !FList.Groups().empty();
  FAddFileName->setEnabled(answered);
  FAddFilePath->setEnabled(answered);
  // Remove needs a selected entry row.
  FRemove->setEnabled(!SelectedText().isEmpty());
}

void TfmAppBlocking::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window, which also deletes it; other keys go to the default handling.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace GUI
