/*
 * Shows one device's usage as period tabs, an applications' list, a days' list and an hourly
 * chart, each fed by a command posted to the window's own TNodeDevice copy. Loading cascades:
 * showing the window or changing the period runs LoadApplications; its reply sets the current
 * application, which runs ApplicationSelected; that reply sets the first day, which runs
 * DaySelected, which fetches hours only while the chart is shown. Every step raises request
 * counters and each reply compares the counter value captured when it was posted, so replies
 * overtaken by a newer request are dropped. Column widths and the list height come from and go
 * back to the section bound by BindSettings.
 */
#include "GUI/UsageReport/UsageReport.h"

#include "Common/Exceptions.h"
#include "GUI/Charts/UsageChart.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Main/FileLocation.h"
#include "GUI/Model/TreeData.h"
#include "GUI/Preferences/ConsoleSettings.h"
#include "GUI/Types/UITypes.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QSplitter>
#include <QTabBar>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace GUI {

namespace {

using Common::TXMLCommand;

// The sort indicator starts at -1 so rows keep the reply's order until the user clicks a heading;
// the bar delegate is owned by the tree.
QTreeView* NewTree(QWidget* Parent, const QString& Name, TUsageListModel* Model, int FirstWidth) {
  auto* Tree = new QTreeView(Parent);
  Tree->setObjectName(Name);
  Tree->setModel(Model);
  Tree->setRootIsDecorated(false);
  Tree->setUniformRowHeights(true);
  Tree->setAllColumnsShowFocus(true);
  Tree->setSortingEnabled(true);
  Tree->header()->setSortIndicatorShown(true);
  Tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
  Tree->header()->setSectionsMovable(false);
  Tree->header()->setStretchLastSection(false);
  Tree->setItemDelegate(new TUsageBarDelegate(Tree));
  Tree->setColumnWidth(0, FirstWidth);
  for (int Column = 1; Column < 4; ++Column) Tree->setColumnWidth(Column, 120);
  return Tree;
}

// The save dialog: "HTML files", "Text files", "CSV files"; a name typed without an
// extension gets the chosen type's.
QString AskSaveFileWithDialog(QWidget* Owner, int& FilterIndex) {
  const QStringList Filters{Translate(QStringLiteral("HTML files")) + QStringLiteral(" (*.htm)"),
                            Translate(QStringLiteral("Text files")) + QStringLiteral(" (*.txt)"),
                            Translate(QStringLiteral("CSV files")) + QStringLiteral(" (*.csv)")};
  QString Selected = Filters.front();
  QString Path = QFileDialog::getSaveFileName(Owner, StripHotkey(Translate(QStringLiteral("Save"))), QString(),
                                              Filters.join(QStringLiteral(";;")), &Selected);
  if (Path.isEmpty()) return {};
  // The chosen filter's position gives 1 to 3; a filter text not found in the list gives 0, which
  // falls back to 1 (HTML). E.g. "Text files (*.txt)" gives 2 and "report" becomes "report.txt".
  FilterIndex = static_cast<int>(Filters.indexOf(Selected)) + 1;
  if (FilterIndex <= 0) FilterIndex = 1;
  static const char* const Extensions[] = {"htm", "txt", "csv"};
  // Only a name with no suffix at all is extended: "usage.csv" saved under the HTML filter keeps
  // its name.
  if (QFileInfo(Path).suffix().isEmpty()) Path += QLatin1Char('.') + QLatin1String(Extensions[FilterIndex - 1]);
  return Path;
}

} // namespace

