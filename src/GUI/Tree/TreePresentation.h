#pragma once

// How the device tree shows its nodes: the text, picture and style of every cell. Texts
// and pictures are computed from the records whenever a cell is painted, never stored.
// The presentation installs itself in the tree model (Install), which then answers the
// views' display, decoration, font and foreground questions through it, and repaints the
// rows of a program when its icon arrives. UI thread only.

#include "GUI/Model/DeviceTreeModel.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>

namespace GUI {

class TGeoFlags;
class TProcessIcon;
class TSettings;

// A cell's picture, as it is chosen (tests compare these) before it becomes an icon.
struct TCellImage {
  enum TSource : std::uint8_t {
    None,    // no picture
    Tree,    // a picture of the tree's own set, by Name: "pc-on", "pc-off", "hourglass",
             // "gear", "console", "speed", "clock", "block"
    Program, // the program icon Index of the icon cache
    Flag,    // the country flag of the code Name
  };
  TSource Source = None;
  QString Name;
  int Index = -1;

  friend bool operator==(const TCellImage&, const TCellImage&) = default;
};

// Pinned programs are underlined, skipped ones silver; other rows use the tree's style.
struct TCellStyle {
  bool Underline = false;
  bool Silver = false;

  friend bool operator==(const TCellStyle&, const TCellStyle&) = default;
};

class TTreePresentation {
public:
  // Rates and sizes are formatted with Settings. Icons and Flags may be null (no program
  // icons: "console"; no flags: none). None is owned; all must outlive the presentation.
  TTreePresentation(const TSettings& Settings, TProcessIcon* Icons, TGeoFlags* Flags);
  ~TTreePresentation();
  TTreePresentation(const TTreePresentation&) = delete;
  TTreePresentation& operator=(const TTreePresentation&) = delete;

  // Makes Model show cells through this presentation and repaint a program's rows when
  // its icon arrives. Either may be freed first.
  void Install(TDeviceTreeModel& Model);

  // Column text: names, rates (blank up to 1024 bytes per second), the priority of a
  // process (none when blocked) and byte totals (blank for 0).
  QString Text(const TTreeNode& Node, int Column) const;
  // Column picture: the device's state, the program's icon (asking the icon cache for it),
  // the connection's flag in column 0; the control picture of each direction in columns
  // 1 and 2.
  TCellImage Image(const TTreeNode& Node, int Column) const;
  TCellStyle Style(const TTreeNode& Node) const;

  // The icon of a cell picture, at the desktop's small-icon size.
  QIcon Icon(const TCellImage& Image) const;
  // The model's answer for a role of a cell.
  QVariant CellData(const TTreeNode& Node, int Column, int Role) const;

  // Silver, the colour of skipped programs.
  static QColor SilverColor() { return QColor(192, 192, 192); }

private:
  static TCellImage ControlImage(Common::TCtrlType CtrlType, std::int32_t Limit, std::int32_t Delay);
  void OnIconLoaded(const QString& Host, const QString& FileName);

  const TSettings& FSettings;
  TProcessIcon* FIcons;
  TGeoFlags* FFlags;
  QPointer<TDeviceTreeModel> FModel; // unhooked when the presentation goes first
  QMetaObject::Connection FIconLoaded;
  mutable QHash<QString, QIcon> FTreeIcons; // the tree's own pictures, rendered once
};

} // namespace GUI
