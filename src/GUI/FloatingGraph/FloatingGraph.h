#pragma once

// The floating graph: a small tool window with the two-hour rate history of all connected
// devices or a live list of the busiest applications (Tab toggles), the current rates
// below, a transparency slider, "Open at Startup", "Always on Top" and a system-wide
// hotkey that shows and hides it. Its settings live in the group "Graph" and are saved
// on every action, slider release, hotkey change and move or resize. Closing only hides
// it. UI thread only.
//
// Use by the main window: create it once; SetBottomChart, then GetGraphSettings when it
// is shown and whenever the chart's display changes; Load with the summed two-hour
// histories, Step every poll; SetProcessViewModel with the application list (its
// refreshes repaint the list); show it at startup when GetAutoOpen(); its "Graph"
// action and the tray menu call ShowGraph.

#include "Common/Shaping.h"
#include "GUI/FloatingGraph/FloatingGraphControls.h"
#include "GUI/FloatingGraph/GlobalHotkey.h"
#include "GUI/Preferences/ConsoleSettings.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QToolButton;

namespace GUI {

class THistogram;
class TStateSwitch;

class TfmFloatingGraph : public QWidget {
  Q_OBJECT

public:
  using TErrorReport = std::function<void(const QString& Text)>;

  // Hotkey: the system-wide key (nullptr: the desktop's own, CreateGlobalHotkey).
  // ReportError shows a failure to the user (default: an error message box).
  explicit TfmFloatingGraph(std::unique_ptr<TGlobalHotkey> Hotkey = nullptr, TErrorReport ReportError = {},
                            QWidget* Parent = nullptr);
  ~TfmFloatingGraph() override;

  // The main window's bottom chart, whose display this window copies (not owned).
  void SetBottomChart(std::function<const THistogram*()> GetBottomChart) { FGetBottomChart = std::move(GetBottomChart); }
  // Chart type, colours, unit multiplier and logarithmic flag of the bottom chart.
  void GetGraphSettings();

  void Load(const Common::TFlowInfo& RecvFlow, const Common::TFlowInfo& SendFlow);
  void Step(std::uint64_t SendRate, std::uint64_t RecvRate);
  // The application list (not owned); its ProcessViewUpdated signal calls UpdateProcessView.
  void SetProcessViewModel(TProcessViewModel* Model);
  void UpdateProcessView();

  bool GetAutoOpen() const;
  // Shows, raises and activates the window.
  void ShowGraph();
  // The hotkey's action: hides a visible window, shows a hidden one.
  void ToggleVisible();

  // The hotkey in use (QKeyCombination as an int, 0 none) and changing it as the dialog
  // does: the old key is released, the new one stored, registered and saved.
  int Hotkey() const { return FHotkeyValue; }
  void ChangeHotkey(int Key);

  QAction* acProcessMode = nullptr;
  QAction* acAutoOpen = nullptr;
  QAction* acStayOnTop = nullptr;
  QAction* acGlobalHotkey = nullptr;

  THistogram* Histogram() const { return FHistogram; }
  TProcessView* ProcessView() const { return FProcessView; }
  TCurRateView* RateView() const { return FRateView; }
  TSimpleSlider* Transparency() const { return FTransparency; }
  TStateSwitch* StateSwitch() const { return FStateSwitch; }

  // The nine values of the group "Graph" as the window stands.
  TGraphSettings CurrentSettings() const;
  void SaveSettings();

protected:
  bool event(QEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  void LoadSettings();
  bool RegisterHotkey();
  void ApplyView();
  void UpdateRateView();
  void ChooseHotkey();

  std::unique_ptr<TGlobalHotkey> FHotkey;
  TErrorReport FReportError;
  int FHotkeyValue = 0;
  std::function<const THistogram*()> FGetBottomChart;
  THistogram* FHistogram = nullptr;
  TProcessView* FProcessView = nullptr;
  TCurRateView* FRateView = nullptr;
  TSimpleSlider* FTransparency = nullptr;
  TStateSwitch* FStateSwitch = nullptr;
  QToolButton* FSettingsButton = nullptr;
  QMenu* pmSettings = nullptr;
  QMetaObject::Connection FModelUpdated;
  QTimer FSaveTimer; // a move or resize has ended when none follows for a moment
  bool FLoading = true;
};

}  // namespace GUI
