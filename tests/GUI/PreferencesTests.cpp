// The preferences: the colour tables, the dialog's rules on their own, and the dialog
// itself on the offscreen platform, driven through its controls as a user would.

#include "GUI/Charts/Histogram.h"
#include "GUI/Lang/Language.h"
#include "GUI/Preferences/ColorBox.h"
#include "GUI/Preferences/ColorSchemes.h"
#include "GUI/Preferences/ConsoleSettings.h"
#include "GUI/Preferences/Preferences.h"
#include "GuiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>

using namespace GUI;

namespace {

const QColor OceanRecv(0x19, 0xBE, 0xC4);
const QColor OceanSend(0xCB, 0xD4, 0x7B);
const QColor OceanBack(0x3F, 0x40, 0x6C);
const QColor OceanText(0xCC, 0xBB, 0xAA);
constexpr int Ocean = 5;

// Collects the item texts in list order so a whole drop-down can be compared with one expected
// list, spelling and order both.
QStringList Items(const QComboBox* Box) {
  QStringList Result;
  for (int I = 0; I < Box->count(); ++I) Result.append(Box->itemText(I));
  return Result;
}

// What a user's choice in a drop-down list does: select, then the activation signal.
void Choose(QComboBox* Box, int Index) {
  // Setting the index alone emits no activated signal, and the dialog reacts to that signal, so
  // both are needed to act as a user would.
  Box->setCurrentIndex(Index);
  emit Box->activated(Index);
}

// The result is -1 when no item has that text, so a misspelt colour name would select no entry
// rather than fail here.
int IndexOfColor(const QComboBox* Box, const QString& Name) { return Box->findText(Name); }

TEST(ColorTablesTest, TheSevenSchemesInOrder) {
  struct TRow {
    const char* Name;
    QRgb Recv, Send, Back, Text;
  };
  const TRow Rows[] = {
      {"Citrus", 0xFFA500, 0x9ACD32, 0x808080, 0xFFFFFF},    {"Springtime", 0xA6CE39, 0x1AB0E5, 0xFEFFF8, 0x8B8C88},
      {"Retro", 0x017890, 0xE95D22, 0xE7E5D7, 0x404041},     {"Frost", 0x00ABDE, 0x81106A, 0xFFFFFF, 0xAAAAAA},
      {"Cranberry", 0x666633, 0xC20041, 0xFFFFFF, 0xBBBB77}, {"Ocean", 0x19BEC4, 0xCBD47B, 0x3F406C, 0xCCBBAA},
      {"Sunset", 0xFF6F00, 0xFFF600, 0x000000, 0xAAAAAA},
  };
  // This is an assertion rather than an expectation so the loop below never indexes past the end
  // of a shorter table.
  ASSERT_EQ(ColorSchemes().size(), std::size(Rows));
  for (std::size_t I = 0; I < std::size(Rows); ++I) {
    const TColorScheme& S = ColorSchemes()[I];
    EXPECT_EQ(S.Name, QString::fromLatin1(Rows[I].Name));
    // Masking with 0xFFFFFF drops the alpha byte of the QRgb, so only red, green and blue are
    // compared against the table.
    EXPECT_EQ(S.RecvColor.rgb() & 0xFFFFFF, Rows[I].Recv) << Rows[I].Name;
    EXPECT_EQ(S.SendColor.rgb() & 0xFFFFFF, Rows[I].Send) << Rows[I].Name;
    EXPECT_EQ(S.BackColor.rgb() & 0xFFFFFF, Rows[I].Back) << Rows[I].Name;
    EXPECT_EQ(S.TextColor.rgb() & 0xFFFFFF, Rows[I].Text) << Rows[I].Name;
  }
  // The console's stored default colours are the first scheme's (BGR numbers).
  const TConsoleSettings Defaults;
  // ColorFromRef turns the stored BGR number back into a QColor, so equality here also checks the
  // byte order of the conversion.
  EXPECT_EQ(ColorFromRef(Defaults.Main.RecvColor), ColorSchemes()[0].RecvColor);
  EXPECT_EQ(ColorFromRef(Defaults.Main.TextColor), ColorSchemes()[0].TextColor);
}

// Every named colour has the value of the CSS colour of its name, which Qt knows by the
// same names without spaces; "Amethyst" is the one that is not a CSS colour.
TEST(ColorTablesTest, NamedColoursAreTheCssColoursOfTheirNames) {
  const std::vector<TNamedColor>& Colors = NamedColors();
  ASSERT_EQ(Colors.size(), 142u);
  EXPECT_EQ(Colors.front().Name, QStringLiteral("Indian red"));
  EXPECT_EQ(Colors.back().Name, QStringLiteral("Black"));
  std::multiset<QString> Names;
  for (const TNamedColor& Named : Colors) {
    Names.insert(Named.Name);
    if (Named.Name == QLatin1String("Amethyst")) {
      EXPECT_EQ(Named.Color, QColor(0x99, 0x66, 0xCC));
      continue;
    }
    // Qt knows the SVG colour names in lower case without spaces, so "Indian red" is looked up as
    // "indianred".
    const QColor Css = QColor::fromString(QString(Named.Name).remove(QLatin1Char(' ')).toLower());
    ASSERT_TRUE(Css.isValid()) << Named.Name.toStdString();
    EXPECT_EQ(Named.Color, Css) << Named.Name.toStdString();
  }
  EXPECT_EQ(Names.count(QStringLiteral("Medium slate blue")), 2u);
  // A multiset keeps duplicates and a set does not, so sizes that differ by exactly one mean
  // exactly one repeated name, the one counted above.
  EXPECT_EQ(Names.size(), std::set<QString>(Names.begin(), Names.end()).size() + 1) << "one name stands twice";
  EXPECT_EQ(Colors[40].Name, QStringLiteral("Amethyst"));
  EXPECT_EQ(Colors[107].Name, QStringLiteral("Goldenrod"));
  EXPECT_EQ(Colors[107].Color, QColor(0xDA, 0xA5, 0x20));
}

TEST(PreferencesModelTest, ASchemeSetsAllFourColoursAndAColourChangeKeepsIt) {
  TPreferencesModel Model;
  // Ocean is 5 because it is the sixth row of the scheme table checked above.
  Model.SelectScheme(Ocean);
  EXPECT_EQ(Model.Values().ColorScheme, Ocean);
  EXPECT_EQ(Model.Values().RecvColor, OceanRecv);
  EXPECT_EQ(Model.Values().SendColor, OceanSend);
  EXPECT_EQ(Model.Values().BackColor, OceanBack);
  EXPECT_EQ(Model.Values().TextColor, OceanText);
  // Changing one colour keeps the scheme number and leaves the other three colours as the scheme
  // set them.
  Model.SetColor(crSend, Qt::red);
  EXPECT_EQ(Model.Values().ColorScheme, Ocean);
  EXPECT_EQ(Model.Values().SendColor, QColor(Qt::red));
  EXPECT_EQ(Model.Values().RecvColor, OceanRecv);
  // No such scheme: nothing changes.
  const TPreferences Before = Model.Values();
  // With seven schemes the valid numbers are 0 to 6, so 7 is one past the end and -1 is one below
  // the start, and both must be ignored.
  Model.SelectScheme(7);
  Model.SelectScheme(-1);
  EXPECT_EQ(Model.Values(), Before);
}

TEST(PreferencesModelTest, SpeedItemsFollowTheUnit) {
  EXPECT_EQ(TPreferencesModel::SpeedItems(Common::rvBytes), (QStringList{"Auto", "KB/s", "MB/s", "GB/s", "TB/s"}));
  EXPECT_EQ(TPreferencesModel::SpeedItems(Common::rvBits), (QStringList{"Auto", "Kb/s", "Mb/s", "Gb/s", "Tb/s"}));
  EXPECT_EQ(TPreferencesModel::SizeItems(), (QStringList{"Auto", "KB", "MB", "GB", "TB"}));
  // Byte rates scale by 1024 per step and bit rates by 1000; the preview chart's Multiplier is
  // checked against these values below.
  EXPECT_EQ(TPreferencesModel::Multiplier(Common::rvBytes), 1024);
  EXPECT_EQ(TPreferencesModel::Multiplier(Common::rvBits), 1000);
}

TEST(PreferencesModelTest, ValuesGoToAndFromTheSettings) {
  TPreferences P;
  P.ColorScheme = 3;
  P.RecvColor = QColor(1, 2, 3);
  P.TextColor = QColor(250, 251, 252);
  P.RateValue = Common::rvBits;
  P.RateFormat = Common::vfMega;
  P.SizeFormat = Common::vfTera;
  TConsoleSettings Settings;
  Settings.Chart.TickWidth = 7;
  // ApplyTo writes only the preference fields, so TickWidth, which they do not cover, must still
  // be 7 afterwards.
  P.ApplyTo(Settings);
  EXPECT_EQ(Settings.Main.RecvColor, 0x030201u); // stored red in the low byte
  EXPECT_EQ(Settings.Chart.TickWidth, 7);
  // Reading back what was written must give equal preferences, so any field that ApplyTo or
  // FromSettings drops would fail this round trip.
  EXPECT_EQ(TPreferences::FromSettings(Settings), P);
  TSettings Display;
  P.ApplyTo(Display);
  // FromDisplay is given the scheme number 3 alongside the display settings, and the result must
  // still match P.
  EXPECT_EQ(TPreferences::FromDisplay(Display, 3), P);
}

class PreferencesDialogTest : public ::testing::Test {
protected:
  // The application object must exist before any widget is built, so every dialog test gets it
  // first.
  void SetUp() override { GuiTest::App(); }
};

TEST_F(PreferencesDialogTest, OpensWithTheGivenValues) {
  TPreferences Given;
  Given.ColorScheme = 2;
  Given.RecvColor = QColor(0xFF, 0xA5, 0x00);  // "Orange"
  Given.SendColor = QColor(0x12, 0x34, 0x56);  // no name: the custom entry
  Given.BackColor = QColor(0xFF, 0x00, 0xFF);  // "Fuchsia" and "Magenta": the first one
  Given.TextColor = QColor(0x7B, 0x68, 0xEE);  // "Medium slate blue", which stands twice
  Given.RateValue = Common::rvBits;
  Given.RateFormat = Common::vfGiga;
  Given.SizeFormat = Common::vfMega;
  TfmPreferences Dialog;
  Dialog.SetValues(Given);
  Dialog.show();

  EXPECT_EQ(Dialog.ColorSchemeBox()->objectName(), QStringLiteral("cmbColorScheme"));
  EXPECT_EQ(Items(Dialog.ColorSchemeBox()), (QStringList{"Citrus", "Springtime", "Retro", "Frost", "Cranberry", "Ocean", "Sunset"}));
  // The scheme box shows the given number 2 as it stands; it does not recompute the scheme from
  // the four colours.
  EXPECT_EQ(Dialog.ColorSchemeBox()->currentIndex(), 2);
  for (int Role = crRecv; Role <= crText; ++Role) {
    TColorBox* Box = Dialog.ColorBox(static_cast<TColorRole>(Role));
    // 143 is the 142 named colours plus the custom entry.
    EXPECT_EQ(Box->count(), 143);
    EXPECT_EQ(Box->maxVisibleItems(), 20);
    EXPECT_EQ(Box->itemText(TColorBox::CustomIndex), QStringLiteral("Custom..."));
  }
  EXPECT_EQ(Dialog.ColorBox(crRecv)->currentText(), QStringLiteral("Orange"));
  EXPECT_EQ(Dialog.ColorBox(crSend)->currentIndex(), TColorBox::CustomIndex);
  EXPECT_EQ(Dialog.ColorBox(crSend)->Color(), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(Dialog.ColorBox(crBack)->currentText(), QStringLiteral("Fuchsia"));
  // Two entries share this name, so the expected index pins which of the two equal entries the box
  // selects.
  EXPECT_EQ(Dialog.ColorBox(crText)->currentIndex(), 50);
  EXPECT_TRUE(Dialog.RateBitsButton()->isChecked());
  EXPECT_FALSE(Dialog.RateBytesButton()->isChecked());
  EXPECT_EQ(Items(Dialog.RateFormatBox()), (QStringList{"Auto", "Kb/s", "Mb/s", "Gb/s", "Tb/s"}));
  // Index 3 is "Gb/s", the giga step of the bit list shown just above.
  EXPECT_EQ(Dialog.RateFormatBox()->currentIndex(), 3);
  EXPECT_EQ(Items(Dialog.SizeFormatBox()), (QStringList{"Auto", "KB", "MB", "GB", "TB"}));
  EXPECT_EQ(Dialog.SizeFormatBox()->currentIndex(), 2);
  // Reading the values back from the controls must give exactly what was set, including the custom
  // colour and the repeated name.
  EXPECT_EQ(Dialog.Values(), Given);

  // The preview: a line graph with a time axis, sample data, the given colours.
  const THistogramPainter& Chart = Dialog.Preview()->Chart();
  EXPECT_EQ(Chart.ChartType, htLineGraph);
  EXPECT_TRUE(Chart.ShowTimeAxis);
  EXPECT_FALSE(Chart.ShowOffsetLabel);
  // These only check that sample data is filled at both ends of each flow, up to index 7199.
  EXPECT_GE(Chart.RecvFlow().Item(0), 200000u);
  EXPECT_GE(Chart.SendFlow().Item(7199), 100000u);
  EXPECT_EQ(Chart.RecvColor, Given.RecvColor);
  EXPECT_EQ(Chart.SendColor, Given.SendColor);
  EXPECT_EQ(Chart.BackColor, Given.BackColor);
  EXPECT_EQ(Chart.TextColor, Given.TextColor);
  // 1000 because the given values count bits, matching Multiplier(rvBits).
  EXPECT_EQ(Chart.Multiplier, 1000);
}

TEST_F(PreferencesDialogTest, OceanSetsEveryColourAndALaterChangeKeepsOcean) {
  TfmPreferences Dialog;
  Dialog.show();
  Choose(Dialog.ColorSchemeBox(), Ocean);
  EXPECT_EQ(Dialog.ColorBox(crRecv)->Color(), OceanRecv);
  EXPECT_EQ(Dialog.ColorBox(crSend)->Color(), OceanSend);
  EXPECT_EQ(Dialog.ColorBox(crBack)->Color(), OceanBack);
  EXPECT_EQ(Dialog.ColorBox(crText)->Color(), OceanText);
  const THistogramPainter& Chart = Dialog.Preview()->Chart();
  EXPECT_EQ(Chart.RecvColor, OceanRecv);
  EXPECT_EQ(Chart.SendColor, OceanSend);
  EXPECT_EQ(Chart.BackColor, OceanBack);
  EXPECT_EQ(Chart.TextColor, OceanText);

  // The preview really paints them: mostly the background, and the download series.
  const QImage Picture = Dialog.Preview()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int Back = 0, Recv = 0;
  for (int Y = 0; Y < Picture.height(); ++Y)
    for (int X = 0; X < Picture.width(); ++X) {
      const QRgb Pixel = Picture.pixel(X, Y) & 0xFFFFFF;
      Back += Pixel == (OceanBack.rgb() & 0xFFFFFF);
      Recv += Pixel == (OceanRecv.rgb() & 0xFFFFFF);
    }
  // For a 400 by 200 preview the background must cover more than 26666 pixels, and the download
  // colour more than 200.
  EXPECT_GT(Back, Picture.width() * Picture.height() / 3);
  EXPECT_GT(Recv, Picture.width() / 2);

  TColorBox* Download = Dialog.ColorBox(crRecv);
  Choose(Download, IndexOfColor(Download, QStringLiteral("Red")));
  // Picking a single colour must not move the scheme box or reset the scheme number.
  EXPECT_EQ(Dialog.ColorSchemeBox()->currentIndex(), Ocean);
  EXPECT_EQ(Dialog.Values().ColorScheme, Ocean);
  EXPECT_EQ(Dialog.Values().RecvColor, QColor(Qt::red));
  EXPECT_EQ(Dialog.Values().SendColor, OceanSend);
  // Chart is a reference to the preview's painter, so it shows the new colour without being
  // fetched again.
  EXPECT_EQ(Chart.RecvColor, QColor(Qt::red));
}

TEST_F(PreferencesDialogTest, BitsRenamesTheSpeedItemsAndKeepsTheChoice) {
  TfmPreferences Dialog;
  Dialog.show();
  // Only the index is set here, with no activated signal, to check that a rename of the items
  // keeps the current choice.
  Dialog.RateFormatBox()->setCurrentIndex(2);
  Dialog.RateBitsButton()->click();
  EXPECT_EQ(Items(Dialog.RateFormatBox()), (QStringList{"Auto", "Kb/s", "Mb/s", "Gb/s", "Tb/s"}));
  // Index 2 is still the mega step, now labelled "Mb/s", so the value stays vfMega.
  EXPECT_EQ(Dialog.RateFormatBox()->currentIndex(), 2);
  EXPECT_EQ(Dialog.Values().RateValue, Common::rvBits);
  EXPECT_EQ(Dialog.Values().RateFormat, Common::vfMega);
  EXPECT_EQ(Dialog.Preview()->Chart().Multiplier, 1000);
  Dialog.RateBytesButton()->click();
  EXPECT_EQ(Items(Dialog.RateFormatBox()), (QStringList{"Auto", "KB/s", "MB/s", "GB/s", "TB/s"}));
  EXPECT_EQ(Dialog.RateFormatBox()->currentIndex(), 2);
  EXPECT_EQ(Dialog.Preview()->Chart().Multiplier, 1024);
  Dialog.SizeFormatBox()->setCurrentIndex(4);
  EXPECT_EQ(Dialog.Values().SizeFormat, Common::vfTera);
}

TEST_F(PreferencesDialogTest, TheCustomEntryAsksForAColour) {
  TColorBox Box;
  QList<QColor> Changes;
  // Records every ColorChanged emission, so the final list shows which actions emit it and which
  // do not.
  QObject::connect(&Box, &TColorBox::ColorChanged, [&](const QColor& C) { Changes.append(C); });
  Box.SetColor(Qt::blue);
  const int Blue = Box.currentIndex();
  ASSERT_EQ(Box.currentText(), QStringLiteral("Blue"));

  // An empty optional stands for a cancelled colour picker, as the reset below shows.
  std::optional<QColor> Answer = QColor(1, 2, 3);
  QColor AskedWith;
  Box.SetPickColor([&](const QColor& Current, QWidget*) {
    AskedWith = Current;
    return Answer;
  });
  Choose(&Box, TColorBox::CustomIndex);
  // The picker is called with the box's current colour, so it can open on what is already shown.
  EXPECT_EQ(AskedWith, QColor(Qt::blue));
  EXPECT_EQ(Box.Color(), QColor(1, 2, 3));
  EXPECT_EQ(Box.currentIndex(), TColorBox::CustomIndex);

  // Cancelled: the colour stays what it was.
  Answer.reset();
  Choose(&Box, TColorBox::CustomIndex);
  EXPECT_EQ(Box.Color(), QColor(1, 2, 3));

  // A custom colour that has a name selects the name.
  Answer = QColor(0xDA, 0xA5, 0x20);
  Choose(&Box, TColorBox::CustomIndex);
  EXPECT_EQ(Box.currentText(), QStringLiteral("Goldenrod"));
  Answer.reset();
  Choose(&Box, TColorBox::CustomIndex);
  // After a cancel the box shows the named entry again rather than the custom one.
  EXPECT_EQ(Box.currentText(), QStringLiteral("Goldenrod"));

  Choose(&Box, Blue);
  // SetColor and the cancelled pick emit nothing, and choosing the existing Goldenrod again emits
  // nothing either; only the three real changes are recorded.
  EXPECT_EQ(Changes, (QList<QColor>{QColor(1, 2, 3), QColor(0xDA, 0xA5, 0x20), QColor(Qt::blue)}));
}

// Runs the dialog modally; Act works on it while it is open and then closes it.
bool RunModal(TPreferences& Values, const std::function<void(TfmPreferences&)>& Act) {
  bool Seen = false;
  // A zero-delay timer fires only once Execute's modal loop processes events, so the dialog is
  // already the active modal widget by then.
  QTimer::singleShot(0, [&] {
    auto* Dialog = qobject_cast<TfmPreferences*>(QApplication::activeModalWidget());
    // If no modal dialog is open, Seen stays false and the expectation below reports it.
    if (Dialog == nullptr) return;
    Seen = true;
    Act(*Dialog);
  });
  // Execute returns true on accept and false on reject; the test below shows that Values changes
  // only on accept.
  const bool Result = TfmPreferences::Execute(Values);
  EXPECT_TRUE(Seen) << "the dialog was not shown modally";
  return Result;
}

TEST_F(PreferencesDialogTest, CancelLeavesTheValuesAndOkTakesTheChoice) {
  TPreferences Values;
  Values.ColorScheme = 1;
  const TPreferences Before = Values;
  auto Change = [](TfmPreferences& Dialog) {
    Choose(Dialog.ColorSchemeBox(), Ocean);
    Dialog.RateBitsButton()->click();
    // In the bit list index 1 is "Kb/s", and in the size list index 3 is "GB".
    Dialog.RateFormatBox()->setCurrentIndex(1);
    Dialog.SizeFormatBox()->setCurrentIndex(3);
  };
  EXPECT_FALSE(RunModal(Values, [&](TfmPreferences& Dialog) {
    Change(Dialog);
    Dialog.reject();
  }));
  // The same changes were made before the reject, so equality here shows that a cancel discards
  // all of them.
  EXPECT_EQ(Values, Before);

  EXPECT_TRUE(RunModal(Values, [&](TfmPreferences& Dialog) {
    Change(Dialog);
    Dialog.accept();
  }));
  EXPECT_EQ(Values.ColorScheme, Ocean);
  EXPECT_EQ(Values.BackColor, OceanBack);
  EXPECT_EQ(Values.RateValue, Common::rvBits);
  EXPECT_EQ(Values.RateFormat, Common::vfKilo);
  EXPECT_EQ(Values.SizeFormat, Common::vfGiga);
}

TEST_F(PreferencesDialogTest, TextsAreTranslated) {
  Language().LoadBuiltIn();
  Language().SetLanguage(QStringLiteral("German"));
  {
    // The dialog sits in its own scope so it is destroyed before the language is reloaded after
    // the block.
    TfmPreferences Dialog;
    Dialog.show();
    EXPECT_EQ(Dialog.windowTitle(), Language().Translate(QStringLiteral("Preferences")));
    EXPECT_NE(Dialog.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(Dialog.ColorSchemeBox()->itemText(0), QStringLiteral("Zitrus"));
    EXPECT_EQ(Dialog.ColorBox(crRecv)->itemText(1), QStringLiteral("Indischrot"));
    // The custom entry is the translated "Custom" with "..." added after it, not a separate
    // translated string.
    EXPECT_EQ(Dialog.ColorBox(crRecv)->itemText(0), Language().Translate(QStringLiteral("Custom")) + QStringLiteral("..."));
    EXPECT_EQ(Dialog.RateFormatBox()->itemText(0), Language().Translate(QStringLiteral("Auto")));
  }
  Language().LoadFromText({});
}

}  // namespace