// The path is asked through FAskSaveFile, which starts as the file dialog; with WA_DeleteOnClose,
// closing the window destroys it.
TfmUsageReport::TfmUsageReport(IUserPrompts& Prompts, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FPrompts(Prompts), FAskSaveFile(AskSaveFileWithDialog) {
  setObjectName(QStringLiteral("fmUsageReport"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(640, 480);
  CreateControls();
  UpdateActions();
}

TfmUsageReport::~TfmUsageReport() {
  // First: its worker may be about to hand a reply to this window.
  FNodeDevice.reset();
}

void TfmUsageReport::CreateControls() {
  FUsageNamedList = new TUsageListModel(TUsageListModel::Named, this);
  FUsageDatedList = new TUsageListModel(TUsageListModel::Dated, this);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(4, 4, 4, 4);
  Layout->setSpacing(4);

  // The toolbar: "Save..." with its two reports, "Hours", "Reset".
  auto* ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("tbUsageReport"));
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* SaveMenu = new QMenu(this);
  FReportByApplication = SaveMenu->addAction(EnglishText("Report by Application"));
  FReportByApplication->setObjectName(QStringLiteral("acReportByApplication"));
  FReportByDate = SaveMenu->addAction(EnglishText("Report by Date"));
  FReportByDate->setObjectName(QStringLiteral("acReportByDate"));
  // Both save actions share SaveReportExecute; the flag picks the applications' or the days' list.
  connect(FReportByApplication, &QAction::triggered, this, [this] { SaveReportExecute(true); });
  connect(FReportByDate, &QAction::triggered, this, [this] { SaveReportExecute(false); });
  FSave = new QToolButton(ToolBar);
  FSave->setObjectName(QStringLiteral("tbSave"));
  FSave->setText(EnglishText("Save..."));
  FSave->setIcon(TdmMain::Image(QStringLiteral("save")));
  FSave->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // InstantPopup makes the button only open the menu of the two reports.
  FSave->setPopupMode(QToolButton::InstantPopup);
  FSave->setMenu(SaveMenu);
  ToolBar->addWidget(FSave);
  FHours = ToolBar->addAction(TdmMain::Image(QStringLiteral("clock")), EnglishText("Hours"));
  FHours->setObjectName(QStringLiteral("acHours"));
  FHours->setCheckable(true);
  // Checking or unchecking the action goes through SetHoursVisible, which also sets the action
  // when called directly.
  connect(FHours, &QAction::toggled, this, [this](bool Checked) { SetHoursVisible(Checked); });
  FReset = ToolBar->addAction(TdmMain::Image(QStringLiteral("bin")), EnglishText("Reset"));
  FReset->setObjectName(QStringLiteral("acReset"));
  connect(FReset, &QAction::triggered, this, [this] { ResetExecute(); });
  Layout->addWidget(ToolBar);

  // The periods; the tab index is the period type.
  FTabs = new QTabBar(this);
  FTabs->setObjectName(QStringLiteral("tcUsageReport"));
  FTabs->setExpanding(false);
  FTabs->setDrawBase(true);
  // The tabs are added in the order of the TUsagePeriod types, because Period() sends the current
  // tab index as the type.
  for (const char* Caption : {"This Month", "Last Month", "This Year", "All Time", "Custom"})
    FTabs->addTab(EnglishText(Caption));
  Layout->addWidget(FTabs);

  FCustom = new QWidget(this);
  FCustom->setObjectName(QStringLiteral("pnCustom"));
  auto* CustomLayout = new QHBoxLayout(FCustom);
  CustomLayout->setContentsMargins(0, 0, 0, 0);
  auto* FromLabel = new QLabel(EnglishText("Date From"), FCustom);
  FDateFrom = new QDateEdit(QDate::currentDate(), FCustom);
  FDateFrom->setObjectName(QStringLiteral("dtpDateFrom"));
  FDateFrom->setCalendarPopup(true);
  FromLabel->setBuddy(FDateFrom);
  auto* ToLabel = new QLabel(EnglishText("Date To"), FCustom);
  FDateTo = new QDateEdit(QDate::currentDate(), FCustom);
  FDateTo->setObjectName(QStringLiteral("dtpDateTo"));
  FDateTo->setCalendarPopup(true);
  ToLabel->setBuddy(FDateTo);
  FPeriodMessage = new QLabel(FCustom);
  FPeriodMessage->setObjectName(QStringLiteral("lbPeriodMessage"));
  FPeriodMessage->setStyleSheet(QStringLiteral("color: #c00000;"));
  FPeriodMessage->hide();
  CustomLayout->addWidget(FromLabel);
  CustomLayout->addWidget(FDateFrom);
  CustomLayout->addSpacing(12);
  CustomLayout->addWidget(ToLabel);
  CustomLayout->addWidget(FDateTo);
  CustomLayout->addSpacing(12);
  CustomLayout->addWidget(FPeriodMessage, 1);
  CustomLayout->addStretch();
  FCustom->hide();
  Layout->addWidget(FCustom);

  // Any tab change reloads; only the Custom tab shows the date pickers.
  connect(FTabs, &QTabBar::currentChanged, this, [this](int Index) {
    FCustom->setVisible(Index == TUsagePeriod::ptCustom);
    LoadApplications();
  });
  // Picker changes reload only on the Custom tab; on other tabs the pickers' dates are still sent
  // with the request but a change there does not ask again.
  const auto PickerChanged = [this] {
    if (FTabs->currentIndex() == TUsagePeriod::ptCustom) LoadApplications();
  };
  connect(FDateFrom, &QDateEdit::dateChanged, this, PickerChanged);
  connect(FDateTo, &QDateEdit::dateChanged, this, PickerChanged);

  // The two lists above the chart, each with a splitter handle.
  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->setObjectName(QStringLiteral("spUsageReport"));
  FSplitter->setChildrenCollapsible(false);
  // Several applications can be selected for Open File Location; the days' list takes one row,
  // which drives the chart.
  FNames = NewTree(FSplitter, QStringLiteral("stNames"), FUsageNamedList, 195);
  FNames->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FDates = NewTree(FSplitter, QStringLiteral("stDates"), FUsageDatedList, 120);
  FDates->setSelectionMode(QAbstractItemView::SingleSelection);
  FUsageChart = new TUsageChart(FSplitter);
  FUsageChart->setObjectName(QStringLiteral("UsageChart"));
  FUsageChart->setMinimumHeight(120);
  const TSettings& Colors = DisplaySettings();
  FUsageChart->SetColors(Colors.RecvColor, Colors.SendColor, Colors.BackColor, Colors.TextColor);
  // The chart scales by 1000 when rates are shown in bits, else by 1024.
  FUsageChart->SetMultiplier(Colors.RateValue == Common::rvBits ? 1000 : 1024);
  FUsageChart->hide();
  // Default heights of the two lists and the chart; showEvent may replace the first two from the
  // stored list height.
  FSplitter->setSizes({240, 160, 120});
  Layout->addWidget(FSplitter, 1);

  // The chart's menu: its two modes, the current one checked.
  auto* Modes = new QActionGroup(this);
  FStacked = new QAction(EnglishText("Stacked"), Modes);
  FAlongside = new QAction(EnglishText("Alongside"), Modes);
  for (QAction* Mode : {FStacked, FAlongside}) {
    Mode->setCheckable(true);
    FUsageChart->addAction(Mode);
  }
  (FUsageChart->Mode() == ucmAlongside ? FAlongside : FStacked)->setChecked(true);
  FUsageChart->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(FStacked, &QAction::triggered, this, [this] { FUsageChart->SetMode(ucmStacked); });
  connect(FAlongside, &QAction::triggered, this, [this] { FUsageChart->SetMode(ucmAlongside); });

  // The names' menu.
  FOpenFileLocation = new QAction(EnglishText("Open File Location"), this);
  FOpenFileLocation->setObjectName(QStringLiteral("acOpenFileLocation"));
  FNames->addAction(FOpenFileLocation);
  FNames->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(FOpenFileLocation, &QAction::triggered, this, [this] { OpenFileLocationExecute(); });

  // What the user drags goes to the bound settings at once.
  const auto Store = [this] {
    if (FSettings != nullptr) StoreSettings(*FSettings);
  };
  connect(FSplitter, &QSplitter::splitterMoved, this, Store);
  connect(FNames->header(), &QHeaderView::sectionResized, this, Store);
  connect(FDates->header(), &QHeaderView::sectionResized, this, Store);

  // A new current application starts the days' load; a selection change alone only refreshes the
  // actions.
  connect(FNames->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ApplicationSelected(); });
  connect(FNames->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });
  connect(FDates->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { DaySelected(); });
}

