// The console's stored settings: what a new console reads back after another wrote it,
// the defaults of an empty store, damaged values, the rules of what is written when, and
// the user command sections in the order of the file.

#include "GUI/Preferences/ColorSchemes.h"
#include "GUI/Preferences/ConsoleSettings.h"
#include "GuiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace GUI;

namespace GUI {
// Readable handlers in failure messages.
inline void PrintTo(const TUserHandler& Handler, std::ostream* Out) {
  *Out << '{' << Handler.Name.toStdString() << " = " << Handler.Template.toStdString() << '}';
}
}  // namespace GUI

namespace {

// Every test gets its own empty settings folder, and the application names itself as the
// console does, so a plain QSettings() is the console's store.
class ConsoleSettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    GuiTest::App(); // names itself "Marovane" / "Quillon" as the console does
    ASSERT_TRUE(FDir.isValid());
    // Setting this path points every QSettings built afterwards at the temporary folder, so from
    // here each default QSettings reads and writes the file at FileName().
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir.path());
    // Clearing removes anything left in that store before the test body runs.
    QSettings().clear();
  }
  // This is the file the default store resolves to under the path set in SetUp; tests use it to
  // check the file exists and to read or write it directly as INI.
  QString FileName() const { return FDir.filePath(QStringLiteral("Marovane/Quillon.conf")); }
  // Writes the store's file by hand, as a user editing it would.
  void WriteFileText(const QByteArray& Text) {
    // QFile does not create missing folders, so the organisation folder is made first; Truncate
    // replaces whatever an earlier write in the same test left in the file.
    QDir().mkpath(FDir.filePath(QStringLiteral("Marovane")));
    QFile File(FileName());
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Text);
  }

  // The folder is created with the fixture and removed with it, so each test starts from a folder
  // no other test has touched.
  QTemporaryDir FDir;
};

// A settings object with a value other than the default in every field.
TConsoleSettings Changed() {
  TConsoleSettings S;
  S.Main.Lang = QStringLiteral("German");
  S.Main.Position = QPoint(-20, 35);
  S.Main.Size = QSize(900, 650);
  S.Main.State = wsNormal;
  S.Main.BottomHeight = 222;
  S.Main.ColorScheme = 5;
  S.Main.RecvColor = 0xC4BE19;
  S.Main.SendColor = 0x7BD4CB;
  S.Main.BackColor = 0x6C403F;
  S.Main.TextColor = 0xAABBCC;
  S.Main.RateValue = Common::rvBits;
  S.Main.SizeFormat = Common::vfGiga;
  S.Main.RateFormat = Common::vfTera;
  S.Main.ViewChart = false;
  S.Main.ViewAsName = false;
  S.Main.ViewOnline = false;
  S.Main.ViewToolbar = false;
  S.Main.TrayWarning = false;
  S.Main.Taskbar = false;
  for (int I = 0; I < TConsoleSettings::ColumnCount; ++I) {
    S.Columns[static_cast<std::size_t>(I)] = {I % 2 == 0, 40 + I, TConsoleSettings::ColumnCount - 1 - I};
  }
  // The aggregate order is LineType, Logarithmic, TickWidth, as the raw Chart/LineType of 2 and
  // the display test's tick width of 9 bear out.
  S.Chart = {2, true, 9};
  S.Usage.FormState = wsNormal;
  S.Usage.FormWidth = 700;
  S.Usage.FormHeight = 500;
  S.Usage.FormSplitter = 180;
  S.Usage.NamedWidth = {1, 2, 3, 4};
  S.Usage.DatedWidth = {5, 6, 7, 8};
  return S;
}

