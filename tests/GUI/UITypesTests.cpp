// Display settings and helpers: rate, size and date texts in the chosen language and
// locale, colour shading, font fitting, host checks and the message boxes.

#include "GUI/Lang/Language.h"
#include "GUI/Types/DialogMessage.h"
#include "GUI/Types/UITypes.h"
#include "GUI/Types/Validator.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QPainter>
#include <QTimer>

using namespace GUI;

namespace {

// Language table for the tests, loaded in SetUp. German gives its own texts for units and day
// words, so the German tests can tell translated output from the English default. "Kb" maps to
// "Kbit", which is what the German rate test expects.
const QByteArray TABLE = QByteArrayLiteral(
    "[English]\nWindowScale = 100\n"
    "[German]\nWindowScale = 120\nKB = KB\ns = s\nB = B\nKb = Kbit\nNone = Keines\nToday = Heute\n"
    "Yesterday = Gestern\nTomorrow = Morgen\n");

class UITypesTest : public ::testing::Test {
protected:
  // Each test starts from the US English locale and this table, because tests switch language and
  // locale and the formatting results depend on both.
  void SetUp() override {
    GUITest::App();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Language().LoadFromText(TABLE);
  }
  void TearDown() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // An empty table is loaded so that later tests do not inherit translations.
    Language().LoadFromText({});
  }
};

TEST_F(UITypesTest, RateAndSizeTexts) {
  TSettings Settings;
  struct TCase {
    std::uint64_t Value;
    std::int32_t BlankBelow;
    bool Rate;
    Common::TRateValue Unit;
    const char* Expected;
  } Cases[] = {
      {999, -1, false, Common::rvBytes, "999 B"},
      {1000, -1, false, Common::rvBytes, "1.0 KB"},
      {1536, -1, false, Common::rvBytes, "1.5 KB"},
      {2048, -1, false, Common::rvBytes, "2 KB"},
      {150000, -1, false, Common::rvBytes, "146 KB"},
      {0, 0, false, Common::rvBytes, ""},
      {1, 0, false, Common::rvBytes, "1 B"},
      {1024, 1024, true, Common::rvBytes, ""},
      {1025, 1024, true, Common::rvBytes, "1.0 KB/s"},
      {1536, 1024, true, Common::rvBytes, "1.5 KB/s"},
      {1536, 1024, true, Common::rvBits, "12.3 Kb/s"},
      {0, -1, true, Common::rvBytes, "0 B/s"},
  };
  for (const TCase& C : Cases) {
    Settings.RateValue = C.Unit;
    // BlankBelow -1 never blanks. Otherwise values up to and including it give an empty text: 1024
    // at 1024 is blank, 1025 is not. Sizes from 2 KB up show whole units, e.g. 150000 / 1024 =
    // 146.5 shows as "146 KB". Below that, one decimal is kept, so 1000 / 1024 rounds to "1.0 KB".
    const QString Text = C.Rate ? Settings.FormatRate(C.Value, C.BlankBelow) : Settings.FormatSize(C.Value, C.BlankBelow);
    EXPECT_EQ(Text, QString::fromUtf8(C.Expected)) << C.Value << " blank below " << C.BlankBelow;
  }
  // With rvBits, 1536 bytes are 12288 bits, and 12288 / 1000 gives "12.3 Kb/s". Bits are therefore
  // scaled by 1000, not by 1024.
  Settings.RateValue = Common::rvBytes;
  Settings.SizeFormat = Common::vfMega;
  Settings.RateFormat = Common::vfKilo;
  // A fixed unit overrides the automatic choice. 3 * 1048576 bytes are 3 MB as a size but 3072
  // KB/s as a rate, because the rate is held at kilo.
  EXPECT_EQ(Settings.FormatSize(3 * 1048576ULL, -1), QStringLiteral("3 MB"));
  EXPECT_EQ(Settings.FormatRate(3 * 1048576ULL, -1), QStringLiteral("3072 KB/s"));
}

