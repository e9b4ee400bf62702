/*
 * Works out, from plain rectangles, where the speed display goes on a desktop panel. FindPanel
 * takes the panel as the largest screen strip outside the available area, and WholePanel describes
 * a panel whose parts are unknown. MakeRoom carves the room just before the notification area, and
 * Place narrows that room across the panel. Both work in panel coordinates through ToPanel, and
 * PlaceOnScreen shifts the result back by the panel's top-left. CornerPlace is used when no panel
 * exists.
 */
#include "GUI/Taskbar/TaskbarPlacement.h"

#include <algorithm>

namespace GUI {

namespace {

// Moves R so that the panel's top-left corner becomes 0, 0.
QRect ToPanel(const TPanelGeometry& P, const QRect& R) { return R.translated(-P.Panel.topLeft()); }

}  // namespace

TTaskbarRoom TTaskbarPlacement::MakeRoom(const TPanelGeometry& Panel, int S) {
  const QRect Area = ToPanel(Panel, Panel.Tray);
  const QRect Tasks = ToPanel(Panel, Panel.Tasks);
  // A negative size counts as 0, so the room never has a negative extent.
  S = std::max(S, 0);
  TTaskbarRoom R;
  if (!Panel.Vertical()) {
    R.Room = QRect(Area.left() - S, Area.top(), S, Area.height());
    // Example: tray left 900, task left 200 and S 100 give a room spanning x 800 to 899 and a task
    // width of 600. The task width is clamped at 0 when the room reaches back past the task area's
    // start.
    R.TaskArea = QSize(std::max(Area.left() - S - Tasks.left(), 0), Tasks.height());
  } else {
    R.Room = QRect(Area.left(), Area.top() - S, Area.width(), S);
    R.TaskArea = QSize(Tasks.width(), std::max(Area.top() - S - Tasks.top(), 0));
  }
  return R;
}

QRect TTaskbarPlacement::Place(const TPanelGeometry& Panel, const QSize& UserSize) {
  const QRect Area = ToPanel(Panel, Panel.Tray);
  const QRect Tasks = ToPanel(Panel, Panel.Tasks);
  if (Panel.Vertical()) {
    const int D = Area.left() - Tasks.left();
    const QRect Room = MakeRoom(Panel, UserSize.height()).Room;
    // D is how far the tray starts across the panel from the task area. The display begins 2
    // pixels past D and ends 2 pixels short of the room's far side, and is never narrower than 1
    // pixel.
    return QRect(D + 2, Room.top(), std::max(Room.width() - D - 4, 1), Room.height());
  }
  const int D = Area.top() - Tasks.top();
  const QRect Room = MakeRoom(Panel, UserSize.width()).Room;
  // The same as above with the axes swapped: D runs along y, and the room's height is narrowed.
  return QRect(Room.left(), D + 2, Room.width(), std::max(Room.height() - D - 4, 1));
}

QRect TTaskbarPlacement::PlaceOnScreen(const TPanelGeometry& Panel, const QSize& UserSize) {
  return Place(Panel, UserSize).translated(Panel.Panel.topLeft());
}

std::optional<QRect> TTaskbarPlacement::FindPanel(const QRect& Screen, const QRect& Available) {
  // Equal rectangles mean the screen has no panel, and an available area that reaches outside the
  // screen cannot be used to derive one.
  if (!Screen.isValid() || !Available.isValid() || Available == Screen || !Screen.contains(Available))
    return std::nullopt;
  // Each strip runs between one edge of Available and the matching screen edge. Where Available
  // touches that edge, the strip comes out inverted, and the validity check below skips it.
  const QRect Strips[] = {
      QRect(QPoint(Screen.left(), Available.bottom() + 1), Screen.bottomRight()),  // bottom
      QRect(Screen.topLeft(), QPoint(Screen.right(), Available.top() - 1)),        // top
      QRect(Screen.topLeft(), QPoint(Available.left() - 1, Screen.bottom())),      // left
      QRect(QPoint(Available.right() + 1, Screen.top()), Screen.bottomRight()),    // right
  };
  std::optional<QRect> Best;
  long long BestArea = 0;
  for (const QRect& S : Strips) {
    if (!S.isValid()) continue;
    // The area is computed in 64 bits, for example 1920 x 40 = 76,800. Because the comparison is a
    // strict >, a tie goes to the strip listed earlier, in the order bottom, top, left, right.
    const long long A = static_cast<long long>(S.width()) * S.height();
    if (A > BestArea) {
      BestArea = A;
      Best = S;
    }
  }
  return Best;
}

TPanelGeometry TTaskbarPlacement::WholePanel(const QRect& Panel) {
  TPanelGeometry G;
  G.Panel = Panel;
  G.Tasks = Panel;
  // The empty tray sits just past the panel's far end, so MakeRoom takes the room from the end of
  // the task area.
  if (Panel.width() < Panel.height())
    G.Tray = QRect(Panel.left(), Panel.bottom() + 1, Panel.width(), 0);
  else
    G.Tray = QRect(Panel.right() + 1, Panel.top(), 0, Panel.height());
  return G;
}

QRect TTaskbarPlacement::CornerPlace(const QRect& Available, const QSize& UserSize) {
  return QRect(Available.right() + 1 - UserSize.width(), Available.bottom() + 1 - UserSize.height(),
               UserSize.width(), UserSize.height());
}

}  // namespace GUI