// The window works on its own device built from the given one's address, password, names and
// state, so its commands and Updated signals are separate from the caller's; RowId is the
// application to select once the list arrives.
void TfmUsageReport::SetObjectSelected(const TNodeDevice& Device, std::uint64_t RowId) {
  FCaption = Device.ToString();
  setWindowTitle(FCaption);
  FNodeDevice = std::make_unique<TNodeDevice>(Device.HostAddress(), Device.Password());
  FNodeDevice->SetNodeName(Device.NodeName());
  FNodeDevice->SetDisplayName(Device.DisplayName());
  FNodeDevice->SetState(Device.State());
  connect(FNodeDevice.get(), &TNodeDevice::Updated, this, [this] { NodeDeviceUpdated(); });
  FRowId = RowId;
  UpdateActions();
}

// FSettings is null while the widths are applied, so the sectionResized signals that
// setColumnWidth raises do not write half-applied widths back; a stored width of 0 or less keeps
// the default.
void TfmUsageReport::BindSettings(TUsageSection* Section) {
  FSettings = nullptr;
  if (Section == nullptr) return;
  // The list height is applied once the window is laid out (showEvent).
  FStoredSplitter = Section->FormSplitter;
  for (int Column = 0; Column < 4; ++Column) {
    const auto I = static_cast<std::size_t>(Column);
    if (Section->NamedWidth[I] > 0) FNames->setColumnWidth(Column, Section->NamedWidth[I]);
    if (Section->DatedWidth[I] > 0) FDates->setColumnWidth(Column, Section->DatedWidth[I]);
  }
  FSettings = Section;
}

