#pragma once

// The desktop panel that holds the taskbar speed display, seen through a small interface so
// that the placement can be run against any panel: the desktop's own (TScreenTaskbarHost)
// or a test's. UI thread only.

#include "GUI/Taskbar/TaskbarPlacement.h"

#include <QObject>
#include <QRect>

#include <optional>

class QScreen;

namespace GUI {

class TTaskbarHost : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  // The panel with its notification and task areas, in screen coordinates; none when the
  // desktop has no panel.
  virtual std::optional<TPanelGeometry> Panel() const = 0;
  // Where the display goes without a panel: the primary screen's available area.
  virtual QRect FallbackArea() const = 0;
  // Asks the panel to keep its task area at this size (0 x 0: its full size again). A
  // panel that cannot be told so ignores it.
  virtual void SetTaskAreaSize(const QSize& Size) = 0;

signals:
  // The panel moved, changed its size or edge, appeared or went away.
  void Changed();
};

// The desktop's panel on Linux: the largest strip that the window manager keeps out of
// the primary screen's available area (screen geometry less available geometry). Its
// parts cannot be read, so the display sits at the panel's far end (right or bottom).
// Follows screens being added, removed or changed.
class TScreenTaskbarHost : public TTaskbarHost {
  Q_OBJECT

public:
  explicit TScreenTaskbarHost(QObject* Parent = nullptr);

  std::optional<TPanelGeometry> Panel() const override;
  QRect FallbackArea() const override;
  void SetTaskAreaSize(const QSize&) override {}

private:
  void Watch(QScreen* Screen);
};

}  // namespace GUI
