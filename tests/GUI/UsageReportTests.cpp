// The usage report window: its records, sort order, bars and periods as plain logic, and
// the window itself against a real QLCore (simulated packet backend) whose usage table the
// test fills: the lists and totals of each period, sorting, the days and hours of an
// application, saving the three report types, Reset, and the bad inputs (a reversed custom
// period, a save place that cannot be written, a device that does not answer).

#include "Common/IPUtil.h"
#include "GUI/Charts/UsageChart.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/TreeData.h"
#include "GUI/Preferences/ConsoleSettings.h"
#include "GUI/Types/UITypes.h"
#include "GUI/UsageReport/UsageItems.h"
#include "GUI/UsageReport/UsageListModel.h"
#include "GUI/UsageReport/UsageReport.h"
#include "GuiTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QTreeView>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

using namespace std::chrono_literals;
using namespace GUI;
using TestSupport::TChildProcess;

namespace {

namespace fs = std::filesystem;

// Builds an application row with no description, so its shown text comes from the file path; Total
// marks the summary row that sorting keeps at an end.
std::unique_ptr<TUsageNamedItem> Named(const char* Name, std::uint64_t Recv, std::uint64_t Send, bool Total = false) {
  auto Item = std::make_unique<TUsageNamedItem>();
  Item->FFileName = QString::fromUtf8(Name);
  Item->FRecvBytes = Recv;
  Item->FSendBytes = Send;
  Item->FIsTotal = Total;
  return Item;
}

// Collects each item's shown text in the list's current order, so a sort can be compared with an
// expected sequence of names.
QStringList Texts(const TUsageItems& Items) {
  QStringList Result;
  for (const auto& Item : Items) Result.append(Item->GetText());
  return Result;
}

// The total row is always the one at an end: last when ascending and first when descending,
// whatever the column. The other rows follow the column's value, e.g. by Total ascending: beta
// 150, zeta 210, Alpha 300.
TEST(UsageItems, TheTotalRowSortsLastAscendingAndFirstDescending) {
  GuiTest::App();
  TUsageItems Items;
  Items.push_back(Named("", 600, 60, true));
  Items.push_back(Named("/usr/bin/beta", 100, 50));
  Items.push_back(Named("/opt/Alpha", 300, 0));
  Items.push_back(Named("/bin/zeta", 200, 10));
  struct TCase {
    int Column;
    bool Ascending;
    QStringList Expected;
  };
  const TCase Cases[] = {
      {ucName, true, {"Alpha", "beta", "zeta", "Total"}},
      {ucName, false, {"Total", "zeta", "beta", "Alpha"}},
      {ucDownloaded, true, {"beta", "zeta", "Alpha", "Total"}},
      {ucUploaded, false, {"Total", "beta", "zeta", "Alpha"}},
      {ucTotal, true, {"beta", "zeta", "Alpha", "Total"}},
  };
  // SortItems reorders Items in place, so each case starts from the previous case's order; every
  // expected order has distinct values, so that starting order does not matter.
  for (const TCase& Case : Cases) {
    SortItems(Items, Case.Column, Case.Ascending);
    EXPECT_EQ(Texts(Items), Case.Expected) << "column " << Case.Column << " ascending " << Case.Ascending;
  }
}

TEST(UsageItems, NamesByDescriptionOrFileAndDaysByCalendar) {
  GuiTest::App();
  TUsageNamedItem Item;
  // With no description the text is the last part of the path, Cyrillic included.
  Item.FFileName = QStringLiteral("/opt/тест/Программа");
  EXPECT_EQ(Item.GetText(), QStringLiteral("Программа"));
  // A description wins only while FViewAsName is set; clearing it goes back to the file's name.
  Item.FDescription = QStringLiteral("Program X");
  EXPECT_EQ(Item.GetText(), QStringLiteral("Program X"));
  Item.FViewAsName = false;
  EXPECT_EQ(Item.GetText(), QStringLiteral("Программа"));

  // Sorted by text, "9/30/24" would follow "12/1/24".
  TUsageItems Days;
  // The three dates are added out of calendar order, with the September day in the middle.
  for (const QDate& Day : {QDate(2024, 12, 1), QDate(2024, 9, 30), QDate(2025, 1, 2)}) {
    auto Dated = std::make_unique<TUsageDatedItem>();
    Dated->FDate = Day;
    Days.push_back(std::move(Dated));
  }
  // Under the name column, dated items sort by FDate itself, giving 9/30/24, 12/1/24, 1/2/25.
  SortItems(Days, ucName, true);
  EXPECT_EQ(static_cast<TUsageDatedItem&>(*Days[0]).FDate, QDate(2024, 9, 30));
  EXPECT_EQ(static_cast<TUsageDatedItem&>(*Days[2]).FDate, QDate(2025, 1, 2));

  // Dates convert to a day count that is 0 on 30 December 1899; converting back drops the fraction
  // of the day, so 45415.75 is still 3 May 2024.
  EXPECT_EQ(DateToDateTime(QDate(1899, 12, 30)), 0);
  EXPECT_EQ(DateToDateTime(QDate(2024, 5, 3)), 45415);
  EXPECT_EQ(DateTimeToDate(45415.75), QDate(2024, 5, 3));
}

TEST(UsageItems, BarsAreCutToTheShareOfTheTotal) {
  struct TCase {
    std::uint64_t Value, Total;
    QRect Expected;
  };
  const QRect Cell(10, 20, 102, 18); // inner: 100 × 16 at (11, 21)
  // The bar keeps the inner height and starts at its left edge; its width is 100 × Value / Total,
  // rounded, so 1 of 1000 gives 0.1, which rounds to no bar.
  const TCase Cases[] = {
      {0, 500, {}},                    // nothing for a zero value
      {500, 0, {}},                    // nor without a total
      {500, 500, {11, 21, 100, 16}},   // the whole inner cell
      {1, 3, {11, 21, 33, 16}},        // Round(33.3)
      {2, 3, {11, 21, 67, 16}},        // Round(66.7)
      {1, 1000, {}},                   // rounds to a zero width
      {~0ULL, ~0ULL, {11, 21, 100, 16}}, // no overflow at the top of the range
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(BarRect(Cell, Case.Value, Case.Total), Case.Expected) << Case.Value << "/" << Case.Total;
  // A 2 × 2 cell has no inner area left after the one-pixel border, so even a full share gives an
  // empty rect.
  EXPECT_TRUE(BarRect(QRect(0, 0, 2, 2), 5, 5).isEmpty());
  // With false the colour is lightened and with true darkened; the exact values pin the mix for
  // this orange.
  EXPECT_EQ(BarColor(QColor(255, 165, 0), false), QColor(255, 232, 191));
  EXPECT_EQ(BarColor(QColor(255, 165, 0), true), QColor(64, 42, 0));
}

TEST(UsageItems, ACustomPeriodMustNotEndBeforeItStarts) {
  GuiTest::App();
  // To lies before From in a custom period, which Problem reports as a non-empty message.
  TUsagePeriod Period{TUsagePeriod::ptCustom, QDate(2024, 5, 31), QDate(2024, 5, 1)};
  EXPECT_FALSE(Period.Problem().isEmpty());
  // The message names the end date in the default locale's short format.
  EXPECT_TRUE(Period.Problem().contains(QLocale().toString(QDate(2024, 5, 1), QLocale::ShortFormat)))
      << Period.Problem().toStdString();
  Period.To = Period.From;
  EXPECT_TRUE(Period.Problem().isEmpty());
  // The other tabs ignore the pickers.
  EXPECT_TRUE((TUsagePeriod{TUsagePeriod::ptThisMonth, QDate(2024, 5, 31), QDate(2024, 5, 1)}).Problem().isEmpty());
  // A type outside the known ones also has a problem, even without dates.
  EXPECT_FALSE((TUsagePeriod{7, {}, {}}).Problem().isEmpty());
}

// A row of the usage table: the day, the hour, the application's row, the byte counts.
struct TUsageRow {
  QDate Day;
  int Hour;
  // Row refers to one of the PROCESS ids that SetUp inserts: 900, 901 or 902.
  std::uint64_t Row;
  std::uint64_t Recv, Send;
};

class UsageReportWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    GuiTest::App();
    // The US English locale fixes the formats that the tests compare against: 5/1/24 for dates and
    // 10:00 AM for hours.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Applications by their descriptions, as the main window's default view shows them.
    TNodeProcess::SetViewAsName(true);
    FPort = TestSupport::FreePort();
    const fs::path Dir = FDir.Path();
    TestSupport::WriteFile(Dir / "QLService.conf", "[Parameters]\nLocalOnly=1\n");
    // The engine keeps its database in the temporary data directory and runs the simulated packet
    // backend, so no real traffic adds to the counts.
    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH, std::vector<std::string>{"--data-dir", (Dir / "data").string(), "--config",
                                              (Dir / "QLService.conf").string(), "--port", std::to_string(FPort),
                                              "--backend", "sim"});
    // Waiting for the started line means the engine is up before its database is written and the
    // device connects; on timeout the engine's stderr is shown.
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 20s)) << FCore->Stderr();

    const QDate Today = QDate::currentDate();
    // The 15th of the previous month: the first of this month, one month back, plus 14 days; only
    // the last-month period takes it in.
    const QDate LastMonth = QDate(Today.year(), Today.month(), 1).addMonths(-1).addDays(14);
    // Each period catches a different set of rows: today's three hours, the last-month row, a row
    // 400 days back that only all time includes, and two days of May 2024 for the custom period.
    FRows = {
        {Today, 10, 900, 1000, 100},         {Today, 11, 901, 5000000, 0},
        {Today, 12, 902, 10, 0},             {LastMonth, 9, 900, 7000, 700},
        {Today.addDays(-400), 3, 901, 1, 2}, {QDate(2024, 5, 3), 10, 900, 300, 30},
        {QDate(2024, 5, 3), 14, 900, 200, 20}, {QDate(2024, 5, 4), 0, 902, 4, 5},
    };
    // Application 901 has an empty description, so its shown name is the Cyrillic file name; 902's
    // description has quotes, a comma and angle brackets for the saved reports to escape.
    std::string Sql = "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (900, '/opt/test/app', 'Test App');"
                      "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (901, '/opt/тест/Программа', '');"
                      "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (902, '/usr/bin/tool', 'Tool \"X\", <beta>');";
    // Each row becomes one USAGE insert in column order: ISO day, hour, application id, received
    // bytes, sent bytes.
    for (const TUsageRow& R : FRows)
      Sql += "INSERT INTO USAGE VALUES ('" + R.Day.toString(Qt::ISODate).toStdString() + "', " +
             std::to_string(R.Hour) + ", " + std::to_string(R.Row) + ", " + std::to_string(R.Recv) + ", " +
             std::to_string(R.Send) + ");";
    sqlite3* Db = nullptr;
    // The database is opened directly in the engine's data directory while the engine is running.
    ASSERT_EQ(sqlite3_open((Dir / "data" / "Quillon.DB").c_str(), &Db), SQLITE_OK);
    // Waits up to 10 seconds while the engine holds a lock, instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(Db, 10000);
    char* Error = nullptr;
    const int Rc = sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error);
    // The message is copied before sqlite3_free releases it, and the database is closed before the
    // assert, so an early return from SetUp does not leave it open.
    const std::string Message = Error != nullptr ? Error : "";
    sqlite3_free(Error);
    sqlite3_close(Db);
    ASSERT_EQ(Rc, SQLITE_OK) << Message;

    // The device points at the engine's loopback port, carries this computer's name and starts out
    // in the ready state.
    FSource = std::make_unique<TNodeDevice>(QStringLiteral("127.0.0.1:%1").arg(FPort), QString());
    FSource->SetNodeName(QString::fromStdString(Common::GetComputerName()));
    FSource->SetState(TDeviceState::dsReady);
  }

  void TearDown() override {
    // FWindow is a QPointer, so a window that has already deleted itself, as one for a device that
    // does not answer does, leaves it null and is not deleted twice.
    if (FWindow) delete FWindow.data();
    if (FCore) {
      // SIGTERM asks the engine to stop, and WaitFor gives it up to ten seconds.
      FCore->Signal(SIGTERM);
      FCore->WaitFor(10s);
    }
  }

  // A shown window; its first list loaded.
  TfmUsageReport& Open(std::uint64_t RowId = 0) {
    // RowId names the application to select once its list arrives, as Open(900) does.
    FWindow = new TfmUsageReport(FPrompts);
    FWindow->SetObjectSelected(*FSource, RowId);
    FWindow->resize(700, 520);
    FWindow->show();
    // NamesLoads counts finished application lists; on timeout the recorded warnings show why none
    // came.
    EXPECT_TRUE(GuiTest::WaitUntil([&] { return FWindow->NamesLoads() > 0; })) << FPrompts.Warnings.join('|').toStdString();
    return *FWindow;
  }
  // Runs Change and waits for the applications' reply it causes.
  void Reload(const std::function<void()>& Change) {
    // The count is taken before Change, so only a reply that Change causes can end the wait.
    const int Before = FWindow->NamesLoads();
    Change();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return FWindow->NamesLoads() > Before; }));
  }

  // Sums of the rows in [From, To] per application; 0 is the total.
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> Sums(const QDate& From, const QDate& To) const {
    // For May 2024, for example, 900 gets 300 + 200 received and 50 sent, 902 gets 4 and 5, and
    // key 0 gets 504 and 55.
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> Result;
    for (const TUsageRow& R : FRows) {
      // Both ends of the period are included.
      if (R.Day < From || R.Day > To) continue;
      for (std::uint64_t Key : {R.Row, std::uint64_t{0}}) {
        Result[Key].first += R.Recv;
        Result[Key].second += R.Send;
      }
    }
    return Result;
  }
  static std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> Shown(const TUsageListModel& List) {
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> Result;
    // The total row is filed under 0 so the map can be compared with Sums; a row id seen twice
    // fails the test.
    for (const auto& Item : List.Items()) {
      const auto& Named = static_cast<const TUsageNamedItem&>(*Item);
      EXPECT_EQ(Result.count(Named.FRowId), 0u) << "row " << Named.FRowId << " twice";
      Result[Named.FIsTotal ? 0 : Named.FRowId] = {Named.FRecvBytes, Named.FSendBytes};
    }
    return Result;
  }

  static std::string ReadWhole(const fs::path& Path) {
    std::ifstream File(Path, std::ios::binary);
    // Read in binary, so the CRLF line ends and the byte order mark stay as written.
    return std::string(std::istreambuf_iterator<char>(File), {});
  }

  // The temporary folder holds the engine's config, its data directory and the saved reports.
  TestSupport::TTempDir FDir;
  std::unique_ptr<TChildProcess> FCore;
  std::uint16_t FPort = 0;
  std::vector<TUsageRow> FRows;
  std::unique_ptr<TNodeDevice> FSource;
  GuiTest::TRecordingPrompts FPrompts;
  QPointer<TfmUsageReport> FWindow;
};

