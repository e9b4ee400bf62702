/*
 * Implements the hotkey interface with XCB. Register turns a Qt key combination into an X keysym,
 * finds its keycode in the server's keyboard mapping, and grabs it on the root window once for
 * each Caps Lock and Num Lock combination; Unregister releases those grabs. Presses then arrive
 * through the native event filter that the constructor installs, which matches keycode and
 * modifiers and emits Activated. CreateGlobalHotkey chooses this class when an X11 connection with
 * a screen exists, and otherwise a class whose Register fails for any nonzero key.
 */
#include "GUI/FloatingGraph/X11GlobalHotkey.h"

#include "GUI/Lang/Translate.h"

#include <QGuiApplication>
#include <QKeyCombination>
#include <QKeySequence>

#include <xcb/xcb.h>

#include <cstdlib>

namespace GUI {

namespace {

constexpr std::uint16_t NumLockMask = XCB_MOD_MASK_2;
// An X grab matches the modifier state exactly, so the key is grabbed with no lock modifier, with
// each one and with both, so that it works whatever their state.
constexpr std::uint16_t LockMasks[] = {0, XCB_MOD_MASK_LOCK, NumLockMask, XCB_MOD_MASK_LOCK | NumLockMask};

// The X protocol's names of the errors a grab can meet.
QString XErrorText(std::uint8_t Code) {
  switch (Code) {
  case XCB_ACCESS: return QStringLiteral("the key is already grabbed by another program (BadAccess)");
  case XCB_VALUE: return QStringLiteral("the key or a modifier is out of range (BadValue)");
  case XCB_WINDOW: return QStringLiteral("the root window is not valid (BadWindow)");
  default: return QStringLiteral("X error %1").arg(Code);
  }
}

}  // namespace

TX11GlobalHotkey::TX11GlobalHotkey(xcb_connection_t* Connection, std::uint32_t Root, QObject* Parent)
    : TGlobalHotkey(Parent), FConnection(Connection), FRoot(Root) {
  // Without this filter, the X events of the grabbed key would never reach nativeEventFilter.
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TX11GlobalHotkey::~TX11GlobalHotkey() {
  Unregister();
  // The application may already be gone when this object is destroyed, so the filter is removed
  // only if the application still exists.
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::uint32_t TX11GlobalHotkey::KeySym(int QtKey) {
  // Letters map to lower-case keysyms and digits to their characters, both by offset from the
  // first one, and function keys run consecutively. A key not listed gives 0, which Register
  // reports as no such key.
  if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) return static_cast<std::uint32_t>('a' + (QtKey - Qt::Key_A));
  if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return static_cast<std::uint32_t>('0' + (QtKey - Qt::Key_0));
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F35) return 0xffbeu + static_cast<std::uint32_t>(QtKey - Qt::Key_F1);
  switch (QtKey) {
  case Qt::Key_Space: return 0x20;
  case Qt::Key_Tab: return 0xff09;
  case Qt::Key_Backspace: return 0xff08;
  case Qt::Key_Return: return 0xff0d;
  case Qt::Key_Escape: return 0xff1b;
  case Qt::Key_Pause: return 0xff13;
  case Qt::Key_Print: return 0xff61;
  case Qt::Key_Insert: return 0xff63;
  case Qt::Key_Delete: return 0xffff;
  case Qt::Key_Home: return 0xff50;
  case Qt::Key_Left: return 0xff51;
  case Qt::Key_Up: return 0xff52;
  case Qt::Key_Right: return 0xff53;
  case Qt::Key_Down: return 0xff54;
  case Qt::Key_PageUp: return 0xff55;
  case Qt::Key_PageDown: return 0xff56;
  case Qt::Key_End: return 0xff57;
  case Qt::Key_Minus: return '-';
  case Qt::Key_Equal: return '=';
  case Qt::Key_Comma: return ',';
  case Qt::Key_Period: return '.';
  case Qt::Key_Slash: return '/';
  case Qt::Key_Semicolon: return ';';
  default: return 0;
  }
}

std::uint16_t TX11GlobalHotkey::Modifiers(int Key) {
  const Qt::KeyboardModifiers M = QKeyCombination::fromCombined(Key).keyboardModifiers();
  std::uint16_t R = 0;
  if (M & Qt::ShiftModifier) R |= XCB_MOD_MASK_SHIFT;
  if (M & Qt::ControlModifier) R |= XCB_MOD_MASK_CONTROL;
  // Alt is taken as Mod1 and Meta as Mod4; the event filter compares against these same four
  // masks.
  if (M & Qt::AltModifier) R |= XCB_MOD_MASK_1;
  if (M & Qt::MetaModifier) R |= XCB_MOD_MASK_4;
  return R;
}

std::uint8_t TX11GlobalHotkey::KeyCode(std::uint32_t Sym) const {
  const xcb_setup_t* Setup = xcb_get_setup(FConnection);
  const std::uint8_t Min = Setup->min_keycode, Max = Setup->max_keycode;
  // Fetches the whole mapping from the lowest to the highest keycode. Keysyms come PerCode to a
  // keycode, so with Min 8 and PerCode 7 a match at index 30 is keycode 8 + 30 / 7 = 12. The first
  // match wins; no reply or no match gives 0.
  xcb_get_keyboard_mapping_reply_t* Reply = xcb_get_keyboard_mapping_reply(
      FConnection, xcb_get_keyboard_mapping(FConnection, Min, static_cast<std::uint8_t>(Max - Min + 1)), nullptr);
  if (!Reply) return 0;
  const xcb_keysym_t* Syms = xcb_get_keyboard_mapping_keysyms(Reply);
  const int PerCode = Reply->keysyms_per_keycode;
  const int Count = xcb_get_keyboard_mapping_keysyms_length(Reply);
  std::uint8_t Code = 0;
  for (int I = 0; I < Count && !Code; ++I)
    if (Syms[I] == Sym && PerCode > 0) Code = static_cast<std::uint8_t>(Min + I / PerCode);
  std::free(Reply);
  return Code;
}

void TX11GlobalHotkey::Register(int Key) {
  // The old key is released first, so a new key that fails leaves no key registered; Key 0 only
  // releases.
  Unregister();
  if (Key == 0) return;
  const int QtKey = QKeyCombination::fromCombined(Key).key();
  const std::uint32_t Sym = KeySym(QtKey);
  const std::uint8_t Code = Sym ? KeyCode(Sym) : 0;
  if (!Code) throw EHotkeyError("the keyboard has no such key");
  const std::uint16_t Mods = Modifiers(Key);
  for (std::uint16_t Lock : LockMasks) {
    // A checked grab waits for the server's answer, so each failure is known at once with its
    // error code.
    xcb_generic_error_t* Error = xcb_request_check(
        FConnection, xcb_grab_key_checked(FConnection, 1, FRoot, static_cast<std::uint16_t>(Mods | Lock), Code,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (Error) {
      const QString Reason = XErrorText(Error->error_code);
      std::free(Error);
      // Release what was grabbed so far: half a key is no key.
      for (std::uint16_t G : FGrabbed) xcb_ungrab_key(FConnection, Code, FRoot, static_cast<std::uint16_t>(Mods | G));
      xcb_flush(FConnection);
      FGrabbed.clear();
      throw EHotkeyError(Reason.toStdString());
    }
    FGrabbed.push_back(Lock);
  }
  // The key is recorded only after all four grabs have succeeded.
  FKey = Key;
  FKeyCode = Code;
  FModifiers = Mods;
}

void TX11GlobalHotkey::Unregister() {
  if (FKey == 0) return;
  for (std::uint16_t G : FGrabbed) xcb_ungrab_key(FConnection, FKeyCode, FRoot, static_cast<std::uint16_t>(FModifiers | G));
  // Ungrab requests get no reply, so the flush sends them now.
  xcb_flush(FConnection);
  FGrabbed.clear();
  FKey = 0;
  FKeyCode = 0;
  FModifiers = 0;
}

bool TX11GlobalHotkey::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) {
  if (FKey == 0 || EventType != "xcb_generic_event_t") return false;
  const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
  // The top bit of response_type marks events sent by another client; masking it off lets such
  // presses match as well.
  if ((Event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto* Press = static_cast<const xcb_key_press_event_t*>(Message);
  const std::uint16_t Relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
  // Only Shift, Control, Mod1 and Mod4 are compared, so the lock states do not matter, but
  // pressing an extra one of these four keeps the key from matching.
  if (Press->detail != FKeyCode || (Press->state & Relevant) != FModifiers) return false;
  emit Activated();
  return true;
}

// --- Where no system-wide keys exist --------------------------------------------------

namespace {

class TUnavailableHotkey : public TGlobalHotkey {
public:
  using TGlobalHotkey::TGlobalHotkey;
  // Key 0 returns without error, so clearing the key never fails here; any other key throws with
  // the platform's name.
  void Register(int Key) override {
    if (Key == 0) return;
    throw EHotkeyError(QStringLiteral("the desktop (%1) offers no system-wide keys to programs")
                           .arg(QGuiApplication::platformName())
                           .toStdString());
  }
  void Unregister() override {}
  int Registered() const override { return 0; }
};

}  // namespace

std::unique_ptr<TGlobalHotkey> CreateGlobalHotkey(QObject* Parent) {
  // The grab target is the root window of the first screen in the connection setup.
  if (auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    // A platform may offer the interface without a connection (offscreen does).
    xcb_connection_t* C = X11->connection();
    const xcb_screen_t* Screen = C ? xcb_setup_roots_iterator(xcb_get_setup(C)).data : nullptr;
    if (C && Screen) return std::make_unique<TX11GlobalHotkey>(C, Screen->root, Parent);
  }
  return std::make_unique<TUnavailableHotkey>(Parent);
}

}  // namespace GUI