// Each field is compared on its own rather than with one operator, so a failure names the field,
// and column failures carry their index; the two handler lists are compared whole and in order.
void ExpectSame(const TConsoleSettings& A, const TConsoleSettings& B) {
  EXPECT_EQ(A.Main.Lang, B.Main.Lang);
  EXPECT_EQ(A.Main.Position, B.Main.Position);
  EXPECT_EQ(A.Main.Size, B.Main.Size);
  EXPECT_EQ(A.Main.State, B.Main.State);
  EXPECT_EQ(A.Main.BottomHeight, B.Main.BottomHeight);
  EXPECT_EQ(A.Main.ColorScheme, B.Main.ColorScheme);
  EXPECT_EQ(A.Main.RecvColor, B.Main.RecvColor);
  EXPECT_EQ(A.Main.SendColor, B.Main.SendColor);
  EXPECT_EQ(A.Main.BackColor, B.Main.BackColor);
  EXPECT_EQ(A.Main.TextColor, B.Main.TextColor);
  EXPECT_EQ(A.Main.RateValue, B.Main.RateValue);
  EXPECT_EQ(A.Main.SizeFormat, B.Main.SizeFormat);
  EXPECT_EQ(A.Main.RateFormat, B.Main.RateFormat);
  EXPECT_EQ(A.Main.ViewChart, B.Main.ViewChart);
  EXPECT_EQ(A.Main.ViewAsName, B.Main.ViewAsName);
  EXPECT_EQ(A.Main.ViewOnline, B.Main.ViewOnline);
  EXPECT_EQ(A.Main.ViewToolbar, B.Main.ViewToolbar);
  EXPECT_EQ(A.Main.TrayWarning, B.Main.TrayWarning);
  EXPECT_EQ(A.Main.Taskbar, B.Main.Taskbar);
  for (std::size_t I = 0; I < A.Columns.size(); ++I) {
    EXPECT_EQ(A.Columns[I].Visible, B.Columns[I].Visible) << "column " << I;
    EXPECT_EQ(A.Columns[I].Width, B.Columns[I].Width) << "column " << I;
    EXPECT_EQ(A.Columns[I].Position, B.Columns[I].Position) << "column " << I;
  }
  EXPECT_EQ(A.Chart.LineType, B.Chart.LineType);
  EXPECT_EQ(A.Chart.Logarithmic, B.Chart.Logarithmic);
  EXPECT_EQ(A.Chart.TickWidth, B.Chart.TickWidth);
  EXPECT_EQ(A.Usage.FormState, B.Usage.FormState);
  EXPECT_EQ(A.Usage.FormWidth, B.Usage.FormWidth);
  EXPECT_EQ(A.Usage.FormHeight, B.Usage.FormHeight);
  EXPECT_EQ(A.Usage.FormSplitter, B.Usage.FormSplitter);
  EXPECT_EQ(A.Usage.NamedWidth, B.Usage.NamedWidth);
  EXPECT_EQ(A.Usage.DatedWidth, B.Usage.DatedWidth);
  EXPECT_EQ(A.ProcessHandlers, B.ProcessHandlers);
  EXPECT_EQ(A.ConnectionHandlers, B.ConnectionHandlers);
}

