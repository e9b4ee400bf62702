#pragma once

// The console's stored settings: every value the main window, the usage report windows,
// the floating graph and the taskbar display keep between runs, with their defaults.
// They live in QSettings("Marovane", "Quillon") (the application object names both, so a
// plain QSettings() lands there), one group per section.
//
// Reading never fails: a value that is missing, not a number or out of its range takes its
// default (a hand-edited or damaged file must not stop the console), and the replaced
// value is reported with qWarning. Writing reports whether the file could be written.
//
// The device list (group "Auto") is not here: TDeviceManager::SaveDeviceList and
// LoadDeviceList own it, passwords included. The main window saves both together.
//
// Plain values; UI thread only (QSettings is not shared across threads here).

#include "GUI/Types/UITypes.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QSettings;

namespace GUI {

// Stored window states.
enum TStoredWindowState : int { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// Group "Main": the main window, the display settings and the view switches.
struct TMainSection {
  // Language name. Loaded when stored; saved only when not empty, so the main window
  // leaves it empty while the language table comes from a file (only a built-in
  // language is remembered).
  QString Lang;
  // Window position and size ("Left", "Top", "Width", "Height"), pixels. Absent: centred
  // on the screen, design size times the language's window scale (MainWindowRect).
  // Saved only when State is wsNormal, so a maximised window keeps its normal place.
  std::optional<QPoint> Position;
  std::optional<QSize> Size;
  // Stored as written; Load turns a minimised state into wsNormal (never restored).
  int State = wsNormal;
  // Height of the bottom chart panel, pixels; absent: the design height.
  std::optional<int> BottomHeight;
  int ColorScheme = 0;                    // index into ColorSchemes()
  TColorRef RecvColor = 42495;            // #FFA500
  TColorRef SendColor = 3329434;          // #9ACD32
  TColorRef BackColor = 8421504;          // #808080
  TColorRef TextColor = 16777215;         // #FFFFFF
  TRateValue RateValue = Common::rvBytes;
  TValueFormat SizeFormat = Common::vfAuto;
  TValueFormat RateFormat = Common::vfAuto;
  bool ViewChart = true;
  bool ViewAsName = true;   // applications shown by description ("Name" side of the switch)
  bool ViewOnline = true;   // the "All"/"Online" switch on "Online"
  bool ViewToolbar = true;
  bool TrayWarning = true;  // the notification-area balloon has not been shown yet
  bool Taskbar = true;      // "Display Speed in Taskbar"
};

// Group "Columns": one tree column ("State"i, "Width"i, "Pos"i).
struct TColumnSettings {
  bool Visible = true;
  std::optional<int> Width;    // pixels; absent: design width times the window scale
  std::optional<int> Position; // visual position; absent: the design order
};

// Group "Chart": the bottom chart and the small charts.
struct TChartSection {
  int LineType = 1;          // THistogramType: 1 line graph, 2 median columns (0 accepted)
  bool Logarithmic = false;
  int TickWidth = 5;         // pixels per sample of the tree's cell charts and the taskbar bars
};

// Group "Usage": geometry of usage report windows; 0 everywhere means "as designed".
struct TUsageSection {
  int FormState = wsNormal;
  int FormWidth = 0;   // saved only when FormState is wsNormal
  int FormHeight = 0;
  int FormSplitter = 0; // height of the applications list
  std::array<int, 4> NamedWidth{};
  std::array<int, 4> DatedWidth{};
};

// One user command: the caption of its menu item and its template.
struct TUserHandler {
  QString Name;
  QString Template;
  friend bool operator==(const TUserHandler&, const TUserHandler&) = default;
};
using TUserHandlers = std::vector<TUserHandler>;

// The sections the main window loads at creation and saves together (with the device
// list): "Main", "Columns", "Chart", "Usage", and the two handler sections, which are
// read only (the user writes them by hand).
class TConsoleSettings {
public:
  static constexpr int ColumnCount = 6;

  TMainSection Main;
  std::array<TColumnSettings, ColumnCount> Columns;
  TChartSection Chart;
  TUsageSection Usage;
  TUserHandlers ProcessHandlers;     // group "ProcessHandlers", in file order
  TUserHandlers ConnectionHandlers;  // group "ConnectionHandlers", in file order

  // Replaces every value with the stored one or its default.
  void Load();
  void Load(QSettings& Store);
  // Writes "Main", "Columns", "Chart" and "Usage" (never the handler sections) and
  // flushes the file; false when it could not be written.
  bool Save() const;
  bool Save(QSettings& Store) const;

  // The display settings kept in "Main" and "Chart": colours, rate unit, formats and the
  // tick width, to and from the program's TSettings.
  void ApplyDisplay(TSettings& Display) const;
  void TakeDisplay(const TSettings& Display);

  // The main window's rectangle: the stored one when both position and size are stored
  // and it overlaps one of Screens (available areas, the primary first); otherwise
  // the stored size (or DesignSize × Scale) centred on the primary screen.
  QRect MainWindowRect(const QSize& DesignSize, double Scale, const std::vector<QRect>& Screens) const;
  // Visual positions of the tree columns: the stored ones when they order all six
  // columns (each position 0 to 5 once), else the design order 0, 1, ... 5.
  std::array<int, ColumnCount> ColumnPositions() const;
};

// Group "Graph": the floating graph window, which loads and saves it itself.
struct TGraphSettings {
  bool AutoOpen = false;
  bool StayOnTop = false;
  bool ProcessMode = false;    // the graph shows applications
  int Transparency = 255;      // window alpha, 50 to 255
  int Hotkey = 0;              // QKeyCombination as an int, 0 none
  std::optional<QPoint> Position; // "Left", "Top"; absent: centred on the work area
  QSize Size{500, 200};        // "Width", "Height", pixels

  void Load();
  void Load(QSettings& Store);
  bool Save() const;
  bool Save(QSettings& Store) const;
};

// Group "Deskband": the taskbar speed display, which loads and saves it itself.
struct TDeskbandSettings {
  // Window without background. Our display is a window of its own that can always be
  // translucent, so the default is on.
  bool Transparent = true;
  QString FontName;              // empty: the window's own font
  std::optional<int> FontSize;   // points; absent: the window's own font size
  int FontStyle = 0;             // bits: 1 bold, 2 italic, 4 underline, 8 strike-out
  int Width = 120;               // pixels, along a horizontal panel
  int Height = 60;               // pixels, along a vertical panel

  void Load();
  void Load(QSettings& Store);
  // Width is written only when the panel is horizontal, Height only when it is vertical.
  bool Save(bool Horizontal) const;
  bool Save(QSettings& Store, bool Horizontal) const;
};

}  // namespace GUI