TEST_F(UsageReportWindowTest, EachPeriodListsItsApplicationsWithTheirTotal) {
  TfmUsageReport& Window = Open();
  const QDate Today = QDate::currentDate();
  const QDate MonthStart(Today.year(), Today.month(), 1);
  struct TCase {
    int Type;
    QDate From, To;
  };
  // Each period's expected range: this month to its last day, last month in full, this year to 31
  // December, all time from 1900 to today, and May 2024.
  const TCase Cases[] = {
      {TUsagePeriod::ptThisMonth, MonthStart, MonthStart.addMonths(1).addDays(-1)},
      {TUsagePeriod::ptLastMonth, MonthStart.addMonths(-1), MonthStart.addDays(-1)},
      {TUsagePeriod::ptThisYear, QDate(Today.year(), 1, 1), QDate(Today.year(), 12, 31)},
      {TUsagePeriod::ptAllTime, QDate(1900, 1, 1), Today},
      {TUsagePeriod::ptCustom, QDate(2024, 5, 1), QDate(2024, 5, 31)},
  };
  for (const TCase& Case : Cases) {
    // A custom period needs two reloads: switching the tab loads once, and the new dates load
    // again.
    if (Case.Type == TUsagePeriod::ptCustom) {
      Reload([&] { Window.SetPeriodType(Case.Type); });
      Reload([&] { Window.SetCustomDates(Case.From, Case.To); });
    } else if (Case.Type != Window.Period().Type) {
      Reload([&] { Window.SetPeriodType(Case.Type); });
    }
    // The list must hold exactly the applications with usage in the period, each with its summed
    // counts.
    EXPECT_EQ(Shown(Window.NamedList()), Sums(Case.From, Case.To)) << "period " << Case.Type;
    ASSERT_GT(Window.NamedList().rowCount(), 0);
    // In the window's first order the total row heads the list, and its text is Total.
    EXPECT_TRUE(Window.NamedList().Item(0)->IsTotal());
    EXPECT_EQ(Window.NamedList().data(Window.NamedList().index(0, 0)).toString(), QStringLiteral("Total"));
  }
  // A period without usage: no total row either, and no days.
  Reload([&] { Window.SetCustomDates(QDate(2001, 1, 1), QDate(2001, 1, 31)); });
  EXPECT_EQ(Window.NamedList().rowCount(), 0);
  EXPECT_EQ(Window.DatedList().rowCount(), 0);
  // With nothing listed, saving by application is disabled.
  EXPECT_FALSE(Window.ReportByApplicationAction()->isEnabled());
}

