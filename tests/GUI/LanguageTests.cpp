// The language table: translation rules, language selection, language files, window
// scales and the start-up choice from the locale.

#include "GUI/Lang/Language.h"
#include "GUI/Lang/Translate.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace GUI;

namespace {

// A small table. German covers the rule tests with a padded value, a %s key and a lowercase b.
// Russian lacks Preferences, Czech and Danish hold only scales of 250 and 99, and the first line
// is a comment.
const QByteArray TABLE = QByteArrayLiteral(
    "\xEF\xBB\xBF; test table\n"
    "[English]\n"
    "WindowScale = 100\n"
    "Preferences = Preferences\n"
    "Exit = Exit\n"
    "\n"
    "[German]\n"
    "WindowScale = 120\n"
    "Preferences = Einstellungen\n"
    "Exit =   Beenden  \n"
    "End %s? = %s beenden?\n"
    "Enter a zero for unlimited speed. = Null bedeutet unbegrenzte Geschwindigkeit.\n"
    "Limits = Begrenzungen\n"
    "b = Bit\n"
    "\n"
    "[Russian]\n"
    "WindowScale = 130\n"
    "Exit = Выход\n"
    "[Czech]\n"
    "WindowScale = 250\n"
    "[Danish]\n"
    "WindowScale = 99\n");

// Each call gives a fresh table from TABLE with German current, leaving the program-wide table
// alone.
TLanguage GermanTable() {
  TLanguage Table;
  Table.LoadFromText(TABLE);
  Table.SetLanguage(QStringLiteral("German"));
  return Table;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void, and
// this one returns the path.
QString WriteFile(const QTemporaryDir& Dir, const char* Name, const QByteArray& Text) {
  const QString Path = Dir.filePath(QString::fromLatin1(Name));
  QFile File(Path);
  EXPECT_TRUE(File.open(QIODevice::WriteOnly));
  File.write(Text);
  return Path;
}

// Lookup trims blanks and control characters and sets trailing dots aside. The rest is looked up
// case-sensitively and the dots are put back. A key German lacks comes back unchanged, so "..."
// alone stays "...".
TEST(TranslateTest, SingleLineRules) {
  const TLanguage Table = GermanTable();
  struct TCase {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      {"Preferences", "Einstellungen"},
      {"Preferences...", "Einstellungen..."},      // looked up without its dots, which stay
      {"  \tPreferences...\x01 ", "Einstellungen..."}, // blanks and control characters trimmed
      {"Exit", "Beenden"},                           // the value is trimmed too
      {"Unknown text", "Unknown text"},              // a missing key stays English
      {"Unknown...", "Unknown..."},
      {"...", "..."},
      {"exit", "exit"},                              // keys are case-sensitive
      {"b", "Bit"},
      {"B", "B"},
      {"End %s?", "%s beenden?"},
      {"", ""},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(Table.Translate(QString::fromUtf8(C.Text)), QString::fromUtf8(C.Expected)) << C.Text;
}

// Splitting the second text at CR LF, lone CR and LF gives "", "  Limits  ", "", "Not in the
// table", "Exit...", "", "". Each line is trimmed and translated, the lines are joined with LF,
// and trimming the whole drops the empty first and last lines.
TEST(TranslateTest, MessagesOfSeveralLinesTranslateLineByLine) {
  const TLanguage Table = GermanTable();
  EXPECT_EQ(Table.Translate(QStringLiteral("Limits\nEnter a zero for unlimited speed.")),
            QStringLiteral("Begrenzungen\nNull bedeutet unbegrenzte Geschwindigkeit."));
  // An untranslated line stays English; blank lines stay blank; CR LF and lone CR are
  // line breaks too; the whole is trimmed.
  EXPECT_EQ(Table.Translate(QStringLiteral("\r\n  Limits  \r\n\r\nNot in the table\rExit...\n\n")),
            QStringLiteral("Begrenzungen\n\nNot in the table\nBeenden..."));
}

// Translate works on the program-wide Language() table, so this test changes shared state. Loading
// TABLE leaves English current and SetLanguage switches to German. Loading an empty text leaves a
// table with no sections, where Translate still trims.
TEST(TranslateTest, EntryPointUsesTheProgramTable) {
  Language().LoadFromText(TABLE);
  EXPECT_EQ(Translate(QStringLiteral("Preferences...")), QStringLiteral("Preferences..."));
  Language().SetLanguage(QStringLiteral("German"));
  EXPECT_EQ(Translate(QStringLiteral("Preferences...")), QStringLiteral("Einstellungen..."));
  Language().LoadFromText({});
  EXPECT_EQ(Translate(QStringLiteral(" Preferences ")), QStringLiteral("Preferences"));
}

// && stands for one literal & and every other & is removed, so a lone & leaves an empty string.
TEST(TranslateTest, StripHotkeyRemovesAcceleratorMarks) {
  EXPECT_EQ(StripHotkey(QStringLiteral("&File")), QStringLiteral("File"));
  EXPECT_EQ(StripHotkey(QStringLiteral("Save && E&xit")), QStringLiteral("Save & Exit"));
  EXPECT_EQ(StripHotkey(QStringLiteral("&")), QString());
}

TEST(LanguageTest, SetLanguage) {
  TLanguage Table;
  Table.LoadFromText(TABLE);
  EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("English"));
  Table.SetLanguage(QStringLiteral("Russian"));
  EXPECT_EQ(Table.Translate(QStringLiteral("Exit")), QStringLiteral("Выход"));
  Table.SetLanguage(QStringLiteral("Russian")); // the current one: nothing happens
  EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("Russian"));
  // Uses try/catch instead of EXPECT_THROW so the exception's message can be compared too.
  try {
    Table.SetLanguage(QStringLiteral("Klingon"));
    FAIL() << "an unknown language was accepted";
  } catch (const ELanguageError& E) {
    EXPECT_STREQ(E.what(), "No such language: Klingon");
  }
  // A rejected name leaves the current language as it was.
  EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("Russian"));
  EXPECT_THROW(Table.SetLanguage(QStringLiteral("russian")), ELanguageError); // names are case-sensitive
}

