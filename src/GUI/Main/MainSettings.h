#pragma once

// Unit GUI.Main / stored settings: what the main window keeps between runs in the
// console's QSettings ("Marovane", "Quillon"): the groups "Main", "Columns", "Chart" and
// "Usage" it writes, and the two handler groups it only reads. The device list ("Auto")
// is the device manager's (DeviceManager.h). UI thread only.

#include "GUI/Types/UITypes.h"

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace GUI {

struct TMainSettings {
  static constexpr int ColumnCount = 6;
  // Design sizes, at 96 DPI and before the language's window scale.
  static constexpr int DesignWidth = 634;
  static constexpr int DesignHeight = 454;
  static constexpr int DesignBottomHeight = 104;
  static constexpr std::array<int, ColumnCount> DesignColumnWidths{160, 56, 56, 80, 64, 64};

  // "Main". Geometry: absent when never saved (the window is then centred at its design
  // size times the window scale).
  QString Lang;
  std::optional<QRect> Geometry;
  int State = 0; // 0 normal, 1 minimised, 2 maximised
  int BottomHeight = DesignBottomHeight;
  int ColorScheme = 0;
  TColorRef RecvColor = 42495;
  TColorRef SendColor = 3329434;
  TColorRef BackColor = 8421504;
  TColorRef TextColor = 16777215;
  int RateValue = 0;
  int SizeFormat = 0;
  int RateFormat = 0;
  bool ViewChart = true;
  bool ViewAsName = true;
  bool ViewOnline = true;
  bool ViewToolbar = true;
  bool TrayWarning = true;
  bool Taskbar = true;

  // "Columns": visibility, width (0: the design width times the window scale) and
  // position of each tree column.
  std::array<bool, ColumnCount> ColumnVisible{true, true, true, true, true, true};
  std::array<int, ColumnCount> ColumnWidth{};
  std::array<int, ColumnCount> ColumnPos{0, 1, 2, 3, 4, 5};

  // "Chart".
  int LineType = 1;
  bool Logarithmic = false;
  int TickWidth = 5;

  // "Usage": usage report window geometry, 0 where never set.
  int UsageFormState = 0;
  int UsageFormWidth = 0;
  int UsageFormHeight = 0;
  int UsageFormSplitter = 0;
  std::array<int, 4> UsageNamedWidth{};
  std::array<int, 4> UsageDatedWidth{};

  // "ProcessHandlers", "ConnectionHandlers": name = template, ordered by name; read only.
  QList<QPair<QString, QString>> ProcessHandlers;
  QList<QPair<QString, QString>> ConnectionHandlers;
};

// Reads every value; a missing one keeps its default.
TMainSettings LoadMainSettings();
// Writes "Main", "Columns", "Chart" and "Usage". writeLang: the language table is the
// built-in one (a language loaded from a file is not remembered); the geometry is written
// only when the window is in its normal state (State 0) and Geometry is set.
void SaveMainSettings(const TMainSettings& settings, bool writeLang);

} // namespace GUI
