#pragma once

// The taskbar speed display as the main window sees it: it creates the display window at
// the edge of the desktop's panel, makes room for it there, places it again when the
// panel changes and re-creates it when the panel turns from horizontal to vertical or
// back. Without a panel the display sits at the bottom-right corner of the primary
// screen. Its settings live in the group "Deskband". UI thread only.
//
// Use: create it while "Display Speed in Taskbar" is on (with TScreenTaskbarHost), Load
// it with the summed two-hour histories, Step it every poll, destroy it when the option
// goes off.

#include "GUI/Preferences/ConsoleSettings.h"
#include "GUI/Taskbar/TaskbarForm.h"
#include "GUI/Taskbar/TaskbarHost.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace GUI {

class TTaskbarElement : public QObject {
  Q_OBJECT

public:
  // Host: the panel (not owned, must outlive the element). The window is created and
  // shown at once.
  explicit TTaskbarElement(TTaskbarHost& Host, QObject* Parent = nullptr);
  ~TTaskbarElement() override;

  void Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send);
  void Step(std::uint64_t SendValue, std::uint64_t RecvValue);
  // Repaints (after the display colours or units changed).
  void Update();

  bool GetTransparent() const { return FSettings.Transparent; }
  // Stores, saves and repaints.
  void SetTransparent(bool Transparent);
  TTaskbarFont GetFont() const;
  // "Font...": stores, repaints and saves.
  void SetFont(const TTaskbarFont& Font);
  // The main window's tray menu for the display's right click (not owned).
  void SetContextMenu(QMenu* Menu);

  // Where the window is, or nullptr between a removal and the next rebuild.
  TfmTaskbar* Form() const { return FForm; }
  bool Vertical() const { return FVertical; }

  // Finds the panel again: a new window when the orientation changed, else placed again.
  void Rebuild();
  // Puts the window at the panel's edge (or the screen's corner) for the user's size.
  void Place();

private:
  void CreateForm();
  void RemoveForm();
  void ResizeEnded();
  QSize UserSize() const;
  QFont FormFont() const;

  TTaskbarHost& FHost;
  TDeskbandSettings FSettings;
  bool FVertical = false;
  QPointer<TfmTaskbar> FForm;
  QPointer<QMenu> FMenu;
  Common::TFlowInfo FRecvFlow = Common::TFlowInfo::CreateSmall();
  Common::TFlowInfo FSendFlow = Common::TFlowInfo::CreateSmall();
};

}  // namespace GUI