// WindowScale is the section's percentage divided by 100. An empty table gives 1.0, and the
// table's 250 for Czech and 99 for Danish both give 1.0 as well. NeedsScaling is true only when
// the factor is above 1.0.
TEST(LanguageTest, WindowScale) {
  TLanguage Table;
  EXPECT_DOUBLE_EQ(Table.WindowScale(), 1.0); // empty table
  Table.LoadFromText(TABLE);
  struct TCase {
    const char* Language;
    double Scale;
  } Cases[] = {{"English", 1.0}, {"German", 1.2}, {"Russian", 1.3}, {"Czech", 1.0}, {"Danish", 1.0}};
  for (const TCase& C : Cases) {
    Table.SetLanguage(QString::fromLatin1(C.Language));
    EXPECT_DOUBLE_EQ(Table.WindowScale(), C.Scale) << C.Language;
    EXPECT_EQ(Table.NeedsScaling(), C.Scale > 1.0) << C.Language;
  }
}

// GetLanguages sorts the section names; Sections keeps the order in which they appear in the text.
TEST(LanguageTest, GetLanguagesIsSorted) {
  TLanguage Table;
  Table.LoadFromText(TABLE);
  EXPECT_EQ(Table.GetLanguages(), QStringList({"Czech", "Danish", "English", "German", "Russian"}));
  EXPECT_EQ(Table.Sections(), QStringList({"English", "German", "Russian", "Czech", "Danish"}));
}

// A file with one section replaces the whole table. Its section becomes current and the only
// choice, and lookups keep the same trailing-dot rule.
TEST(LanguageTest, LoadFromFileTakesItsOneSection) {
  QTemporaryDir Dir;
  const QString Path = WriteFile(Dir, "mine.ini", "[Esperanto]\nWindowScale = 110\nExit = Eliri\n");
  TLanguage Table;
  Table.LoadFromText(TABLE);
  Table.LoadFromFile(Path);
  EXPECT_TRUE(Table.FromFile());
  EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("Esperanto"));
  EXPECT_EQ(Table.GetLanguages(), QStringList({"Esperanto"}));
  EXPECT_EQ(Table.Translate(QStringLiteral("Exit...")), QStringLiteral("Eliri..."));
  EXPECT_DOUBLE_EQ(Table.WindowScale(), 1.1);
}