TEST_F(UsageReportWindowTest, DaysAndHoursOfTheSelectedApplication) {
  // Opening for application 900 remembers it, so it is selected once May 2024 is listed.
  TfmUsageReport& Window = Open(900);
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptCustom); });
  Reload([&] { Window.SetCustomDates(QDate(2024, 5, 1), QDate(2024, 5, 31)); });
  // The remembered application is selected, and its days come.
  const auto* Current = static_cast<const TUsageNamedItem*>(
      Window.NamedList().Item(Window.NamesTree()->currentIndex().row()));
  ASSERT_NE(Current, nullptr);
  EXPECT_EQ(Current->FRowId, 900u);
  // The days come on their own reply; 900 has only 3 May 2024, with 300 + 200 received and 30 + 20
  // sent.
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return Window.DatedList().rowCount() == 1; }));
  const auto& Day = static_cast<const TUsageDatedItem&>(*Window.DatedList().Item(0));
  EXPECT_EQ(Day.FDate, QDate(2024, 5, 3));
  EXPECT_EQ(Day.FRecvBytes, 500u);
  EXPECT_EQ(Day.FSendBytes, 50u);

  // "Hours" shows the chart with the day's hours.
  EXPECT_FALSE(Window.Chart()->isVisible());
  // HoursLoads counts loads of the hours, which showing the chart starts.
  const int HoursBefore = Window.HoursLoads();
  Window.SetHoursVisible(true);
  EXPECT_TRUE(Window.Chart()->isVisible());
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return Window.HoursLoads() > HoursBefore; }));
  const TUsageChartSeries& Hours = Window.Chart()->Chart().Series();
  // The day's two rows, at hours 10 and 14, become two points captioned in the US 12-hour format.
  ASSERT_EQ(Hours.Count(), 2);
  EXPECT_EQ(Hours[0].Caption, QStringLiteral("10:00 AM"));
  EXPECT_EQ(Hours[0].RecvBytes, 300u);
  EXPECT_EQ(Hours[1].SendBytes, 20u);
  // The chart's menu: "Stacked" checked at first, "Alongside" switches the mode.
  const QList<QAction*> Modes = Window.Chart()->actions();
  ASSERT_EQ(Modes.size(), 2);
  // Modes[0] is Stacked and Modes[1] Alongside; the check moves from one to the other, so they act
  // as a group.
  EXPECT_TRUE(Modes[0]->isChecked());
  Modes[1]->trigger();
  EXPECT_EQ(Window.Chart()->Mode(), ucmAlongside);
  EXPECT_FALSE(Modes[0]->isChecked());
  Window.SetHoursVisible(false);
  EXPECT_FALSE(Window.Chart()->isVisible());
  // Showing the chart again brings the hours back, so the wait is on the series count rather than
  // on a load counter.
  Window.SetHoursVisible(true);
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return Window.Chart()->Chart().Series().Count() == 2; }));

  // The total row's days sum every application.
  const int DatesBefore = Window.DatesLoads();
  // Selecting the total row loads the days of every application: 3 and 4 May 2024.
  Window.NamesTree()->setCurrentIndex(Window.NamedList().index(0, 0));
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return Window.DatesLoads() > DatesBefore; }));
  ASSERT_EQ(Window.DatedList().rowCount(), 2);

  // Another period keeps application 900 selected where it is listed.
  Window.NamesTree()->setCurrentIndex(Window.NamedList().index(1, 0));
  // The row id of row 1, not its position, is what must stay current after the period changes.
  const std::uint64_t Selected =
      static_cast<const TUsageNamedItem*>(Window.NamedList().Item(1))->FRowId;
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptAllTime); });
  Current = static_cast<const TUsageNamedItem*>(Window.NamedList().Item(Window.NamesTree()->currentIndex().row()));
  ASSERT_NE(Current, nullptr);
  EXPECT_EQ(Current->FRowId, Selected);
}

