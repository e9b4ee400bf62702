#pragma once

// Where the taskbar speed display goes: the panel found on a screen, and the "making
// room" arithmetic that puts the display just before the panel's notification area,
// taking the room from the task area. Plain values; no window is touched here.

#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace GUI {

// A desktop panel and its parts, in screen coordinates.
struct TPanelGeometry {
  QRect Panel; // the whole panel
  QRect Tray;  // its notification area (may be empty, at the panel's far end)
  QRect Tasks; // its task area, which gives up the room

  // A panel narrower than it is high stands at the left or right edge.
  bool Vertical() const { return Panel.width() < Panel.height(); }
};

// The room made for a display of size S along the panel, and the task area's new size;
// both in the panel's own coordinates (its top-left corner is 0, 0).
struct TTaskbarRoom {
  QRect Room;
  QSize TaskArea;
};

class TTaskbarPlacement {
public:
  // Horizontal panels: the room spans from (area left - S) to the area's left at the
  // area's height, the area being the notification area; the task area keeps its height
  // and ends where the room starts. Vertical panels likewise along y.
  static TTaskbarRoom MakeRoom(const TPanelGeometry& Panel, int S);
  // The display's rectangle in the panel's coordinates for the size the user gave it
  // (the width on a horizontal panel, the height on a vertical one), kept 2 pixels off
  // the panel's edges across it.
  static QRect Place(const TPanelGeometry& Panel, const QSize& UserSize);
  // The same in screen coordinates.
  static QRect PlaceOnScreen(const TPanelGeometry& Panel, const QSize& UserSize);

  // A panel along one edge of Screen: the largest strip of the screen outside Available
  // (the screen less its panels); none when the two are equal or Available lies outside.
  static std::optional<QRect> FindPanel(const QRect& Screen, const QRect& Available);
  // A panel without any known parts: the whole panel is task area and the notification
  // area is an empty strip at its far end (right or bottom).
  static TPanelGeometry WholePanel(const QRect& Panel);
  // Where the display sits when no panel exists: the bottom-right corner of Available.
  static QRect CornerPlace(const QRect& Available, const QSize& UserSize);
};

}  // namespace GUI
