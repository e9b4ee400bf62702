// The main window's settings: loaded once at creation, saved at the moments the window
// names (close, preferences, taskbar switch, language change, after start-up, a usage
// window closing), applied after each of those.

#include "GUI/Charts/Histogram.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/FloatingGraph/FloatingGraph.h"
#include "GUI/Lang/Language.h"
#include "GUI/Main/MainWindow.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Taskbar/TaskbarElement.h"
#include "GUI/Taskbar/TaskbarHost.h"
#include "GUI/Tree/DeviceTreeView.h"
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

// Rounds to the nearest pixel instead of truncating: 700 design pixels at a factor of 1.25 give
// 875, and 13 at 1.5 give 19.5, which lround makes 20.
int ScaledToScreen(int designPixels, double factor) { return static_cast<int>(std::lround(designPixels * factor)); }

} // namespace

// Reads the stored settings once and pushes them into the window: language, then geometry and
// splitter, then column widths and order, display, view actions, chart, tray and finally the
// device list; ShowCheckedColumns comes last so the column actions set above decide what is shown.
void TfmQuillon::LoadSettings() {
  FSettings.Load();
  const TMainSection& main = FSettings.Main;
  // The language first: everything below is shown in it.
  if (!main.Lang.isEmpty() && Language().GetLanguages().contains(main.Lang)) Language().SetLanguage(main.Lang);
  const double scale = Language().WindowScale();
  // Logical DPI over 96 gives the screen factor for design sizes: 144 DPI gives 1.5, 96 gives 1.0.
  const double dpi = logicalDpiX() / 96.0;

  // The primary screen's free area comes first and every other screen after it; with no primary
  // screen only the others are listed.
  std::vector<QRect> screens;
  if (const QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->availableGeometry());
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen != QGuiApplication::primaryScreen()) screens.push_back(screen->availableGeometry());
  setGeometry(FSettings.MainWindowRect(QSize(ScaledToScreen(DesignWidth, dpi), ScaledToScreen(DesignHeight, dpi)), scale, screens));
  // An unset bottom height falls back to the design height scaled to the screen.
  const int bottom = main.BottomHeight.value_or(ScaledToScreen(DesignBottomHeight, dpi));
  // The top pane gets the rest but never less than one pixel: a window 600 high with a 200 bottom
  // gives {400, 200}, a 700 bottom gives {1, 700}.
  FSplitter->setSizes({std::max(height() - bottom, 1), bottom});

  QHeaderView* header = FTree->header();
  for (int i = 0; i < TConsoleSettings::ColumnCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const TColumnSettings& column = FSettings.Columns[at];
    FColumnActions[at]->setChecked(column.Visible);
    // Unset: the view's design width, widened by the language's window scale.
    const int width = column.Width.value_or(static_cast<int>(std::lround(header->sectionSize(i) * std::max(scale, 1.0))));
    // Stored or computed widths are kept between 8 and 8000 pixels, so a damaged value cannot hide
    // a column or make it absurdly wide.
    header->resizeSection(i, std::clamp(width, 8, 8000));
  }
  // Each column to its stored place, in the order of the places.
  const std::array<int, TConsoleSettings::ColumnCount> positions = FSettings.ColumnPositions();
  // Inverts column-to-place into place-to-column; each stored place must lie in 0..ColumnCount-1
  // to index this array, e.g. places {2, 0, 1} give byPosition {1, 2, 0}.
  std::array<int, TConsoleSettings::ColumnCount> byPosition{};
  for (int i = 0; i < TConsoleSettings::ColumnCount; ++i)
    byPosition[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])] = i;
  // Filling places in rising order means each move only shifts sections at later places, so places
  // already filled stay put; with {1, 2, 0}, column 1 goes to place 0, column 2 to 1, column 0 to
  // 2.
  for (int place = 0; place < TConsoleSettings::ColumnCount; ++place)
    header->moveSection(header->visualIndex(byPosition[static_cast<std::size_t>(place)]), place);

  FSettings.ApplyDisplay(DisplaySettings());
  FColorScheme = main.ColorScheme;

  Action(TActionId::acViewChart)->setChecked(main.ViewChart);
  Action(TActionId::acViewAsName)->setChecked(main.ViewAsName);
  Action(TActionId::acViewOnline)->setChecked(main.ViewOnline);
  FManager->SetOnlineOnly(main.ViewOnline);
  Action(TActionId::acViewToolbar)->setChecked(main.ViewToolbar);

  const auto chartType = static_cast<THistogramType>(FSettings.Chart.LineType);
  // Only these two types check a chart action; any other stored type leaves both actions as they
  // were but still goes to the chart.
  if (chartType == htMedianColumns) Action(TActionId::acChartColumns)->setChecked(true);
  else if (chartType == htLineGraph) Action(TActionId::acChartPolyline)->setChecked(true);
  FBottomChart->SetChartType(chartType);
  Action(TActionId::acLogarithmic)->setChecked(FSettings.Chart.Logarithmic);
  FBottomChart->SetLogarithmic(FSettings.Chart.Logarithmic);

  FTrayWarning = main.TrayWarning;
  Action(TActionId::acTaskbar)->setChecked(main.Taskbar);

  FManager->LoadDeviceList();
  ShowCheckedColumns();
}