// A fresh store has no keys, so every value here comes from Load's defaults; the fields that test
// false are left unset rather than given a number.
TEST_F(ConsoleSettingsTest, AnEmptyStoreGivesTheDefaults) {
  TConsoleSettings S;
  S.Load();
  EXPECT_TRUE(S.Main.Lang.isEmpty());
  EXPECT_FALSE(S.Main.Position);
  EXPECT_FALSE(S.Main.Size);
  EXPECT_EQ(S.Main.State, wsNormal);
  EXPECT_FALSE(S.Main.BottomHeight);
  EXPECT_EQ(S.Main.ColorScheme, 0);
  EXPECT_EQ(S.Main.RecvColor, 42495u);
  EXPECT_EQ(S.Main.SendColor, 3329434u);
  EXPECT_EQ(S.Main.BackColor, 8421504u);
  EXPECT_EQ(S.Main.TextColor, 16777215u);
  // The default colours are those of the first scheme, "Citrus".
  const TColorScheme& Citrus = ColorSchemes().front();
  // ColorFromRef turns the stored integer into a QColor, so the default colours and the default
  // scheme 0 agree.
  EXPECT_EQ(ColorFromRef(S.Main.RecvColor), Citrus.RecvColor);
  EXPECT_EQ(ColorFromRef(S.Main.SendColor), Citrus.SendColor);
  EXPECT_EQ(ColorFromRef(S.Main.BackColor), Citrus.BackColor);
  EXPECT_EQ(ColorFromRef(S.Main.TextColor), Citrus.TextColor);
  EXPECT_EQ(S.Main.RateValue, Common::rvBytes);
  EXPECT_EQ(S.Main.SizeFormat, Common::vfAuto);
  EXPECT_EQ(S.Main.RateFormat, Common::vfAuto);
  EXPECT_TRUE(S.Main.ViewChart && S.Main.ViewAsName && S.Main.ViewOnline && S.Main.ViewToolbar &&
              S.Main.TrayWarning && S.Main.Taskbar);
  for (const TColumnSettings& Column : S.Columns) {
    EXPECT_TRUE(Column.Visible);
    EXPECT_FALSE(Column.Width);
    EXPECT_FALSE(Column.Position);
  }
  EXPECT_EQ(S.Chart.LineType, 1);
  EXPECT_FALSE(S.Chart.Logarithmic);
  EXPECT_EQ(S.Chart.TickWidth, 5);
  EXPECT_EQ(S.Usage.FormState, 0);
  EXPECT_EQ(S.Usage.FormWidth, 0);
  EXPECT_EQ(S.Usage.FormHeight, 0);
  EXPECT_EQ(S.Usage.FormSplitter, 0);
  EXPECT_EQ(S.Usage.NamedWidth, (std::array<int, 4>{}));
  EXPECT_EQ(S.Usage.DatedWidth, (std::array<int, 4>{}));
  EXPECT_TRUE(S.ProcessHandlers.empty());
  EXPECT_TRUE(S.ConnectionHandlers.empty());

  // The graph and deskband settings read the same store but have their own defaults, checked here
  // on the same empty store.
  TGraphSettings G;
  G.Load();
  EXPECT_FALSE(G.AutoOpen || G.StayOnTop || G.ProcessMode);
  EXPECT_EQ(G.Transparency, 255);
  EXPECT_EQ(G.Hotkey, 0);
  EXPECT_FALSE(G.Position);
  EXPECT_EQ(G.Size, QSize(500, 200));

  TDeskbandSettings D;
  D.Load();
  EXPECT_TRUE(D.Transparent);
  EXPECT_TRUE(D.FontName.isEmpty());
  EXPECT_FALSE(D.FontSize);
  EXPECT_EQ(D.FontStyle, 0);
  EXPECT_EQ(D.Width, 120);
  EXPECT_EQ(D.Height, 60);
}

