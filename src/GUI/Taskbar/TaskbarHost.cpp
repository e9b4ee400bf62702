/*
 * Finds the panel on the primary screen and turns every screen change into the Changed signal.
 * Each screen, whether present at construction or added later, has its geometry and
 * available-geometry signals watched. Removing a screen or changing the primary screen also emits
 * Changed.
 */
#include "GUI/Taskbar/TaskbarHost.h"

#include <QGuiApplication>
#include <QScreen>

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
  // Without any screen, an 800 x 600 area at the origin is used.
  return S ? S->availableGeometry() : QRect(0, 0, 800, 600);
}

}  // namespace GUI