// A file with no section or with two is rejected with a fixed message. The third file is rejected
// too, and for it only the file's path in the message is checked.
TEST(LanguageTest, LoadFromFileErrorsKeepTheTable) {
  QTemporaryDir Dir;
  struct TCase {
    const char* Name;
    QByteArray Text;
    const char* Message; // empty: only the path is checked
  } Cases[] = {
      {"none.ini", "; only a comment\nExit = Ende\n", "Language file must contain one section"},
      {"two.ini", "[A]\nExit = a\n[B]\nExit = b\n", "Language file must contain one section"},
      {"binary.ini", QByteArray("[A]\nExit = \xFF\xFE\n", 14), ""},
  };
  for (const TCase& C : Cases) {
    const QString Path = WriteFile(Dir, C.Name, C.Text);
    // Each case starts from a fresh German table, so a change left by an earlier case cannot hide
    // a failure.
    TLanguage Table = GermanTable();
    try {
      Table.LoadFromFile(Path);
      ADD_FAILURE() << C.Name << " was accepted";
    } catch (const ELanguageError& E) {
      if (*C.Message) EXPECT_STREQ(E.what(), C.Message);
      else EXPECT_TRUE(QString::fromUtf8(E.what()).contains(Path)) << E.what();
    }
    // The languages the user could choose before stay, and so does the current one.
    EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("German")) << C.Name;
    // 5 is the number of sections in TABLE.
    EXPECT_EQ(Table.GetLanguages().size(), 5) << C.Name;
    EXPECT_EQ(Table.Translate(QStringLiteral("Exit")), QStringLiteral("Beenden")) << C.Name;
    EXPECT_FALSE(Table.FromFile());
  }
  TLanguage Table = GermanTable();
  // A missing file is an error too, and it also keeps the current language.
  EXPECT_THROW(Table.LoadFromFile(Dir.filePath(QStringLiteral("missing.ini"))), ELanguageError);
  EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("German"));
}

// LoadBuiltIn replaces a table that came from a file, clears FromFile and makes English current
// again.
TEST(LanguageTest, LoadBuiltInClearsTheFileFlag) {
  QTemporaryDir Dir;
  TLanguage Table;
  Table.LoadFromFile(WriteFile(Dir, "mine.ini", "[Esperanto]\nExit = Eliri\n"));
  ASSERT_TRUE(Table.FromFile());
  Table.LoadBuiltIn();
  EXPECT_FALSE(Table.FromFile());
  EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("English"));
  EXPECT_TRUE(Table.Sections().contains(QStringLiteral("English")));
}

// In the sample, the line before any section is dropped and "[ A ]" is trimmed to A. "y = a = b"
// splits at the first =. The ; line, the line without = and the empty key are dropped, and the
// second x is ignored. The later [A] adds v to the first A, leaving two sections.
TEST(LanguageTest, ParseRules) {
  const auto Sections = TLanguage::Parse(
      "Orphan = before any section\n[ A ]\nx=1\ny = a = b\n; z = 3\nbroken line\n =empty key\nx = 2\n[B]\nw = 4\n[A]\nv = 5\n");
  ASSERT_EQ(Sections.size(), 2u);
  EXPECT_EQ(Sections[0].Name, QStringLiteral("A"));
  EXPECT_EQ(Sections[0].Keys, QStringList({"x", "y", "v"}));
  EXPECT_EQ(Sections[0].Values.value(QStringLiteral("x")), QStringLiteral("1")); // the first value wins
  EXPECT_EQ(Sections[0].Values.value(QStringLiteral("y")), QStringLiteral("a = b"));
  EXPECT_EQ(Sections[1].Keys, QStringList({"w"}));
}

// SectionForLocale picks by language, and for Chinese by territory: TW and HK give Traditional, CN
// and SG give Simplified. Both nb and nn give Norwegian, and languages without a section, such as
// sv and fi here, give English.
TEST(LanguageTest, StartLanguageFollowsTheLocale) {
  struct TCase {
    const char* Locale;
    const char* Section;
  } Cases[] = {
      {"zh_TW", "Chinese (Traditional)"}, {"zh_HK", "Chinese (Traditional)"}, {"zh_CN", "Chinese (Simplified)"},
      {"zh_SG", "Chinese (Simplified)"},  {"sv_SE", "English"},               {"en_GB", "English"},
      {"cs_CZ", "Czech"},                 {"da_DK", "Danish"},                {"de_AT", "German"},
      {"es_MX", "Spanish"},               {"fr_CA", "French"},                {"it_IT", "Italian"},
      {"nl_BE", "Dutch"},                 {"nb_NO", "Norwegian"},             {"nn_NO", "Norwegian"},
      {"pl_PL", "Polish"},                {"pt_BR", "Portuguese"},            {"ru_RU", "Russian"},
      {"sk_SK", "Slovak"},                {"ja_JP", "Japanese"},              {"fi_FI", "English"},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(TLanguage::SectionForLocale(QLocale(QString::fromLatin1(C.Locale))), QString::fromLatin1(C.Section))
        << C.Locale;

  // A language the table lacks falls back to English.
  TLanguage Table;
  Table.LoadFromText(TABLE);
  // ChooseForLocale maps ja_JP to Japanese, which TABLE lacks, so English is chosen instead.
  Table.ChooseForLocale(QLocale(QStringLiteral("ja_JP")));
  EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("English"));
  Table.ChooseForLocale(QLocale(QStringLiteral("ru_RU")));
  EXPECT_EQ(Table.CurrentLanguage(), QStringLiteral("Russian"));
}

}  // namespace
