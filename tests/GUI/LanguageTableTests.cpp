// The built-in language table against the console's sources: every text the console
// translates has a key in the English section, every language present carries every key
// with a usable translation, and the sections and window scales are those of the table.

#include "GUI/Lang/Language.h"
#include "GUITestApp.h"
#include "TextScanner.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using namespace GUI;
using namespace GUITest;

namespace {

// One row of the expected table: a section name and its WindowScale in percent. It is compared as
// text with the section's value, so 120 must be stored exactly as "120".
struct TSectionScale {
  const char* Name;
  int Scale;
};

// The languages of the console, in table order, with their window scales.
constexpr TSectionScale SECTIONS[] = {
    {"English", 100}, {"Russian", 130},  {"Japanese", 120}, {"German", 120},
    {"French", 120},  {"Portuguese", 120}, {"Italian", 120}, {"Polish", 110},
    {"Slovak", 110},  {"Dutch", 120},    {"Spanish", 120},  {"Chinese (Simplified)", 100},
    {"Danish", 100},  {"Norwegian", 100}, {"Chinese (Traditional)", 100}, {"Czech", 100},
};

// The reference section: every other section is checked against its key list, and each text found
// in the sources must be one of its keys.
const QString ENGLISH = QStringLiteral("English");
// Stored in each section as an ordinary key but not as a text, so the key comparisons below leave
// it out.
const QString WINDOW_SCALE = QStringLiteral("WindowScale");

// Loads a fresh table from the built-in data on every call, so no test sees a language chosen by
// another test on the program-wide table.
TLanguage BuiltIn() {
  TLanguage Table;
  Table.LoadBuiltIn();
  return Table;
}

// "%s", "%d", "%u" in order: a translation must take the same arguments as its key.
QStringList Placeholders(const QString& Text) {
  // Static, so it is built once. Matches %s, %d, %u and a literal %%. Comparing the lists also
  // compares order, so "%s of %d" and "%d of %s" differ.
  static const QRegularExpression Placeholder(QStringLiteral("%[sdu%]"));
  QStringList Result;
  auto It = Placeholder.globalMatch(Text);
  while (It.hasNext()) Result.append(It.next().captured());
  return Result;
}

// Only Translate and EnglishText calls with a literal argument count; comments and calls inside
// other strings are skipped. Each key is cleaned as the table looks it up: trailing dots and &
// marks go, joined literals split into trimmed lines, and escaped quotes survive.
TEST(TextScannerTest, FindsTranslatedLiteralsAsTheTableSeesThem) {
  const QString Source = QStringLiteral(R"cpp(
    // Translate("In a comment") is not shown
    auto A = Translate(QStringLiteral("Preferences..."));
    auto B = GUI::Translate("Line one\n"
                            "  Line two  ");
    auto C = EnglishText("&Connect to...");
    auto D = Translate(SomeVariable);
    /* EnglishText("Also a comment") */ auto E = Translate(u"Say \"hi\"");
    auto F = QString("Translate(\"inside a string\")");
  )cpp");
  const auto Found = ScanCpp(Source, QStringLiteral("x.cpp"));
  QStringList Keys;
  for (const TFoundText& F : Found) Keys.append(F.Key);
  EXPECT_EQ(Keys, QStringList({"Preferences", "Line one", "Line two", "Connect to", "Say \"hi\""}));
  ASSERT_FALSE(Found.empty());
  EXPECT_EQ(Found.front().Where, QStringLiteral("x.cpp:3"));

  // In a form only the strings of titles, texts and tab titles count. objectName and strings
  // marked notr="true" are skipped, and &amp; becomes the & that is then stripped.
  const QString Form = QStringLiteral(R"xml(<?xml version="1.0"?>
<ui version="4.0"><widget class="QDialog" name="fmX">
  <property name="windowTitle"><string>Global Hotkey</string></property>
  <property name="objectName"><string>ignored</string></property>
  <widget class="QLabel" name="l"><property name="text"><string>&amp;Name</string></property>
    <property name="toolTip"><string notr="true">not translated</string></property></widget>
  <widget class="QWidget" name="tab"><attribute name="title"><string>This Month</string></attribute></widget>
</widget></ui>)xml");
  QStringList FormKeys;
  for (const TFoundText& F : ScanUi(Form, QStringLiteral("x.ui"))) FormKeys.append(F.Key);
  EXPECT_EQ(FormKeys, QStringList({"Global Hotkey", "Name", "This Month"}));
}

TEST(LanguageTableTest, EveryTranslatedTextOfTheSourcesIsInTheEnglishSection) {
  const TLanguage Table = BuiltIn();
  const QStringList EnglishKeys = Table.Keys(ENGLISH);
  const QSet<QString> Keys(EnglishKeys.cbegin(), EnglishKeys.cend());
  ASSERT_FALSE(Keys.isEmpty()) << "the built-in table has no English section";
  // Scans the GUI sources under the directory the build passes in. Checking for an empty result
  // keeps a wrong path from passing without checking anything.
  const auto Found = ScanFolder(QStringLiteral(QUILLON_SOURCE_DIR "/src/GUI"));
  ASSERT_FALSE(Found.empty()) << "no translated text found in the sources";
  // Every miss is gathered with its file:line before the single check, so one failure lists all
  // missing keys.
  QStringList Missing;
  for (const TFoundText& F : Found)
    if (!Keys.contains(F.Key)) Missing.append(F.Where + QStringLiteral(": ") + F.Key);
  EXPECT_TRUE(Missing.isEmpty()) << "texts without a key in English.ini:\n" << Missing.join(u'\n').toStdString();
}

TEST(LanguageTableTest, EnglishMapsEveryKeyToItself) {
  const TLanguage Table = BuiltIn();
  EXPECT_EQ(Table.Value(ENGLISH, WINDOW_SCALE), QStringLiteral("100"));
  // Apart from WindowScale, each English value must equal its key, so translating into English
  // never changes a text.
  for (const QString& Key : Table.Keys(ENGLISH))
    if (Key != WINDOW_SCALE) {
      EXPECT_EQ(Table.Value(ENGLISH, Key), Key);
    }
  // The rate and size units and the time units are keys.
  for (const char* Unit : {"b", "Kb", "Mb", "Gb", "Tb", "B", "KB", "MB", "GB", "TB", "s", "m", "h", "now"})
    EXPECT_TRUE(Table.Keys(ENGLISH).contains(QString::fromLatin1(Unit))) << Unit;
}

TEST(LanguageTableTest, EveryLanguagePresentTranslatesEveryKey) {
  const TLanguage Table = BuiltIn();
  const QStringList EnglishKeys = Table.Keys(ENGLISH);
  const QSet<QString> KeySet(EnglishKeys.cbegin(), EnglishKeys.cend());
  for (const TSectionScale& S : SECTIONS) {
    const QString Name = QString::fromUtf8(S.Name);
    // A language missing from the table is skipped here; the section-order test below reports it
    // as a skip.
    if (Name == ENGLISH || !Table.Sections().contains(Name)) continue;
    QStringList Problems;
    if (Table.Value(Name, WINDOW_SCALE) != QString::number(S.Scale))
      Problems.append(QStringLiteral("WindowScale is %1, not %2").arg(Table.Value(Name, WINDOW_SCALE)).arg(S.Scale));
    for (const QString& Key : EnglishKeys) {
      if (Key == WINDOW_SCALE) continue;
      const QString Value = Table.Value(Name, Key);
      // An empty value is reported as missing; otherwise the placeholder lists must match in kind
      // and in order.
      if (Value.isEmpty()) Problems.append(QStringLiteral("missing: ") + Key);
      else if (Placeholders(Value) != Placeholders(Key)) Problems.append(QStringLiteral("placeholders differ: ") + Key + QStringLiteral(" = ") + Value);
    }
    for (const QString& Key : Table.Keys(Name))
      if (!KeySet.contains(Key)) Problems.append(QStringLiteral("key not in English: ") + Key);
    EXPECT_TRUE(Problems.isEmpty()) << Name.toStdString() << ":\n" << Problems.join(u'\n').toStdString();
  }
}

TEST(LanguageTableTest, SectionsAreTheLanguagesOfTheConsoleInOrder) {
  const TLanguage Table = BuiltIn();
  QStringList Expected;
  QStringList Missing;
  for (const TSectionScale& S : SECTIONS) {
    const QString Name = QString::fromUtf8(S.Name);
    // Expected keeps the order of SECTIONS and drops the languages the table lacks, so comparing
    // it with Sections() rejects both unknown sections and a wrong order.
    if (Table.Sections().contains(Name)) Expected.append(Name);
    else Missing.append(Name);
  }
  // Nothing else, and in the table's order.
  EXPECT_EQ(Table.Sections(), Expected);
  // The skip comes after the comparison, so a failed comparison still fails the test; only a table
  // that merely lacks some languages ends as skipped.
  if (!Missing.isEmpty()) GTEST_SKIP() << "languages not in the table yet: " << Missing.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