void TfmUsageReport::StoreSettings(TUsageSection& Section) const {
  // Before the window is laid out the list has no height of its own yet.
  if (FNames->isVisible()) Section.FormSplitter = FNames->height();
  for (int Column = 0; Column < 4; ++Column) {
    Section.NamedWidth[static_cast<std::size_t>(Column)] = FNames->columnWidth(Column);
    Section.DatedWidth[static_cast<std::size_t>(Column)] = FDates->columnWidth(Column);
  }
}

// A ready device only needs the lists repainted; any other state warns once and closes the window,
// FClosing keeping later updates from warning again.
void TfmUsageReport::NodeDeviceUpdated() {
  if (FNodeDevice && FNodeDevice->State() == TDeviceState::dsReady) {
    FNames->viewport()->update();
    FDates->viewport()->update();
    return;
  }
  if (FClosing) return;
  FClosing = true;
  // Not from inside the device's failure step: a message box runs an event loop.
  const QString Text = FNodeDevice ? FNodeDevice->ToString() : FCaption;
  // Text is taken now, before the deferred call runs.
  QTimer::singleShot(0, this, [this, Text] {
    FPrompts.Warning(Text);
    close();
  });
}

// Fields in declaration order: the tab index as the type, then the From and To pickers.
TUsagePeriod TfmUsageReport::Period() const {
  return {FTabs->currentIndex(), FDateFrom->date(), FDateTo->date()};
}

void TfmUsageReport::SetPeriodType(int Type) { FTabs->setCurrentIndex(Type); }

// The blockers keep each setDate from reloading with only one date changed; a single reload
// follows if the Custom tab is current.
void TfmUsageReport::SetCustomDates(const QDate& From, const QDate& To) {
  {
    const QSignalBlocker BlockFrom(FDateFrom);
    const QSignalBlocker BlockTo(FDateTo);
    FDateFrom->setDate(From);
    FDateTo->setDate(To);
  }
  if (FTabs->currentIndex() == TUsagePeriod::ptCustom) LoadApplications();
}

