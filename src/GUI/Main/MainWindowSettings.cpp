// The main window's settings: loaded once at creation, saved at the moments the window
// names (close, preferences, taskbar switch, language change, after start-up, a usage
// window closing), applied after each of those.

#include "GUI/Charts/Histogram.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/Lang/Language.h"
#include "GUI/Main/MainWindow.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Types/UITypes.h"

#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace GUI {

namespace {

int Scaled(int designPixels, double factor) { return static_cast<int>(std::lround(designPixels * factor)); }

} // namespace

void TfmQuillon::LoadSettings() {
  FLoaded = LoadMainSettings();
  const TMainSettings& r = FLoaded;
  // The language first: everything below is shown in it.
  if (!r.Lang.isEmpty() && Language().GetLanguages().contains(r.Lang)) Language().SetLanguage(r.Lang);
  const double scale = Language().WindowScale();
  const double dpi = logicalDpiX() / 96.0;

  if (r.Geometry) {
    setGeometry(*r.Geometry);
  } else {
    resize(Scaled(TMainSettings::DesignWidth, scale * dpi), Scaled(TMainSettings::DesignHeight, dpi));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame(QPoint(0, 0), size());
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  const int bottom = r.BottomHeight > 0 ? r.BottomHeight : Scaled(TMainSettings::DesignBottomHeight, dpi);
  FSplitter->setSizes({std::max(height() - bottom, 1), bottom});

  QHeaderView* header = FTree->header();
  for (int i = 0; i < TMainSettings::ColumnCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    FColumnActions[at]->setChecked(r.ColumnVisible[at]);
    const int width = r.ColumnWidth[at] > 0 ? r.ColumnWidth[at]
                                            : Scaled(TMainSettings::DesignColumnWidths[at], scale * dpi);
    header->resizeSection(i, std::clamp(width, 8, 8000));
  }
  // Positions: each column to its stored place, in order of the places.
  std::array<int, TMainSettings::ColumnCount> byPos{};
  for (int i = 0; i < TMainSettings::ColumnCount; ++i) byPos[static_cast<std::size_t>(i)] = i;
  std::stable_sort(byPos.begin(), byPos.end(), [&](int a, int b) {
    return r.ColumnPos[static_cast<std::size_t>(a)] < r.ColumnPos[static_cast<std::size_t>(b)];
  });
  for (int place = 0; place < TMainSettings::ColumnCount; ++place)
    header->moveSection(header->visualIndex(byPos[static_cast<std::size_t>(place)]), place);

  TSettings& display = DisplaySettings();
  FColorScheme = r.ColorScheme;
  display.RecvColor = ColorFromRef(r.RecvColor);
  display.SendColor = ColorFromRef(r.SendColor);
  display.BackColor = ColorFromRef(r.BackColor);
  display.TextColor = ColorFromRef(r.TextColor);
  display.RateValue = r.RateValue == 1 ? Common::rvBits : Common::rvBytes;
  display.RateFormat = static_cast<TValueFormat>(std::clamp(r.RateFormat, 0, 4));
  display.SizeFormat = static_cast<TValueFormat>(std::clamp(r.SizeFormat, 0, 4));
  display.TickWidth = std::clamp(r.TickWidth, 1, 50);

  Action(TActionId::acViewChart)->setChecked(r.ViewChart);
  Action(TActionId::acViewAsName)->setChecked(r.ViewAsName);
  Action(TActionId::acViewOnline)->setChecked(r.ViewOnline);
  FManager->SetOnlineOnly(r.ViewOnline);
  Action(TActionId::acViewToolbar)->setChecked(r.ViewToolbar);

  const THistogramType chartType = r.LineType == htMedianColumns ? htMedianColumns : htLineGraph;
  Action(chartType == htMedianColumns ? TActionId::acChartColumns : TActionId::acChartPolyline)->setChecked(true);
  FBottomChart->SetChartType(chartType);
  Action(TActionId::acLogarithmic)->setChecked(r.Logarithmic);
  FBottomChart->SetLogarithmic(r.Logarithmic);

  FTrayWarning = r.TrayWarning;
  Action(TActionId::acTaskbar)->setChecked(r.Taskbar);

  FManager->LoadDeviceList();

  FUsageGeometry = r;
  FProcessHandlers = r.ProcessHandlers;
  FConnectionHandlers = r.ConnectionHandlers;
  ShowCheckedColumns();
}

TMainSettings TfmQuillon::CollectSettings() const {
  TMainSettings r = FUsageGeometry; // the usage geometry and handler lists as they stand
  r.Lang = Language().CurrentLanguage();
  r.State = isMaximized() ? 2 : isMinimized() ? 1 : 0;
  if (r.State == 0) r.Geometry = geometry();
  // A chart the user switched off has no height; the last one stays.
  r.BottomHeight = FBottomPanel->isVisibleTo(this) ? FSplitter->sizes().value(1) : 0;
  if (r.BottomHeight <= 0) r.BottomHeight = FLoaded.BottomHeight;
  const TSettings& display = DisplaySettings();
  r.ColorScheme = FColorScheme;
  r.RecvColor = ColorToRef(display.RecvColor);
  r.SendColor = ColorToRef(display.SendColor);
  r.BackColor = ColorToRef(display.BackColor);
  r.TextColor = ColorToRef(display.TextColor);
  r.RateValue = display.RateValue;
  r.RateFormat = display.RateFormat;
  r.SizeFormat = display.SizeFormat;
  r.TickWidth = display.TickWidth;
  r.ViewChart = Action(TActionId::acViewChart)->isChecked();
  r.ViewAsName = Action(TActionId::acViewAsName)->isChecked();
  r.ViewOnline = Action(TActionId::acViewOnline)->isChecked();
  r.ViewToolbar = Action(TActionId::acViewToolbar)->isChecked();
  r.TrayWarning = FTrayWarning;
  r.Taskbar = Action(TActionId::acTaskbar)->isChecked();

  const QHeaderView* header = FTree->header();
  for (int i = 0; i < TMainSettings::ColumnCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    r.ColumnVisible[at] = FColumnActions[at]->isChecked();
    // A hidden column reports no width; its last one stays.
    const int width = header->sectionSize(i);
    r.ColumnWidth[at] = width > 0 ? width : FLoaded.ColumnWidth[at];
    r.ColumnPos[at] = header->visualIndex(i);
  }
  r.LineType = Action(TActionId::acChartColumns)->isChecked() ? htMedianColumns : htLineGraph;
  r.Logarithmic = Action(TActionId::acLogarithmic)->isChecked();
  return r;
}

void TfmQuillon::SaveSettings() {
  const TMainSettings r = CollectSettings();
  SaveMainSettings(r, !Language().FromFile());
  FManager->SaveDeviceList();
}

void TfmQuillon::ApplySettings() {
  TNodeProcess::SetViewAsName(Action(TActionId::acViewAsName)->isChecked());
  FToolbar->setVisible(Action(TActionId::acViewToolbar)->isChecked());
  FBottomPanel->setVisible(Action(TActionId::acViewChart)->isChecked());

  const TSettings& display = DisplaySettings();
  FBottomChart->SetRecvColor(display.RecvColor);
  FBottomChart->SetSendColor(display.SendColor);
  FBottomChart->SetBackColor(display.BackColor);
  FBottomChart->SetTextColor(display.TextColor);
  FBottomChart->SetMultiplier(display.RateValue == Common::rvBits ? 1000 : 1024);
  FBottomChart->update();
  // Names, rates and sizes are computed at paint time from the records.
  FTree->viewport()->update();
}

} // namespace GUI
