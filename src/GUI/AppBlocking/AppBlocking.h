#pragma once

// Unit GUI.ApplicationBlocking: the window that edits the auto-block lists of one or more
// devices. It asks each device for its list when opened and shows one group per device
// as the answers come; adding an entry goes only to the devices that lack it, removing
// one only to the devices that list it. A device that refuses a change, or is not
// connected, changes nothing in the list and gets a line in the message area saying so.
// Modeless; frees itself when closed. UI thread only.

#include "GUI/AppBlocking/AutoBlockList.h"
#include "GUI/Device/NodeDevice.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QFileDialog;
class QLabel;
class QTreeWidget;

namespace GUI {

class IUserPrompts;

// The two pickers the add actions show, behind an interface so tests choose without a
// display. Nothing (nullopt) means the user cancelled.
class IAppBlockingPickers {
public:
  virtual ~IAppBlockingPickers() = default;
  // A program file (executables only).
  virtual std::optional<QString> PickProgram(QWidget* parent) = 0;
  virtual std::optional<QString> PickFolder(QWidget* parent) = 0;
};

// The dialog the program picker shows: Qt's own file dialog (a native one takes no
// filter model) listing folders and executable files only.
std::unique_ptr<QFileDialog> NewProgramDialog(QWidget* parent);

// File dialogs: the program dialog (above) accepts only an executable file; a name typed
// into it that is none gets a warning and the dialog again.
class TFileDialogPickers : public IAppBlockingPickers {
public:
  std::optional<QString> PickProgram(QWidget* parent) override;
  std::optional<QString> PickFolder(QWidget* parent) override;
};

class TfmAppBlocking : public QWidget {
  Q_OBJECT
public:
  explicit TfmAppBlocking(QWidget* parent = nullptr);
  ~TfmAppBlocking() override;

  // Tests: other pickers and prompts (not owned; must outlive the window).
  void SetPickers(IAppBlockingPickers* pickers) { FPickers = pickers; }
  void SetPrompts(IUserPrompts* prompts) { FPrompts = prompts; }

  // Asks each device for its list; the groups fill in as the answers come. A device that
  // is not connected gets a message instead.
  void Open(const std::vector<TNodeDevice*>& devices);

  // The add actions: the picker, then AddText with what was chosen.
  void AddFileName();
  void AddFilePath();
  // Checks the text and sends it to every device that lacks it. False (with a warning)
  // when the text is no entry or no device could take it.
  bool AddText(const QString& text);
  // Sends the selected entry's removal to every device that lists it.
  void RemoveSelected();

  // Reply handlers.
  void GetAutoBlockComplete(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context);
  void AddAutoBlockComplete(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context);
  void DelAutoBlockComplete(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context);

  const TAutoBlockList& List() const { return FList; }
  QTreeWidget* Locations() const { return FLocations; }
  QLabel* MessageLabel() const { return FMessage; }
  QAction* AddFileAction() const { return FAddFileName; }
  QAction* AddPathAction() const { return FAddFilePath; }
  QAction* RemoveAction() const { return FRemove; }
  // Commands sent and not yet answered.
  int PendingCount() const { return static_cast<int>(FPending.size()); }

  // Item data: the entry's status (bool) and whether the item is a group header.
  static constexpr int StatusRole = Qt::UserRole + 1;

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  enum class TOperation { Read, Add, Remove };
  struct TPending {
    TNodeDevice* Device; // compared only: it may be gone
    TOperation Operation;
    QString Text;
    QString Host; // the device's name when sent, for a message after it is gone
  };

  void Watch(TNodeDevice* device);
  TNodeDevice* DeviceOf(TDeviceKey key) const;
  bool Send(TNodeDevice* device, TOperation operation, const QString& text);
  bool TakePending(const TNodeDevice* device, TOperation operation, const QString& text);
  void DeviceUpdated(TNodeDevice* device);
  void DeviceGone(TNodeDevice* device);
  // The device as its group header names it (as it answered), else its host text.
  QString DeviceName(const TNodeDevice* device) const;
  // Every command of the device still waiting has failed: a line each, then forgotten.
  void FailPending(const TNodeDevice* device, const QString& reason);
  void ShowMessage(const QString& text);
  void Rebuild();
  void UpdateActions();
  QString SelectedText() const;

  TAutoBlockList FList;
  std::vector<TPending> FPending;
  std::vector<QPointer<TNodeDevice>> FWatched;

  QTreeWidget* FLocations;
  QLabel* FMessage;
  QAction* FAddFileName;
  QAction* FAddFilePath;
  QAction* FRemove;

  std::unique_ptr<IAppBlockingPickers> FOwnPickers;
  std::unique_ptr<IUserPrompts> FOwnPrompts;
  IAppBlockingPickers* FPickers;
  IUserPrompts* FPrompts;
};

} // namespace GUI
