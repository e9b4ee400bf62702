#pragma once

// A system-wide key that shows or hides the floating graph, behind a small interface: on
// X11 a key grab on the root window (TX11GlobalHotkey); where the desktop offers none
// (Wayland without X11, no display) registering fails with the reason. UI thread only.

#include "Common/Exceptions.h"

#include <QObject>
#include <QString>

#include <memory>

namespace GUI {

// Registering failed; the message is the system's reason.
class EHotkeyError : public Common::Exception {
public:
  using Common::Exception::Exception;
};

class TGlobalHotkey : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  // Key is a QKeyCombination as an int (key plus Shift, Ctrl, Alt, Meta). Replaces any
  // registered key. Raises EHotkeyError with the system's reason when the key cannot be
  // had (held by another program, unknown to the keyboard, no system-wide keys at all).
  virtual void Register(int Key) = 0;
  // Releases the registered key; nothing when none is registered.
  virtual void Unregister() = 0;
  virtual int Registered() const = 0; // 0: none

signals:
  // The registered key was pressed, whichever window had the focus.
  void Activated();
};

// The desktop's own: X11 when the console runs on it, else one that always fails.
std::unique_ptr<TGlobalHotkey> CreateGlobalHotkey(QObject* Parent = nullptr);

}  // namespace GUI