// The reverse of LoadSettings: reads the window, header and actions back into FSettings without
// writing anything to disk.
void TfmQuillon::CollectSettings() {
  TMainSection& main = FSettings.Main;
  // Only a built-in language is remembered.
  main.Lang = Language().FromFile() ? QString() : Language().CurrentLanguage();
  main.State = isMaximized() ? wsMaximized : isMinimized() ? wsMinimized : wsNormal;
  // A maximized or minimized window keeps its last normal rectangle, so the next start restores
  // that size rather than the full screen.
  if (main.State == wsNormal) {
    main.Position = geometry().topLeft();
    main.Size = geometry().size();
  }
  // A chart the user switched off has no height; the last one stays.
  const int bottom = FBottomPanel->isVisibleTo(this) ? FSplitter->sizes().value(1) : 0;
  if (bottom > 0) main.BottomHeight = bottom;
  FSettings.TakeDisplay(DisplaySettings());
  main.ColorScheme = FColorScheme;
  main.ViewChart = Action(TActionId::acViewChart)->isChecked();
  main.ViewAsName = Action(TActionId::acViewAsName)->isChecked();
  main.ViewOnline = Action(TActionId::acViewOnline)->isChecked();
  main.ViewToolbar = Action(TActionId::acViewToolbar)->isChecked();
  main.TrayWarning = FTrayWarning;
  main.Taskbar = Action(TActionId::acTaskbar)->isChecked();

  const QHeaderView* header = FTree->header();
  for (int i = 0; i < TConsoleSettings::ColumnCount; ++i) {
    TColumnSettings& column = FSettings.Columns[static_cast<std::size_t>(i)];
    column.Visible = FColumnActions[static_cast<std::size_t>(i)]->isChecked();
    // A hidden column reports no width; its last one stays.
    if (header->sectionSize(i) > 0) column.Width = header->sectionSize(i);
    // The visual index is stored, which ColumnPositions hands back to LoadSettings as the place to
    // move the column to.
    column.Position = header->visualIndex(i);
  }
  // With neither chart action checked the loaded line type stays unchanged.
  if (Action(TActionId::acChartColumns)->isChecked()) FSettings.Chart.LineType = htMedianColumns;
  else if (Action(TActionId::acChartPolyline)->isChecked()) FSettings.Chart.LineType = htLineGraph;
  FSettings.Chart.Logarithmic = Action(TActionId::acLogarithmic)->isChecked();
}

// The device list is saved even when the settings file could not be written; that failure only
// logs a warning.
void TfmQuillon::SaveSettings() {
  CollectSettings();
  if (!FSettings.Save()) qWarning("QLGUI: the console's settings could not be written");
  FManager->SaveDeviceList();
}

// Pushes the current action states and display settings into the widgets, creating or dropping the
// taskbar element to match its action, and ends by refreshing the actions.
void TfmQuillon::ApplySettings() {
  TNodeProcess::SetViewAsName(Action(TActionId::acViewAsName)->isChecked());
  FToolbar->setVisible(Action(TActionId::acViewToolbar)->isChecked());
  FBottomPanel->setVisible(Action(TActionId::acViewChart)->isChecked());

  const TSettings& display = DisplaySettings();
  FBottomChart->SetRecvColor(display.RecvColor);
  FBottomChart->SetSendColor(display.SendColor);
  FBottomChart->SetBackColor(display.BackColor);
  FBottomChart->SetTextColor(display.TextColor);
  // Rates shown in bits use a multiplier of 1000, any other rate unit 1024.
  FBottomChart->SetMultiplier(display.RateValue == Common::rvBits ? 1000 : 1024);
  FBottomChart->update();
  // Names, rates and sizes are computed at paint time from the records.
  FTree->viewport()->update();

  FFloatingGraph->GetGraphSettings();

  const bool taskbar = Action(TActionId::acTaskbar)->isChecked();
  if (taskbar && !FTaskbarElement) {
    // The host is created once and kept when the element is dropped, so switching the taskbar on
    // again reuses it.
    if (!FTaskbarHost) FTaskbarHost = std::make_unique<TScreenTaskbarHost>();
    FTaskbarElement = std::make_unique<TTaskbarElement>(*FTaskbarHost);
    FTaskbarElement->SetContextMenu(FTrayMenu);
    FTaskbarElement->Load(FSmallRecvFlow, FSmallSendFlow);
  } else if (!taskbar && FTaskbarElement) {
    FTaskbarElement.reset();
  }
  if (FTaskbarElement) {
    // The transparency action follows the element's own state rather than a stored setting.
    Action(TActionId::acTransparent)->setChecked(FTaskbarElement->GetTransparent());
    FTaskbarElement->Update();
  }
  UpdateActions();
}

} // namespace GUI