TEST_F(UITypesTest, TextsFollowLanguageAndLocale) {
  TSettings Settings;
  Language().SetLanguage(QStringLiteral("German"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The German locale supplies the decimal comma, and the table supplies the "Kbit" unit text.
  EXPECT_EQ(Settings.FormatSize(1536, -1), QStringLiteral("1,5 KB"));
  Settings.RateValue = Common::rvBits;
  EXPECT_EQ(Settings.FormatRate(1536, 1024), QStringLiteral("12,3 Kbit/s"));
}

TEST_F(UITypesTest, DateToStr) {
  const TSettings Settings;
  const QDate Today(2026, 3, 1);
  EXPECT_EQ(Settings.DateToStr(QDate(), Today), QStringLiteral("None"));
  // This date counts as no date, just like a null QDate.
  EXPECT_EQ(Settings.DateToStr(QDate(1899, 12, 30), Today), QStringLiteral("None"));
  EXPECT_EQ(Settings.DateToStr(Today, Today), QStringLiteral("Today"));
  EXPECT_EQ(Settings.DateToStr(QDate(2026, 2, 28), Today), QStringLiteral("Yesterday")); // across a month end
  EXPECT_EQ(Settings.DateToStr(QDate(2026, 3, 2), Today), QStringLiteral("Tomorrow"));
  EXPECT_EQ(Settings.DateToStr(QDate(2026, 2, 27), Today), QLocale().toString(QDate(2026, 2, 27), QLocale::ShortFormat));
  // The short US format puts month first and uses a two-digit year.
  EXPECT_EQ(Settings.DateToStr(QDate(2026, 2, 27), Today), QStringLiteral("2/27/26"));

  Language().SetLanguage(QStringLiteral("German"));
  // Without a second argument, the comparison date is the current date.
  EXPECT_EQ(Settings.DateToStr(QDate::currentDate().addDays(-1)), QStringLiteral("Gestern"));
  EXPECT_EQ(Settings.DateToStr(QDate()), QStringLiteral("Keines"));
}

TEST_F(UITypesTest, DefaultsAreTheStoredDefaults) {
  const TSettings Settings;
  EXPECT_EQ(Settings.RecvColor, QColor(0xFF, 0xA5, 0x00));
  EXPECT_EQ(Settings.SendColor, QColor(0x9A, 0xCD, 0x32));
  EXPECT_EQ(Settings.BackColor, QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(Settings.TextColor, QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(Settings.TickWidth, 5);
  // ColorToRef packs red into the low byte and blue into the high byte: 0xFF + 0xA5 * 256 + 0x00 *
  // 65536 = 42495.
  EXPECT_EQ(ColorToRef(Settings.RecvColor), 42495u);
  // 0x9A + 0xCD * 256 + 0x32 * 65536 = 3329434.
  EXPECT_EQ(ColorToRef(Settings.SendColor), 3329434u);
}

TEST_F(UITypesTest, LightenAndDarken) {
  const QColor Orange(0xFF, 0xA5, 0x00);
  // v + (255 - v) * p / 100 and v - v * p / 100, in integers.
  EXPECT_EQ(LightenColor(Orange, 75), QColor(255, 232, 191));
  // The division truncates: 165 * 75 / 100 = 123, and 165 - 123 = 42. For red, 255 * 75 / 100 =
  // 191, and 255 - 191 = 64.
  EXPECT_EQ(DarkenColor(Orange, 75), QColor(64, 42, 0));
  EXPECT_EQ(DarkenColor(QColor(128, 128, 128), 50), QColor(64, 64, 64));
  EXPECT_EQ(LightenColor(Orange, 0), Orange);
  EXPECT_EQ(LightenColor(Orange, 100), QColor(255, 255, 255));
  EXPECT_EQ(DarkenColor(Orange, 100), QColor(0, 0, 0));
}

TEST_F(UITypesTest, FormatTextFillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatText(QStringLiteral("End %s?"), {QStringLiteral("firefox")}), QStringLiteral("End firefox?"));
  EXPECT_EQ(FormatText(QStringLiteral("%s: %s (%s)"), {"a", "b", "c"}), QStringLiteral("a: b (c)"));
  EXPECT_EQ(FormatText(QStringLiteral("%d%% of %s"), {"50", "x"}), QStringLiteral("50% of x"));
  // A placeholder with no argument left stays as written. "%%" becomes a single "%".
  EXPECT_EQ(FormatText(QStringLiteral("%s and %s"), {"one"}), QStringLiteral("one and %s"));
  EXPECT_EQ(FormatText(QStringLiteral("%s"), {QStringLiteral("100%s")}), QStringLiteral("100%s")); // arguments are not re-read
  EXPECT_EQ(FormatText(QStringLiteral("tail %"), {}), QStringLiteral("tail %"));
}

// The result is checked against measurements of the same font on the same image, so the test does
// not depend on the fonts a machine has.
TEST_F(UITypesTest, FitFontSizeFindsTheLargestSizeThatFits) {
  QImage Image(400, 200, QImage::Format_ARGB32);
  QPainter Painter(&Image);
  QFont Font = Painter.font();
  Font.setPointSize(9);
  Painter.setFont(Font);
  const QString Text = QStringLiteral("1h 59m");
  for (const QSize Box : {QSize(60, 20), QSize(200, 80), QSize(20, 8)}) {
    const int Size = FitFontSize(Painter, Text, Box);
    EXPECT_EQ(Painter.font().pointSize(), 9) << "the painter's font is restored";
    auto Extent = [&](int S) {
      QFont F = Font;
      F.setPointSize(S);
      return QFontMetrics(F, &Image).size(Qt::TextSingleLine, Text);
    };
    const QSize At = Extent(Size);
    const QSize Above = Extent(Size + 1);
    // In the 20 by 8 box even the smallest size may overflow. Only the rule that one size larger
    // must not fit is checked there.
    if (Size > 1) {
      EXPECT_TRUE(At.width() <= Box.width() && At.height() <= Box.height()) << Size;
    }
    // FitFontSize must return the largest size that fits, so Size + 1 must overflow the box in
    // width or height.
    EXPECT_FALSE(Above.width() <= Box.width() && Above.height() <= Box.height()) << Size;
  }
}

TEST_F(UITypesTest, HostNames) {
  struct TCase {
    const char* Text;
    bool Host, V4, V6;
  } Cases[] = {
      {"server", true, false, false},
      {"my-pc.example.org", true, false, false},
      {"192.168.1.10", true, true, false},
      {"fe80::1", false, false, true},
      {"bad host!", false, false, false},
      {"-leading", false, false, false},
      {"trailing.", false, false, false},
      {"", false, false, false},
      {"ünïcode", false, false, false},
      {"256.1.1.1", true, false, false},
  };
  for (const TCase& C : Cases) {
    const QString Text = QString::fromUtf8(C.Text);
    EXPECT_EQ(TValidator::IsValidHostName(Text), C.Host) << C.Text;
    EXPECT_EQ(TValidator::IsValidIPv4Addr(Text), C.V4) << C.Text;
    EXPECT_EQ(TValidator::IsValidIPv6Addr(Text), C.V6) << C.Text;
  }
}

// Answers the next modal message box after recording what it shows.
struct TBoxSeen {
  QString Caption, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
};

void AnswerNextBox(TBoxSeen& Seen, QMessageBox::StandardButton Answer) {
  // Confirm and the other boxes block in their own modal loop. A zero timer fires inside that
  // loop, when the box is the active modal widget. Seen is captured by reference, so it must
  // outlive the box.
  QTimer::singleShot(0, [&Seen, Answer] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(Box, nullptr);
    Seen.Caption = Box->windowTitle();
    Seen.Text = Box->text();
    Seen.Icon = Box->icon();
    // Buttons are recorded as standard-button numbers, so tests compare sets of buttons
    // independent of language.
    for (QAbstractButton* B : Box->buttons()) Seen.Buttons.append(QString::number(Box->standardButton(B)));
    Box->button(Answer)->click();
  });
}

TEST_F(UITypesTest, MessageBoxes) {
  TBoxSeen Seen;
  AnswerNextBox(Seen, QMessageBox::Ok);
  EXPECT_TRUE(TDialogMessage::Confirm(QStringLiteral("End %s?"), {QStringLiteral("firefox")}));
  EXPECT_EQ(Seen.Caption, QStringLiteral("Marovane Quillon"));
  EXPECT_EQ(Seen.Text, QStringLiteral("End firefox?"));
  EXPECT_EQ(Seen.Icon, QMessageBox::Question);
  EXPECT_EQ(Seen.Buttons.size(), 2);

  // Seen is reset, because the helper appends buttons instead of replacing them.
  Seen = {};
  AnswerNextBox(Seen, QMessageBox::Cancel);
  EXPECT_FALSE(TDialogMessage::Confirm(QStringLiteral("Sure?")));

  Seen = {};
  AnswerNextBox(Seen, QMessageBox::Ok);
  TDialogMessage::Error(QStringLiteral("Incorrect input: %s"), {QStringLiteral("x")});
  // Error uses a shorter caption than Confirm and Warning, and it shows only an Ok button.
  EXPECT_EQ(Seen.Caption, QStringLiteral("Quillon"));
  EXPECT_EQ(Seen.Text, QStringLiteral("Incorrect input: x"));
  EXPECT_EQ(Seen.Icon, QMessageBox::Critical);
  EXPECT_EQ(Seen.Buttons, QStringList({QString::number(QMessageBox::Ok)}));

  Seen = {};
  AnswerNextBox(Seen, QMessageBox::Ok);
  TDialogMessage::Warning(QStringLiteral("100% sure"));
  EXPECT_EQ(Seen.Caption, QStringLiteral("Marovane Quillon"));
  EXPECT_EQ(Seen.Text, QStringLiteral("100% sure")); // without arguments the text is not a template
  EXPECT_EQ(Seen.Icon, QMessageBox::Warning);
}

TEST_F(UITypesTest, ShellOpenReportsAProgramThatCannotStart) {
  // An executable file that the system cannot run (no program format, no interpreter).
  QTemporaryDir Dir;
  const QString Path = Dir.filePath(QStringLiteral("not-a-program"));
  QFile File(Path);
  ASSERT_TRUE(File.open(QIODevice::WriteOnly));
  File.write("\x01\x02 neither ELF nor script\n");
  File.close();
  File.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  try {
    ShellOpen(Path);
    FAIL() << "a file that cannot run was reported as started";
  } catch (const Common::Exception& E) {
    // A failed start is reported by throwing Common::Exception with the path in the message,
    // rather than by returning a value.
    EXPECT_EQ(QString::fromUtf8(E.what()), QStringLiteral("Cannot open ") + Path);
  }
}

}  // namespace
