#pragma once

// Unit GUI.UsageReport: the usage report window. It shows the traffic history a service
// keeps: the applications of a period with their totals (first row: "Total"), the days of
// the selected application, and the hours of the selected day as a chart. It asks the
// service over a device connection of its own, so that its queries do not wait behind the
// main window's polling, and saves either list as HTML, text or CSV through the report
// writers. Modeless; frees itself when closed. UI thread only.

#include "GUI/Device/NodeDevice.h"
#include "GUI/UsageReport/UsageItems.h"
#include "GUI/UsageReport/UsageListModel.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QDateEdit;
class QLabel;
class QSplitter;
class QTabBar;
class QToolButton;
class QTreeView;

namespace GUI {

struct TUsageSection;
class IUserPrompts;
class TUsageChart;

class TfmUsageReport : public QWidget {
  Q_OBJECT
public:
  // Prompts: the warnings and the Reset question; not owned, must outlive the window.
  explicit TfmUsageReport(IUserPrompts& Prompts, QWidget* Parent = nullptr);
  ~TfmUsageReport() override;

  // The report's device (its host, password, state and names are copied into the
  // window's own connection) and the application to select first (row 0: the total row).
  // Captions the window with the device's text. Call once, before the window is shown.
  void SetObjectSelected(const TNodeDevice& Device, std::uint64_t RowId = 0);
  // The stored height of the applications' list and widths of the eight columns: applied
  // now (a 0 keeps the designed value), and kept up to date in Section as the user drags
  // them, so that the owner saves them with its settings. Section: not owned, must outlive
  // the window; null stops the updates.
  void BindSettings(TUsageSection* Section);
  void StoreSettings(TUsageSection& Section) const;
  // Called when the window closes (the main window records its size).
  void SetOnFormClose(std::function<void()> Callback) { FOnFormClose = std::move(Callback); }

  // The period tab (TUsagePeriod types) and the custom period's days; each loads the
  // applications again.
  void SetPeriodType(int Type);
  void SetCustomDates(const QDate& From, const QDate& To);
  TUsagePeriod Period() const;
  // Asks the service for the applications of the period (what showing the window, a tab
  // change and a picker change do).
  void LoadApplications();
  // "Hours": shows or hides the chart.
  void SetHoursVisible(bool Visible);

  // "Report by Application" (ByApplication) or "Report by Date" to Path in the format of
  // the save dialog's filter index (1 HTML, 2 text, 3 CSV). False after a warning.
  bool SaveReport(bool ByApplication, const QString& Path, int FilterIndex);
  // The same after the save dialog.
  void SaveReportExecute(bool ByApplication);
  // Asks, then deletes the service's usage records and loads again.
  void ResetExecute();
  void OpenFileLocationExecute();

  // The save dialog; tests replace it. Returns the path (empty: cancelled) and sets the
  // filter index.
  using TAskSaveFile = std::function<QString(QWidget* Owner, int& FilterIndex)>;
  void SetAskSaveFile(TAskSaveFile Ask) { FAskSaveFile = std::move(Ask); }

  // For tests and the screenshot program.
  const TUsageListModel& NamedList() const { return *FUsageNamedList; }
  const TUsageListModel& DatedList() const { return *FUsageDatedList; }
  QTreeView* NamesTree() const { return FNames; }
  QTreeView* DatesTree() const { return FDates; }
  TUsageChart* Chart() const { return FUsageChart; }
  QAction* OpenFileLocationAction() const { return FOpenFileLocation; }
  QAction* ReportByApplicationAction() const { return FReportByApplication; }
  QAction* ReportByDateAction() const { return FReportByDate; }
  QLabel* PeriodMessage() const { return FPeriodMessage; }
  const TNodeDevice* NodeDevice() const { return FNodeDevice.get(); }
  // Replies handled so far, per list (tests wait for them).
  int NamesLoads() const { return FNamesLoads; }
  int DatesLoads() const { return FDatesLoads; }
  int HoursLoads() const { return FHoursLoads; }
  int ResetsDone() const { return FResetsDone; }

signals:
  void NamesLoaded();
  void DatesLoaded();
  void HoursLoaded();

protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

private:
  void CreateControls();
  void NodeDeviceUpdated();
  void ApplicationSelected();
  void DaySelected();
  void LoadHours();
  void UpdateActions();
  const TUsageNamedItem* FocusedApplication() const;
  const TUsageDatedItem* FocusedDay() const;

  IUserPrompts& FPrompts;
  TUsageSection* FSettings = nullptr;
  int FStoredSplitter = 0;
  std::unique_ptr<TNodeDevice> FNodeDevice;
  QString FCaption;
  std::uint64_t FRowId = 0;
  std::function<void()> FOnFormClose;
  TAskSaveFile FAskSaveFile;
  bool FShownOnce = false;
  bool FClosing = false;
  // Each request carries the number of its list's latest request; a reply to an older
  // one (the period changed meanwhile) is dropped.
  int FNamesRequest = 0;
  int FDatesRequest = 0;
  int FHoursRequest = 0;
  int FNamesLoads = 0;
  int FDatesLoads = 0;
  int FHoursLoads = 0;
  int FResetsDone = 0;

  TUsageListModel* FUsageNamedList = nullptr;
  TUsageListModel* FUsageDatedList = nullptr;
  QTabBar* FTabs = nullptr;
  QWidget* FCustom = nullptr;
  QDateEdit* FDateFrom = nullptr;
  QDateEdit* FDateTo = nullptr;
  QLabel* FPeriodMessage = nullptr;
  QSplitter* FSplitter = nullptr;
  QTreeView* FNames = nullptr;
  QTreeView* FDates = nullptr;
  TUsageChart* FUsageChart = nullptr;
  QToolButton* FSave = nullptr;
  QAction* FReportByApplication = nullptr;
  QAction* FReportByDate = nullptr;
  QAction* FHours = nullptr;
  QAction* FReset = nullptr;
  QAction* FStacked = nullptr;
  QAction* FAlongside = nullptr;
  QAction* FOpenFileLocation = nullptr;
};

} // namespace GUI