// Save writes through a default QSettings, so the file at FileName() must exist afterwards;
// reading it raw as INI checks the key names and how enums are stored, not just that values
// round-trip.
TEST_F(ConsoleSettingsTest, ANewConsoleReadsBackWhatTheLastOneWrote) {
  const TConsoleSettings Written = Changed();
  ASSERT_TRUE(Written.Save());
  // The store is the console's file under the organisation's name.
  EXPECT_TRUE(QFile::exists(FileName()));
  QSettings Raw(FileName(), QSettings::IniFormat);
  // RecvColor is stored as its plain integer, and RateValue rvBits as the number 1.
  EXPECT_EQ(Raw.value("Main/RecvColor").toInt(), 0xC4BE19);
  EXPECT_EQ(Raw.value("Main/RateValue").toInt(), 1);
  // Column 3 of Changed() has width 40 + 3 = 43, stored under the key name with the column index
  // appended.
  EXPECT_EQ(Raw.value("Columns/Width3").toInt(), 43);
  EXPECT_EQ(Raw.value("Chart/LineType").toInt(), 2);

  TConsoleSettings Read;
  Read.Load();
  ExpectSame(Read, Written);

  // Each settings type saves and loads its own fields; the checks after each Save show the values
  // come back unchanged.
  TGraphSettings Graph;
  Graph.AutoOpen = Graph.StayOnTop = Graph.ProcessMode = true;
  Graph.Transparency = 77;
  Graph.Hotkey = 0x04000047; // Ctrl+G
  Graph.Position = QPoint(15, -4);
  Graph.Size = QSize(640, 180);
  ASSERT_TRUE(Graph.Save());
  TGraphSettings GraphRead;
  GraphRead.Load();
  EXPECT_TRUE(GraphRead.AutoOpen && GraphRead.StayOnTop && GraphRead.ProcessMode);
  EXPECT_EQ(GraphRead.Transparency, 77);
  EXPECT_EQ(GraphRead.Hotkey, 0x04000047);
  EXPECT_EQ(GraphRead.Position, QPoint(15, -4));
  EXPECT_EQ(GraphRead.Size, QSize(640, 180));

  TDeskbandSettings Band;
  Band.Transparent = false;
  Band.FontName = QStringLiteral("DejaVu Sans");
  Band.FontSize = 11;
  // FontStyle is a bit set: 1 | 8 is stored and read back as 9.
  Band.FontStyle = 1 | 8;
  Band.Width = 150;
  Band.Height = 90;
  // Save(true) writes the deskband fields but not Height, so Width 150 comes back while Height
  // keeps the default 60.
  ASSERT_TRUE(Band.Save(true));
  TDeskbandSettings BandRead;
  BandRead.Load();
  EXPECT_FALSE(BandRead.Transparent);
  EXPECT_EQ(BandRead.FontName, QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(BandRead.FontSize, 11);
  EXPECT_EQ(BandRead.FontStyle, 9);
  EXPECT_EQ(BandRead.Width, 150);
  EXPECT_EQ(BandRead.Height, 60) << "a horizontal panel does not write the height";

  // The other sections survive each writer.
  TConsoleSettings Again;
  // Loading the console settings again after the graph and deskband saves shows those writers kept
  // every key the first Save wrote.
  Again.Load();
  ExpectSame(Again, Written);
}

// Damaged or hand-edited values fall back to their defaults instead of stopping the
// console or reaching the windows out of range.
TEST_F(ConsoleSettingsTest, ValuesOutOfRangeFallBackToTheirDefaults) {
  // Each case names one key, a bad value for it and a predicate that holds when Load ignored the
  // value; D keeps the constructor's defaults that the predicates compare with.
  struct TCase {
    const char* Key;
    QVariant Value;
    std::function<bool(const TConsoleSettings&)> IsDefault;
  };
  const TConsoleSettings D;
  // The values cover numbers outside an enum or colour range, negative sizes, text where a number
  // or Boolean is expected, a string list, and a number larger than any 32-bit int.
  const std::vector<TCase> Cases = {
      {"Main/RateValue", 2, [&](auto& S) { return S.Main.RateValue == D.Main.RateValue; }},
      {"Main/RateValue", -1, [&](auto& S) { return S.Main.RateValue == D.Main.RateValue; }},
      {"Main/RateValue", "bits", [&](auto& S) { return S.Main.RateValue == D.Main.RateValue; }},
      {"Main/SizeFormat", 5, [&](auto& S) { return S.Main.SizeFormat == D.Main.SizeFormat; }},
      {"Main/RateFormat", -1, [&](auto& S) { return S.Main.RateFormat == D.Main.RateFormat; }},
      {"Main/RateFormat", "4294967298", [&](auto& S) { return S.Main.RateFormat == D.Main.RateFormat; }},
      {"Main/ColorScheme", 7, [&](auto& S) { return S.Main.ColorScheme == 0; }},
      {"Main/ColorScheme", -1, [&](auto& S) { return S.Main.ColorScheme == 0; }},
      {"Main/RecvColor", -1, [&](auto& S) { return S.Main.RecvColor == D.Main.RecvColor; }},
      {"Main/RecvColor", 0x1000000, [&](auto& S) { return S.Main.RecvColor == D.Main.RecvColor; }},
      {"Main/TextColor", "white", [&](auto& S) { return S.Main.TextColor == D.Main.TextColor; }},
      {"Main/State", 3, [&](auto& S) { return S.Main.State == wsNormal; }},
      {"Main/Width", -100, [&](auto& S) { return !S.Main.Size; }},
      {"Main/BottomHeight", -1, [&](auto& S) { return !S.Main.BottomHeight; }},
      {"Main/ViewChart", "maybe", [&](auto& S) { return S.Main.ViewChart; }},
      {"Main/Taskbar", QStringList{"a", "b"}, [&](auto& S) { return S.Main.Taskbar; }},
      {"Columns/Width2", -30, [&](auto& S) { return !S.Columns[2].Width; }},
      {"Columns/Pos0", 6, [&](auto& S) { return !S.Columns[0].Position; }},
      {"Chart/LineType", 3, [&](auto& S) { return S.Chart.LineType == 1; }},
      {"Chart/LineType", -2, [&](auto& S) { return S.Chart.LineType == 1; }},
      {"Chart/TickWidth", 0, [&](auto& S) { return S.Chart.TickWidth == 5; }},
      {"Chart/TickWidth", -5, [&](auto& S) { return S.Chart.TickWidth == 5; }},
      {"Usage/FormState", 9, [&](auto& S) { return S.Usage.FormState == 0; }},
      {"Usage/FormWidth", -3, [&](auto& S) { return S.Usage.FormWidth == 0; }},
      {"Usage/DatedWidth3", -8, [&](auto& S) { return S.Usage.DatedWidth[3] == 0; }},
  };
  for (const TCase& Case : Cases) {
    // Clearing before each case keeps an earlier case's key from hiding a missing fallback; the
    // inner scope destroys the writer, which syncs the value to the file before Load reads it.
    QSettings().clear();
    {
      QSettings Store;
      Store.setValue(QLatin1String(Case.Key), Case.Value);
    }
    TConsoleSettings S;
    S.Load();
    // The message prints both key and value, since several cases share a key and only the value
    // tells them apart.
    EXPECT_TRUE(Case.IsDefault(S)) << Case.Key << " = " << Case.Value.toString().toStdString();
  }

  // The graph and deskband sections are checked the same way in one pass: a transparency of 10, a
  // zero width, a FontStyle of 16, a negative font size and a negative height each give back the
  // default.
  QSettings().clear();
  {
    QSettings Store;
    Store.setValue("Graph/Transparency", 10);
    Store.setValue("Graph/Width", 0);
    Store.setValue("Deskband/FontStyle", 16);
    Store.setValue("Deskband/FontSize", -9);
    Store.setValue("Deskband/Height", -60);
  }
  TGraphSettings G;
  G.Load();
  EXPECT_EQ(G.Transparency, 255);
  EXPECT_EQ(G.Size, QSize(500, 200));
  TDeskbandSettings B;
  B.Load();
  EXPECT_EQ(B.FontStyle, 0);
  EXPECT_FALSE(B.FontSize);
  EXPECT_EQ(B.Height, 60);
}

TEST_F(ConsoleSettingsTest, AValueInRangeStoredAsTextIsTaken) {
  // Hand-edited files hold numbers and Booleans as text; 0 and 1 count as Booleans.
  WriteFileText("[Main]\nRateValue=1\nViewChart=0\nViewToolbar=false\nTaskbar=1\nRecvColor=255\n"
                "[Chart]\nLineType=0\n");
  // Every value here is in range, so each is taken as written; LineType 0 is accepted, while 3 and
  // -2 fell back in the previous test.
  TConsoleSettings S;
  S.Load();
  EXPECT_EQ(S.Main.RateValue, Common::rvBits);
  EXPECT_FALSE(S.Main.ViewChart);
  EXPECT_FALSE(S.Main.ViewToolbar);
  EXPECT_TRUE(S.Main.Taskbar);
  EXPECT_EQ(S.Main.RecvColor, 255u);
  // 255 sets only the lowest byte of the integer, and that byte is red.
  EXPECT_EQ(ColorFromRef(S.Main.RecvColor), QColor(Qt::red));
  EXPECT_EQ(S.Chart.LineType, 0);
}

TEST_F(ConsoleSettingsTest, AMinimisedWindowIsNotRestoredMinimised) {
  // Stored 0 and 1 both load as wsNormal and 2 loads as wsMaximized, for the main window and the
  // usage form alike.
  for (const auto& [Stored, Loaded] : std::vector<std::pair<int, int>>{{0, wsNormal}, {1, wsNormal}, {2, wsMaximized}}) {
    QSettings().clear();
    QSettings().setValue("Main/State", Stored);
    QSettings().setValue("Usage/FormState", Stored);
    TConsoleSettings S;
    S.Load();
    EXPECT_EQ(S.Main.State, Loaded) << Stored;
    EXPECT_EQ(S.Usage.FormState, Loaded) << Stored;
  }
}

// The first Save, in the normal state, records Changed()'s place (-20, 35), size 900×650 and usage
// form 700×500; the maximised save after it may change only the states.
TEST_F(ConsoleSettingsTest, GeometryIsWrittenOnlyInTheNormalState) {
  TConsoleSettings S = Changed();
  ASSERT_TRUE(S.Save());

  // Maximised: the state is written, the normal place and size stay as they were.
  S.Main.State = wsMaximized;
  S.Main.Position = QPoint(0, 0);
  S.Main.Size = QSize(1920, 1080);
  S.Usage.FormState = wsMaximized;
  S.Usage.FormWidth = 1900;
  S.Usage.FormHeight = 1000;
  ASSERT_TRUE(S.Save());
  TConsoleSettings Read;
  Read.Load();
  EXPECT_EQ(Read.Main.State, wsMaximized);
  // The maximised window's (0, 0) and 1920×1080 were not written, so the normal geometry from the
  // first save comes back.
  EXPECT_EQ(Read.Main.Position, QPoint(-20, 35));
  EXPECT_EQ(Read.Main.Size, QSize(900, 650));
  EXPECT_EQ(Read.Usage.FormState, wsMaximized);
  EXPECT_EQ(Read.Usage.FormWidth, 700);
  EXPECT_EQ(Read.Usage.FormHeight, 500);

  // Normal again: the new place is written.
  S.Main.State = wsNormal;
  // Back in wsNormal, Save writes the position again, so (100, 80) replaces (-20, 35).
  S.Main.Position = QPoint(100, 80);
  ASSERT_TRUE(S.Save());
  Read.Load();
  EXPECT_EQ(Read.Main.Position, QPoint(100, 80));
}

// An empty Lang is not written over the stored one, so French from the first save is what a new
// console reads.
TEST_F(ConsoleSettingsTest, AnEmptyLanguageLeavesTheStoredOneAlone) {
  TConsoleSettings S;
  S.Main.Lang = QStringLiteral("French");
  ASSERT_TRUE(S.Save());
  // A language loaded from a file is not remembered: the main window leaves Lang empty.
  S.Main.Lang.clear();
  ASSERT_TRUE(S.Save());
  TConsoleSettings Read;
  Read.Load();
  EXPECT_EQ(Read.Main.Lang, QStringLiteral("French"));
}

// The store is seeded by hand with a device list and a process handler that Load reads but Save
// does not write.
TEST_F(ConsoleSettingsTest, SavingLeavesTheDeviceListAndTheHandlersAlone) {
  {
    QSettings Store;
    Store.setValue("Auto/Count", 1);
    Store.setValue("Auto/Name0", "192.0.2.7");
    Store.setValue("ProcessHandlers/Trace", "strace -p {ProcessID}");
  }
  TConsoleSettings S;
  S.Load();
  // Clearing the loaded handlers does not remove them from the file, because Save writes no
  // handler section.
  S.ProcessHandlers.clear(); // read only: never written back
  ASSERT_TRUE(S.Save());
  QSettings Store;
  EXPECT_EQ(Store.value("Auto/Count").toInt(), 1);
  EXPECT_EQ(Store.value("Auto/Name0").toString(), QStringLiteral("192.0.2.7"));
  // A fresh QSettings shows the seeded keys kept their exact values through Save.
  EXPECT_EQ(Store.value("ProcessHandlers/Trace").toString(), QStringLiteral("strace -p {ProcessID}"));
}

// The handler sections are command lines typed into the file by hand: they come in the
// order of the file, each exactly as typed (quotes, backslashes and commas included), since
// the command splitter gives them their meaning.
TEST_F(ConsoleSettingsTest, HandlersComeInTheOrderOfTheFileAsTyped) {
  // The file mixes a comment line, a duplicated key, a percent-encoded space, a backslash in a
  // key, spaces around '=', a CRLF line end, non-ASCII text, an empty value and a blank line, each
  // checked in the handlers Load builds.
  WriteFileText("[Main]\nColorScheme=2\n"
                "[ProcessHandlers]\n"
                "; commands for programs\n"
                "Zeta=strace -p {ProcessID}\n"
                "Who%20is=xdg-open \"https://who.is/{FileName}\"\n"
                "Alpha = echo a, b,c ; not a comment\r\n"
                "Back\\slash=echo a\\\\b 'c d'\n"
                "Gr\xc3\xbc\xc3\x9f" "e=echo \xc3\xbc\n"
                "Zeta=strace -f -p {ProcessID}\n"
                "Empty=\n"
                "\n"
                "[ConnectionHandlers]\n"
                "Ping=ping -c 4 {Address}\n"
                "Browse=https://{Address}/\n");
  TConsoleSettings S;
  S.Load();
  // Zeta keeps the place of its first line and the value of its second; "Who%20is" comes back as
  // "Who is", a backslash in a key as '/', the spaces around '=' are dropped, Empty has no command
  // and is left out, and values keep their quotes, doubled backslashes, commas and text after ';'.
  const TUserHandlers Process = {
      {QStringLiteral("Zeta"), QStringLiteral("strace -f -p {ProcessID}")}, // first place, last value
      {QStringLiteral("Who is"), QStringLiteral("xdg-open \"https://who.is/{FileName}\"")},
      {QStringLiteral("Alpha"), QStringLiteral("echo a, b,c ; not a comment")},
      {QStringLiteral("Back/slash"), QStringLiteral("echo a\\\\b 'c d'")},
      {QStringLiteral("Grüße"), QStringLiteral("echo ü")},
  };
  EXPECT_EQ(S.ProcessHandlers, Process);
  const TUserHandlers Connection = {
      {QStringLiteral("Ping"), QStringLiteral("ping -c 4 {Address}")},
      {QStringLiteral("Browse"), QStringLiteral("https://{Address}/")},
  };
  EXPECT_EQ(S.ConnectionHandlers, Connection);
  // The ColorScheme key ahead of the handler sections is still read, so these free-form sections
  // do not disturb ordinary keys in the same file.
  EXPECT_EQ(S.Main.ColorScheme, 2);
}

TEST_F(ConsoleSettingsTest, AFileThatCannotBeWrittenIsReported) {
  // /dev/null is not a folder, so no file can be made under it and each Save given this store
  // returns false.
  QSettings Store(QStringLiteral("/dev/null/Quillon.conf"), QSettings::IniFormat);
  EXPECT_FALSE(TConsoleSettings().Save(Store));
  EXPECT_FALSE(TGraphSettings().Save(Store));
  EXPECT_FALSE(TDeskbandSettings().Save(Store, true));
}

TEST_F(ConsoleSettingsTest, DisplaySettingsGoBothWays) {
  const TConsoleSettings Stored = Changed();
  TSettings Display;
  // ApplyDisplay copies the stored colours, units, formats and the chart's tick width into the
  // display settings; TakeDisplay copies them back, so a round trip leaves them unchanged.
  Stored.ApplyDisplay(Display);
  // The stored integer keeps red in its low byte, so 0xC4BE19 gives red 0x19, green 0xBE and blue
  // 0xC4.
  EXPECT_EQ(Display.RecvColor, QColor(0x19, 0xBE, 0xC4));
  EXPECT_EQ(Display.RateValue, Common::rvBits);
  EXPECT_EQ(Display.SizeFormat, Common::vfGiga);
  EXPECT_EQ(Display.RateFormat, Common::vfTera);
  EXPECT_EQ(Display.TickWidth, 9);
  TConsoleSettings Back;
  Back.TakeDisplay(Display);
  EXPECT_EQ(Back.Main.RecvColor, Stored.Main.RecvColor);
  EXPECT_EQ(Back.Main.SendColor, Stored.Main.SendColor);
  EXPECT_EQ(Back.Main.BackColor, Stored.Main.BackColor);
  EXPECT_EQ(Back.Main.TextColor, Stored.Main.TextColor);
  EXPECT_EQ(Back.Main.RateValue, Stored.Main.RateValue);
  EXPECT_EQ(Back.Main.RateFormat, Stored.Main.RateFormat);
  EXPECT_EQ(Back.Main.SizeFormat, Stored.Main.SizeFormat);
  EXPECT_EQ(Back.Chart.TickWidth, 9);
}

// MainWindowRect keeps a stored rectangle that lies on a listed screen; otherwise it centres the
// stored size, or the design size widened by the scale, on the first screen and cuts it to that
// screen.
TEST(ConsoleSettingsGeometryTest, TheMainWindowStaysWhereItCanBeSeen) {
  const std::vector<QRect> Screens = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
  // At scale 1.5 the design 634×454 becomes 951 wide and stays 454 high; centred on 1920×1040 it
  // starts at (1920 − 951) / 2 = 484 and (1040 − 454) / 2 = 293.
  const QSize Design(634, 454);
  TConsoleSettings S;
  // Nothing stored: the design size, widened by the language's scale, centred on the
  // primary screen.
  EXPECT_EQ(S.MainWindowRect(Design, 1.5, Screens), QRect(QPoint(484, 293), QSize(951, 454)));
  // Stored on the second screen: kept.
  S.Main.Position = QPoint(2000, 100);
  // (2000, 100) lies on the second screen, which begins at x 1920.
  S.Main.Size = QSize(800, 600);
  // Kept as stored here; with only the first screen passed next, the same 800×600 is centred at
  // (1920 − 800) / 2 = 560 and (1040 − 600) / 2 = 220.
  EXPECT_EQ(S.MainWindowRect(Design, 1.0, Screens), QRect(2000, 100, 800, 600));
  // That screen is gone: the stored size, centred on the primary one.
  EXPECT_EQ(S.MainWindowRect(Design, 1.0, {Screens[0]}), QRect(QPoint(560, 220), QSize(800, 600)));
  // A size larger than the screen is cut to it.
  S.Main.Position.reset();
  // With no position and both sides larger than the first screen, the result is that screen's
  // whole rectangle.
  S.Main.Size = QSize(5000, 3000);
  EXPECT_EQ(S.MainWindowRect(Design, 1.0, Screens), Screens[0]);
}

// Stored positions are returned when every column has one and no two share it; otherwise
// ColumnPositions falls back to the order 0 to 5.
TEST(ConsoleSettingsGeometryTest, ColumnPositionsMustOrderEveryColumn) {
  TConsoleSettings S;
  EXPECT_EQ(S.ColumnPositions(), (std::array<int, 6>{0, 1, 2, 3, 4, 5}));
  const std::array<int, 6> Moved = {5, 0, 1, 2, 4, 3};
  for (std::size_t I = 0; I < 6; ++I) S.Columns[I].Position = Moved[I];
  EXPECT_EQ(S.ColumnPositions(), Moved);
  // Columns 0 and 4 now both hold 5, so the set no longer gives every column a place and the
  // default order comes back.
  S.Columns[4].Position = 5; // two columns at one place
  EXPECT_EQ(S.ColumnPositions(), (std::array<int, 6>{0, 1, 2, 3, 4, 5}));
  S.Columns[4].Position.reset();
  EXPECT_EQ(S.ColumnPositions(), (std::array<int, 6>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