TEST_F(UsageReportWindowTest, HeaderClicksSortWithTheTotalRowAtTheEnd) {
  TfmUsageReport& Window = Open();
  // All time lists the three applications plus the total row: four rows.
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptAllTime); });
  QTreeView& Names = *Window.NamesTree();
  Names.sortByColumn(ucName, Qt::AscendingOrder);
  const auto TextAt = [&](int Row) { return Window.NamedList().data(Window.NamedList().index(Row, 0)).toString(); };
  const int Last = Window.NamedList().rowCount() - 1;
  ASSERT_EQ(Last, 3);
  // Ascending by name: two descriptions, then the Cyrillic file name, and the total last.
  EXPECT_EQ(TextAt(0), QStringLiteral("Test App"));
  EXPECT_EQ(TextAt(1), QStringLiteral("Tool \"X\", <beta>"));
  EXPECT_EQ(TextAt(2), QStringLiteral("Программа"));
  EXPECT_EQ(TextAt(Last), QStringLiteral("Total"));
  Names.sortByColumn(ucName, Qt::DescendingOrder);
  EXPECT_EQ(TextAt(0), QStringLiteral("Total"));
  // All-time downloads are 14 for the tool, 8,500 for Test App and 5,000,001 for the
  // Cyrillic-named application.
  Names.sortByColumn(ucDownloaded, Qt::AscendingOrder);
  EXPECT_EQ(TextAt(0), QStringLiteral("Tool \"X\", <beta>")); // 14 bytes
  EXPECT_EQ(TextAt(2), QStringLiteral("Программа"));
  // The order holds when the list comes again.
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptThisYear); });
  EXPECT_EQ(TextAt(Window.NamedList().rowCount() - 1), QStringLiteral("Total"));
  // Bars: a share of the total row's download; none for the total row itself.
  const QModelIndex Cell = Window.NamedList().index(0, ucDownloaded);
  // Each download cell carries the column's total as BarTotalRole; the total row has no bar value,
  // so it draws no bar.
  EXPECT_GT(Cell.data(TUsageListModel::BarTotalRole).toULongLong(), 0u);
  EXPECT_FALSE(Window.NamedList().index(Window.NamedList().rowCount() - 1, ucDownloaded)
                   .data(TUsageListModel::BarValueRole)
                   .isValid());
  // A zero count is an empty cell.
  Names.sortByColumn(ucUploaded, Qt::AscendingOrder);
  EXPECT_EQ(Window.NamedList().data(Window.NamedList().index(0, ucUploaded)).toString(), QString());
}

