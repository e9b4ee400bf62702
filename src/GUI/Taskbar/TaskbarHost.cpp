#include "GUI/Taskbar/TaskbarHost.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace GUI {

TScreenTaskbarHost::TScreenTaskbarHost(QObject* Parent) : TTaskbarHost(Parent) {
  for (QScreen* S : QGuiApplication::screens()) Watch(S);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* S) {
    Watch(S);
    emit Changed();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, &TTaskbarHost::Changed);
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, &TTaskbarHost::Changed);
}

void TScreenTaskbarHost::Watch(QScreen* Screen) {
  connect(Screen, &QScreen::geometryChanged, this, &TTaskbarHost::Changed);
  connect(Screen, &QScreen::availableGeometryChanged, this, &TTaskbarHost::Changed);
}

std::optional<TPanelGeometry> TScreenTaskbarHost::Panel() const {
  const QScreen* S = QGuiApplication::primaryScreen();
  if (!S) return std::nullopt;
  const auto P = TTaskbarPlacement::FindPanel(S->geometry(), S->availableGeometry());
  if (!P) return std::nullopt;
  return TTaskbarPlacement::WholePanel(*P);
}

QRect TScreenTaskbarHost::FallbackArea() const {
  const QScreen* S = QGuiApplication::primaryScreen();
  return S ? S->availableGeometry() : QRect(0, 0, 800, 600);
}

bool TScreenTaskbarHost::ShowsTranslucency() const {
  auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* C = X11 ? X11->connection() : nullptr;
  if (!C) return true; // Wayland compositors and the offscreen platform always blend
  // The console draws on the display's first X screen (separate X screens per monitor are
  // long gone from desktops).
  const std::string Name = "_NET_WM_CM_S0";
  xcb_intern_atom_reply_t* Atom =
      xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, static_cast<std::uint16_t>(Name.size()), Name.c_str()), nullptr);
  if (!Atom) return false;
  xcb_get_selection_owner_reply_t* Owner =
      xcb_get_selection_owner_reply(C, xcb_get_selection_owner(C, Atom->atom), nullptr);
  const bool Composited = Owner && Owner->owner != XCB_NONE;
  std::free(Owner);
  std::free(Atom);
  return Composited;
}

}  // namespace GUI
