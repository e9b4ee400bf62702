#pragma once

// The global hotkey on X11: a passive grab of the key on the root window through the
// console's own xcb connection, also with Caps Lock and Num Lock on, so the key works
// whatever their state. Key presses arrive through a native event filter.

#include "GUI/FloatingGraph/GlobalHotkey.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace GUI {

class TX11GlobalHotkey : public TGlobalHotkey, public QAbstractNativeEventFilter {
  Q_OBJECT

public:
  // Connection and Root: the application's X11 connection and its root window.
  TX11GlobalHotkey(xcb_connection_t* Connection, std::uint32_t Root, QObject* Parent = nullptr);
  ~TX11GlobalHotkey() override;

  void Register(int Key) override;
  void Unregister() override;
  int Registered() const override { return FKey; }

  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

  // The X key symbol of a Qt key (0 when it has none): letters, digits, function keys
  // and the common editing and navigation keys.
  static std::uint32_t KeySym(int QtKey);
  // The X modifier mask of a key combination's modifiers.
  static std::uint16_t Modifiers(int Key);

private:
  std::uint8_t KeyCode(std::uint32_t Sym) const;

  xcb_connection_t* FConnection;
  std::uint32_t FRoot;
  int FKey = 0;
  std::uint8_t FKeyCode = 0;
  std::uint16_t FModifiers = 0;
  std::vector<std::uint16_t> FGrabbed; // the modifier sets grabbed
};

}  // namespace GUI