TEST_F(UsageReportWindowTest, DownloadAndUploadCellsDrawTheirShareAsABar) {
  TfmUsageReport& Window = Open();
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptAllTime); });
  QTreeView& Names = *Window.NamesTree();
  Names.sortByColumn(ucName, Qt::AscendingOrder);
  // No row is selected or current, so the grab shows no highlight over the cells.
  Names.clearSelection();
  Names.setCurrentIndex({});
  // Waiting 100 ms on a condition that never holds lets pending paints run before the grab.
  GuiTest::WaitUntil([] { return false; }, 100);
  const QImage Picture = Names.viewport()->grab().toImage();
  const TUsageListModel& List = Window.NamedList();
  // The total column draws no bar, so its centre gives the plain row background.
  const QColor Background = Picture.pixelColor(Names.visualRect(List.index(0, ucTotal)).center());
  const auto At = [&](int Row, int Column, int Dx) {
    const QRect Cell = Names.visualRect(List.index(Row, Column));
    return Picture.pixelColor(Cell.left() + Dx, Cell.center().y());
  };
  // Row 2: "Программа", nearly all of the download and 2 of 107 bytes of upload.
  ASSERT_EQ(List.data(List.index(2, 0)).toString(), QStringLiteral("Программа"));
  // Its 5,000,001 of 5,008,515 downloaded bytes fill nearly the whole cell, so 5 and 60 pixels in
  // are both the bar colour.
  const QColor RecvBar = BarColor(DisplaySettings().RecvColor, false);
  EXPECT_EQ(At(2, ucDownloaded, 5), RecvBar);
  EXPECT_EQ(At(2, ucDownloaded, 60), RecvBar); // most of the cell's width
  // The upload total comes from the model; 2 bytes of it give a bar under 5 pixels wide, or none.
  const std::uint64_t SendTotal = List.data(List.index(2, ucUploaded), TUsageListModel::BarTotalRole).toULongLong();
  const QRect UploadBar = BarRect(Names.visualRect(List.index(2, ucUploaded)), 2, SendTotal);
  EXPECT_TRUE(UploadBar.isEmpty() || UploadBar.width() < 5) << UploadBar.width();
  // Just right of that bar the cell is background.
  EXPECT_EQ(At(2, ucUploaded, UploadBar.width() + 3), Background);
  // Row 0: "Test App", a small share of the download, some of the upload.
  const QRect SendBar = BarRect(Names.visualRect(List.index(0, ucUploaded)),
                                List.Item(0)->FSendBytes, SendTotal);
  // Test App's 850 uploaded bytes give a bar wider than 6 pixels, whose middle is the send colour.
  ASSERT_GT(SendBar.width(), 6);
  EXPECT_EQ(At(0, ucUploaded, SendBar.width() / 2), BarColor(DisplaySettings().SendColor, false));
  // The total row has no bar.
  EXPECT_EQ(At(List.rowCount() - 1, ucDownloaded, 5), Background);
}