// The focused application's row id is remembered so the reload can reselect it; raising all three
// counters voids any pending reply, and a period problem (e.g. To before From) shows its message
// and stops before asking; a device that is not ready goes through NodeDeviceUpdated, which warns
// and closes.
void TfmUsageReport::LoadApplications() {
  if (const TUsageNamedItem* Focused = FocusedApplication(); Focused != nullptr && Focused->FRowId != 0)
    FRowId = Focused->FRowId;
  ++FNamesRequest;
  ++FDatesRequest;
  ++FHoursRequest;
  FUsageNamedList->Clear();
  FUsageDatedList->Clear();
  FUsageChart->Clear();
  UpdateActions();
  const TUsagePeriod Request = Period();
  const QString Problem = Request.Problem();
  FPeriodMessage->setText(Problem);
  FPeriodMessage->setVisible(!Problem.isEmpty());
  if (!Problem.isEmpty() || !FNodeDevice) return;
  if (FNodeDevice->State() != TDeviceState::dsReady) {
    NodeDeviceUpdated();
    return;
  }
  const int Sequence = FNamesRequest;
  // The parameter names and the values at the end line up: type, df, dt.
  FNodeDevice->PostCommand(
      TXMLCommand::XmlGetProcessUsage, {"type", "df", "dt"}, {},
      [this, Sequence](TNodeDevice&, Common::TCommandReader& Reader, const TCommandContext&) {
        // A newer LoadApplications has raised the counter, so this reply is stale.
        if (Sequence != FNamesRequest) return;
        Reader.GoRoot();
        FUsageNamedList->SetItems(ReadNamedItems(Reader, TNodeProcess::ViewAsName()));
        ++FNamesLoads;
        int Select = -1;
        // Row 0 of the current order is the default choice; the row whose id equals FRowId
        // overrides it. E.g. FRowId 17 found at row 3 selects row 3; if 17 is absent row 0 is
        // selected.
        for (int Row = 0; Row < FUsageNamedList->rowCount(); ++Row) {
          const auto* Item = static_cast<const TUsageNamedItem*>(FUsageNamedList->Item(Row));
          if (Select < 0 && Row == 0) Select = 0;
          if (FRowId != 0 && Item->FRowId == FRowId) {
            Select = Row;
            break;
          }
        }
        if (Select >= 0) {
          const QModelIndex Index = FUsageNamedList->index(Select, 0);
          // The list was just reset, so this changes the current row and ApplicationSelected loads
          // that application's days.
          FNames->selectionModel()->setCurrentIndex(
              Index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
          FNames->scrollTo(Index);
        } else {
          FUsageDatedList->Clear();
          FUsageChart->Clear();
        }
        FNames->setFocus();
        UpdateActions();
        emit NamesLoaded();
      },
      {Request.Type, Common::TXMLDate{DateToDateTime(Request.From)}, Common::TXMLDate{DateToDateTime(Request.To)}});
}

// Null when the list has no current row.
const TUsageNamedItem* TfmUsageReport::FocusedApplication() const {
  return static_cast<const TUsageNamedItem*>(FUsageNamedList->Item(FNames->currentIndex().row()));
}

const TUsageDatedItem* TfmUsageReport::FocusedDay() const {
  return static_cast<const TUsageDatedItem*>(FUsageDatedList->Item(FDates->currentIndex().row()));
}

// The days and hours of the previous application are voided first; a row id of 0 does not
// overwrite the remembered FRowId, but the request still sends the focused item's own row id.
void TfmUsageReport::ApplicationSelected() {
  ++FDatesRequest;
  ++FHoursRequest;
  FUsageDatedList->Clear();
  FUsageChart->Clear();
  UpdateActions();
  const TUsageNamedItem* Item = FocusedApplication();
  if (Item == nullptr || !FNodeDevice) return;
  if (Item->FRowId != 0) FRowId = Item->FRowId;
  const TUsagePeriod Request = Period();
  const int Sequence = FDatesRequest;
  FNodeDevice->PostCommand(
      TXMLCommand::XmlGetUsageByDate, {"type", "df", "dt", "row"}, {},
      [this, Sequence](TNodeDevice&, Common::TCommandReader& Reader, const TCommandContext&) {
        if (Sequence != FDatesRequest) return;
        Reader.GoRoot();
        FUsageDatedList->SetItems(ReadDatedItems(Reader));
        ++FDatesLoads;
        // Making the first day current runs DaySelected.
        if (FUsageDatedList->rowCount() > 0)
          FDates->selectionModel()->setCurrentIndex(FUsageDatedList->index(0, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        UpdateActions();
        emit DatesLoaded();
      },
      {Request.Type, Common::TXMLDate{DateToDateTime(Request.From)}, Common::TXMLDate{DateToDateTime(Request.To)},
       Item->FRowId});
}

// Hours are fetched only while the chart is shown; SetHoursVisible fetches them when it is shown
// later.
void TfmUsageReport::DaySelected() {
  ++FHoursRequest;
  FUsageChart->Clear();
  if (FUsageChart->isVisibleTo(this)) LoadHours();
}

// Both a current application and a current day are needed; the counter is raised again here so
// this request is the only one whose reply is accepted.
void TfmUsageReport::LoadHours() {
  const TUsageNamedItem* Application = FocusedApplication();
  const TUsageDatedItem* Day = FocusedDay();
  if (Application == nullptr || Day == nullptr || !FNodeDevice) return;
  const int Sequence = ++FHoursRequest;
  FUsageChart->Clear();
  FNodeDevice->PostCommand(
      TXMLCommand::XmlGetUsageByHour, {"date", "row"}, {},
      [this, Sequence](TNodeDevice&, Common::TCommandReader& Reader, const TCommandContext&) {
        if (Sequence != FHoursRequest) return;
        Reader.GoRoot();
        const std::vector<TUsageHourItem> Hours = ReadHourItems(Reader);
        FUsageChart->Clear();
        for (const TUsageHourItem& Hour : Hours)
          FUsageChart->AddPoint(QLocale().toString(QTime(Hour.Hour, 0), QLocale::ShortFormat), Hour.SendBytes,
                                Hour.RecvBytes);
        FUsageChart->Changed();
        ++FHoursLoads;
        emit HoursLoaded();
      },
      {Common::TXMLDate{DateToDateTime(Day->FDate)}, Application->FRowId});
}

// When the action's state differs, setting it raises toggled, which calls back here with matching
// state and does the work once.
void TfmUsageReport::SetHoursVisible(bool Visible) {
  if (FHours->isChecked() != Visible) {
    FHours->setChecked(Visible); // comes back here through toggled
    return;
  }
  FUsageChart->setVisible(Visible);
  if (!Visible) return;
  // Selecting day 0 when it is not already current runs DaySelected, which loads the hours; when
  // it is current no signal fires, so the hours are loaded directly (nothing happens with no
  // days).
  if (FDates->currentIndex().row() != 0 && FUsageDatedList->rowCount() > 0)
    FDates->selectionModel()->setCurrentIndex(FUsageDatedList->index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else
    LoadHours();
}

// Open File Location needs at least one selected row other than the total row and a local device;
// Reset needs a ready device.
void TfmUsageReport::UpdateActions() {
  FReportByApplication->setEnabled(FUsageNamedList->rowCount() > 0);
  FReportByDate->setEnabled(FUsageDatedList->rowCount() > 0);
  bool AnyApplication = false;
  for (const QModelIndex& Index : FNames->selectionModel()->selectedRows()) {
    const TUsageBaseItem* Item = FUsageNamedList->Item(Index.row());
    if (Item != nullptr && !Item->IsTotal()) AnyApplication = true;
  }
  FOpenFileLocation->setEnabled(AnyApplication && FNodeDevice && FNodeDevice->IsLocal());
  FReset->setEnabled(FNodeDevice && FNodeDevice->State() == TDeviceState::dsReady);
}

// The report follows the list's current order; CSV gets raw byte counts. Any failure in building
// or writing is shown as a warning and gives false.
bool TfmUsageReport::SaveReport(bool ByApplication, const QString& Path, int FilterIndex) {
  const TUsageListModel& List = ByApplication ? *FUsageNamedList : *FUsageDatedList;
  const Cross::TReportFormat Format = ReportFormatOf(FilterIndex);
  try {
    SaveUsageReport(Path, Format,
                    BuildUsageReport(FCaption, List.Headings(), List.Items(), Format == Cross::TReportFormat::Csv));
  } catch (const std::exception& Error) {
    FPrompts.Warning(QString::fromStdString(Error.what()));
    return false;
  }
  return true;
}

// FilterIndex starts at 1 so a file asker that leaves it unchanged saves HTML.
void TfmUsageReport::SaveReportExecute(bool ByApplication) {
  if ((ByApplication ? FUsageNamedList : FUsageDatedList)->rowCount() == 0) return;
  int FilterIndex = 1;
  const QString Path = FAskSaveFile(this, FilterIndex);
  if (Path.isEmpty()) return;
  SaveReport(ByApplication, Path, FilterIndex);
}

// Only a ready device is asked, and only after the user confirms; the reply's content is ignored.
void TfmUsageReport::ResetExecute() {
  if (!FNodeDevice || FNodeDevice->State() != TDeviceState::dsReady) return;
  if (!FPrompts.Confirm(Translate(QStringLiteral(
          "This will delete all past network usage records. Are you sure you want to do this?"))))
    return;
  FNodeDevice->PostCommand(TXMLCommand::XmlResetUsage, {}, {},
                           [this](TNodeDevice&, Common::TCommandReader&, const TCommandContext&) {
                             ++FResetsDone;
                             // Loaded from the event loop, not from inside this reply.
                             QTimer::singleShot(0, this, [this] { LoadApplications(); });
                           });
}

// The enabled state is recomputed first because the selection or the device may have changed since
// the last update; the first failure shows one warning and stops the rest.
void TfmUsageReport::OpenFileLocationExecute() {
  UpdateActions();
  if (!FOpenFileLocation->isEnabled()) return;
  for (const QModelIndex& Index : FNames->selectionModel()->selectedRows()) {
    const TUsageBaseItem* Item = FUsageNamedList->Item(Index.row());
    if (Item == nullptr || Item->IsTotal()) continue;
    try {
      ShowFileLocation(static_cast<const TUsageNamedItem*>(Item)->FFileName);
    } catch (const std::exception& Error) {
      FPrompts.Warning(QString::fromStdString(Error.what()));
      return;
    }
  }
}

// On the first show only, the layout is activated so the splitter has real sizes, and the stored
// list height is clamped to leave each list at least 40 pixels: lists totalling 400 with 380
// stored give 360 and 40; lists of 30 give 30 and 0.
void TfmUsageReport::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (FShownOnce) return;
  FShownOnce = true;
  if (FStoredSplitter > 0) {
    layout()->activate();
    const QList<int> Sizes = FSplitter->sizes();
    const int Lists = Sizes.value(0) + Sizes.value(1);
    const int Names = std::clamp(FStoredSplitter, std::min(40, Lists), std::max(Lists - 40, std::min(40, Lists)));
    FSplitter->setSizes({Names, Lists - Names, Sizes.value(2)});
  }
  LoadApplications();
}

// FClosing stops NodeDeviceUpdated from scheduling a warning; settings are stored and the close
// callback runs before the base handler.
void TfmUsageReport::closeEvent(QCloseEvent* Event) {
  FClosing = true;
  if (FSettings != nullptr) StoreSettings(*FSettings);
  if (FOnFormClose) FOnFormClose();
  QWidget::closeEvent(Event);
}

} // namespace GUI