TEST_F(UsageReportWindowTest, SavesTheThreeReportTypesAndReadsTheCsvBack) {
  TfmUsageReport& Window = Open();
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptCustom); });
  Reload([&] { Window.SetCustomDates(QDate(2024, 5, 1), QDate(2024, 5, 31)); });
  Window.NamesTree()->sortByColumn(ucName, Qt::AscendingOrder);
  const fs::path Dir = FDir.Path();
  struct TCase {
    int FilterIndex;
    const char* Name;
  };
  // Filter indices 1, 2 and 3 pick HTML, plain text and CSV; the replaced save dialog returns the
  // path and sets the index.
  for (const TCase Case : {TCase{1, "may.htm"}, TCase{2, "may.txt"}, TCase{3, "may.csv"}}) {
    Window.SetAskSaveFile([&](QWidget*, int& FilterIndex) {
      FilterIndex = Case.FilterIndex;
      return QString::fromStdString((Dir / Case.Name).string());
    });
    // Saving by application writes the named list in its sorted order: Test App, the tool, then
    // Total.
    Window.ReportByApplicationAction()->trigger();
    EXPECT_TRUE(fs::exists(Dir / Case.Name)) << Case.Name;
  }
  EXPECT_TRUE(FPrompts.Warnings.isEmpty()) << FPrompts.Warnings.join('|').toStdString();
  const std::string Caption = Window.windowTitle().toStdString();
  // The CSV starts with a UTF-8 byte order mark and the window title, quotes each header and name
  // with inner quotes doubled, leaves the Total label bare, writes raw byte counts and ends lines
  // with CRLF.
  EXPECT_EQ(ReadWhole(Dir / "may.csv"),
            "\xEF\xBB\xBF" + Caption +
                "\r\n\"Name\",\"Downloaded\",\"Uploaded\",\"Total\"\r\n"
                "\"Test App\",500,50,550\r\n"
                "\"Tool \"\"X\"\", <beta>\",4,5,9\r\n"
                "Total,504,55,559\r\n");
  // In the text report each column is right-aligned to its widest entry, here the 16-character
  // tool name, under a rule of = signs, with counts given in B.
  const std::string Text = ReadWhole(Dir / "may.txt");
  EXPECT_EQ(Text, "\xEF\xBB\xBF" + Caption +
                      "\r\n"
                      "            Name Downloaded Uploaded Total\r\n"
                      "================ ========== ======== =====\r\n"
                      "        Test App      500 B     50 B 550 B\r\n"
                      "Tool \"X\", <beta>        4 B      5 B   9 B\r\n"
                      "           Total      504 B     55 B 559 B\r\n");
  // The HTML starts with the byte order mark and a doctype, escapes quotes and angle brackets,
  // marks the total row with the sum class and ends with CRLF.
  const std::string Html = ReadWhole(Dir / "may.htm");
  EXPECT_EQ(Html.substr(0, 18), "\xEF\xBB\xBF<!DOCTYPE html>");
  EXPECT_NE(Html.find("Tool &quot;X&quot;, &lt;beta&gt;"), std::string::npos) << Html;
  EXPECT_NE(Html.find("<tr class=\"sum\">"), std::string::npos);
  EXPECT_EQ(Html.substr(Html.size() - 9), "</html>\r\n");

  // By date: the days of the selected application (the first: "Test App").
  Window.NamesTree()->setCurrentIndex(Window.NamedList().index(0, 0));
  // Selecting Test App loads its single day.
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return Window.DatedList().rowCount() == 1; }));
  // false saves the dates list instead; 3 again picks CSV, and the date uses the US short format.
  ASSERT_TRUE(Window.SaveReport(false, QString::fromStdString((Dir / "days.csv").string()), 3));
  EXPECT_EQ(ReadWhole(Dir / "days.csv"), "\xEF\xBB\xBF" + Caption +
                                             "\r\n\"Date\",\"Downloaded\",\"Uploaded\",\"Total\"\r\n"
                                             "5/3/24,500,50,550\r\n");
}

TEST_F(UsageReportWindowTest, ASaveToAPlaceThatCannotBeWrittenWarnsAndLeavesNoFile) {
  TfmUsageReport& Window = Open();
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptAllTime); });
  const fs::path Dir = FDir.Path();
  // plain is a file, used below as if it were a folder.
  TestSupport::WriteFile(Dir / "plain", "x");
  // Places that refuse a new file even to root: a missing folder, a file taken for a
  // folder, a folder taken for the file, and the kernel's file systems.
  const std::vector<fs::path> Bad{Dir / "missing" / "report.csv", Dir / "plain" / "report.csv", Dir,
                                  "/proc/usage-report.csv", "/sys/usage-report.csv"};
  // Each place must fail with one warning and leave no file; Dir is a folder that already exists,
  // so only it skips the existence check.
  for (const fs::path& Path : Bad) {
    FPrompts.Warnings.clear();
    EXPECT_FALSE(Window.SaveReport(true, QString::fromStdString(Path.string()), 3)) << Path;
    ASSERT_EQ(FPrompts.Warnings.size(), 1) << Path;
    EXPECT_TRUE(FPrompts.Warnings[0].startsWith(QStringLiteral("Cannot write the report"))) << FPrompts.Warnings[0].toStdString();
    if (Path != Dir) {
      EXPECT_FALSE(fs::exists(Path)) << Path;
    }
  }
  // A failed save leaves the file named plain untouched.
  EXPECT_EQ(ReadWhole(Dir / "plain"), "x");
}

TEST_F(UsageReportWindowTest, AReversedCustomPeriodIsExplainedAndNotAsked) {
  TfmUsageReport& Window = Open();
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptCustom); });
  Reload([&] { Window.SetCustomDates(QDate(2024, 5, 1), QDate(2024, 5, 31)); });
  ASSERT_GT(Window.NamedList().rowCount(), 0);
  const int Before = Window.NamesLoads();
  // Reversed dates are rejected in the window itself: the message appears, the list empties and
  // saving is disabled.
  Window.SetCustomDates(QDate(2024, 5, 31), QDate(2024, 5, 1));
  EXPECT_TRUE(Window.PeriodMessage()->isVisible());
  // The message gives the end date before the start date.
  EXPECT_EQ(Window.PeriodMessage()->text(), QStringLiteral("The period ends (5/1/24) before it starts (5/31/24)."));
  EXPECT_EQ(Window.NamedList().rowCount(), 0);
  EXPECT_FALSE(Window.ReportByApplicationAction()->isEnabled());
  // After 300 ms the load counter has not moved, so no request was sent for the reversed period.
  GuiTest::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(Window.NamesLoads(), Before);
  // Put right, the lists come back.
  Reload([&] { Window.SetCustomDates(QDate(2024, 5, 1), QDate(2024, 5, 31)); });
  EXPECT_FALSE(Window.PeriodMessage()->isVisible());
  EXPECT_GT(Window.NamedList().rowCount(), 0);
}

TEST_F(UsageReportWindowTest, ResetAsksAndThenEmptiesTheLists) {
  TfmUsageReport& Window = Open();
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptAllTime); });
  ASSERT_GT(Window.NamedList().rowCount(), 0);
  // The recorded prompts answer the confirmation with No first.
  FPrompts.Answer = false;
  Window.ResetExecute();
  ASSERT_EQ(FPrompts.Confirmations.size(), 1);
  EXPECT_EQ(FPrompts.Confirmations[0],
            QStringLiteral("This will delete all past network usage records. Are you sure you want to do this?"));
  // The 300 ms pause gives a reset that was started anyway time to finish before the check that
  // none was done.
  GuiTest::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(Window.ResetsDone(), 0);
  EXPECT_GT(Window.NamedList().rowCount(), 0);

  FPrompts.Answer = true;
  const int Before = Window.NamesLoads();
  Window.ResetExecute();
  // With Yes the reset runs on the engine and the lists reload empty; the wait allows 30 seconds.
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return Window.ResetsDone() == 1 && Window.NamesLoads() > Before; }, 30000));
  EXPECT_EQ(Window.NamedList().rowCount(), 0);
  EXPECT_EQ(Window.DatedList().rowCount(), 0);
  EXPECT_TRUE(FPrompts.Warnings.isEmpty()) << FPrompts.Warnings.join('|').toStdString();
}

TEST_F(UsageReportWindowTest, OpenFileLocationOnlyForTheLocalDevice) {
  TfmUsageReport& Window = Open();
  Reload([&] { Window.SetPeriodType(TUsagePeriod::ptAllTime); });
  // With every row selected, at least one application row has a file to show.
  Window.NamesTree()->selectAll();
  EXPECT_TRUE(Window.OpenFileLocationAction()->isEnabled());
  // Only the total row selected: no file to show.
  Window.NamesTree()->setCurrentIndex(Window.NamedList().index(0, 0));
  ASSERT_TRUE(Window.NamedList().Item(0)->IsTotal());
  EXPECT_FALSE(Window.OpenFileLocationAction()->isEnabled());
  // Deleting through the QPointer nulls it, so the next Open makes a new window and TearDown has
  // no old one to delete.
  delete FWindow.data();

  // A service reached at a loopback address is this computer's whatever name it gives
  // itself (a service at another address is never: DeviceLocalityTest).
  FSource->SetNodeName(QStringLiteral("elsewhere"));
  TfmUsageReport& Renamed = Open();
  Reload([&] { Renamed.SetPeriodType(TUsagePeriod::ptAllTime); });
  Renamed.NamesTree()->selectAll();
  EXPECT_TRUE(Renamed.OpenFileLocationAction()->isEnabled());
}

TEST_F(UsageReportWindowTest, StoredListHeightAndColumnWidthsAreAppliedAndKept) {
  // A stored 0 stands for no saved width.
  TUsageSection Section;
  Section.FormSplitter = 150;
  Section.NamedWidth = {300, 0, 90, 0};
  Section.DatedWidth = {0, 0, 0, 70};
  FWindow = new TfmUsageReport(FPrompts);
  FWindow->SetObjectSelected(*FSource);
  FWindow->BindSettings(&Section);
  FWindow->resize(700, 520);
  FWindow->show();
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return FWindow->NamesLoads() > 0; }));
  // A stored 0 keeps the designed width.
  EXPECT_EQ(FWindow->NamesTree()->columnWidth(0), 300);
  EXPECT_EQ(FWindow->NamesTree()->columnWidth(1), 120);
  EXPECT_EQ(FWindow->NamesTree()->columnWidth(2), 90);
  EXPECT_EQ(FWindow->DatesTree()->columnWidth(0), 120);
  EXPECT_EQ(FWindow->DatesTree()->columnWidth(3), 70);
  EXPECT_NEAR(FWindow->NamesTree()->height(), 150, 40);
  // What the user drags is kept at once; the list height when the window closes.
  FWindow->DatesTree()->header()->resizeSection(1, 77);
  // The dates list's column 1, stored as 0, now reads the dragged 77.
  EXPECT_EQ(Section.DatedWidth[1], 77);
  const int Height = FWindow->NamesTree()->height();
  FWindow->close();
  EXPECT_EQ(Section.FormSplitter, Height);
  // The name column's stored 300 is written back unchanged on close.
  EXPECT_EQ(Section.NamedWidth[0], 300);
}

TEST_F(UsageReportWindowTest, ADeviceThatDoesNotAnswerIsReportedAndTheWindowCloses) {
  // A fresh free port where nothing listens, so the device never answers.
  FSource = std::make_unique<TNodeDevice>(QStringLiteral("127.0.0.1:%1").arg(TestSupport::FreePort()), QString());
  FSource->SetNodeName(QStringLiteral("gone"));
  FSource->SetState(TDeviceState::dsReady);
  bool Closed = false;
  FWindow = new TfmUsageReport(FPrompts);
  FWindow->SetObjectSelected(*FSource);
  // The callback records that the window closed itself.
  FWindow->SetOnFormClose([&] { Closed = true; });
  FWindow->show();
  // After the failure the window deletes itself, which nulls the QPointer; up to 20 seconds are
  // allowed.
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return FWindow.isNull(); }, 20000));
  EXPECT_TRUE(Closed);
  ASSERT_EQ(FPrompts.Warnings.size(), 1);
  // The single warning starts with the device's name and "Not connected".
  EXPECT_TRUE(FPrompts.Warnings[0].startsWith(QStringLiteral("gone: Not connected"))) << FPrompts.Warnings[0].toStdString();
}

} // namespace
