/*
 * Checks the Unicode layer behind SQLite from SQL: the uupper and ulower functions, the USER,
 * USERNOCASE and BINARY collations, the locale id read from the environment, and the direct
 * compare and case calls of TSQLiteUnicode. Each test first sets LC_ALL, LC_COLLATE and LANG
 * through TLocaleEnvironment and only then opens a database or builds TSQLiteUnicode, since the
 * expected results follow those variables. The database file lives in the fixture's temporary
 * folder.
 */
#include "Cross/SQLite/SQLiteDB.h"
#include "Cross/SQLite/SQLiteUnicode.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <optional>

using namespace Cross;

namespace {

// Sets the locale variables for one test and restores them afterwards. The C locale of the
// process is forced to "C" so that nothing can come from it.
class TLocaleEnvironment {
public:
  // Every one of the three variables is saved before anything changes, an absent one as nullopt,
  // so the destructor can tell an unset variable from an empty one and unset it again instead of
  // leaving it empty.
  TLocaleEnvironment(const char* lcAll, const char* lcCollate, const char* lang) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      FSaved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    Set("LC_ALL", lcAll);
    Set("LC_COLLATE", lcCollate);
    Set("LANG", lang);
    std::setlocale(LC_ALL, "C");
  }
  ~TLocaleEnvironment() {
    // Each saved value is written back, and a variable that was absent before the test is removed
    // again.
    for (const auto& [name, value] : FSaved) Set(name.c_str(), value ? value->c_str() : nullptr);
  }

private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  // A null value unsets the variable and an empty string sets it empty; the last locale id case
  // depends on that difference.
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::map<std::string, std::optional<std::string>> FSaved;
};

class SQLiteUnicodeTest : public ::testing::Test {
protected:
  std::string Path() const { return (FDir.Path() / "u.db").string(); }

  // Returns what GetResultSet(1) gives for the query, as text, and closes the table before
  // returning.
  static std::string Value(TSQLiteDB& db, const std::string& sql) {
    db.FetchTable(sql);
    std::string value = db.GetResultSet(1);
    db.CloseTable();
    return value;
  }

  // group_concat over the ordered subquery joins the words with single spaces, so one string shows
  // the whole sort order.
  static std::string SortedList(TSQLiteDB& db, const char* collation) {
    return Value(db, std::string("SELECT group_concat(W, ' ') FROM (SELECT W FROM WORDS ORDER BY W "
                                 "COLLATE ") +
                         collation + ")");
  }

  // Eight words that differ in case and in accents: a and A, b and B, plain and accented e, an ä,
  // and a z.
  static void FillWords(TSQLiteDB& db) {
    db.ExecSQL("CREATE TABLE WORDS (W TEXT)");
    db.ExecSQL("INSERT INTO WORDS VALUES ('b'), ('A'), ('ä'), ('z'), ('a'), ('é'), ('B'), ('e')");
  }

  TestSupport::TTempDir FDir;
};

} // namespace

TEST_F(SQLiteUnicodeTest, CaseFunctionsWorkWithoutAnyLocale) {
  // All three variables are unset, yet non-ASCII letters must still map, including ß growing to
  // SS.
  TLocaleEnvironment env(nullptr, nullptr, nullptr);
  TSQLiteDB db(Path());
  EXPECT_EQ(Value(db, "SELECT uupper('é')"), "É");
  EXPECT_EQ(Value(db, "SELECT UUPPER('straße ǆ ωμέγα')"), "STRASSE Ǆ ΩΜΈΓΑ");
  EXPECT_EQ(Value(db, "SELECT ulower('ÉCOLE Ω')"), "école ω");
  // NULL counts as the empty string: the result is text, not NULL.
  EXPECT_EQ(Value(db, "SELECT typeof(uupper(NULL)) || '/' || typeof(ulower(NULL))"), "text/text");
  EXPECT_EQ(Value(db, "SELECT length(uupper(NULL))"), "0");
  // The auto-block update compares program paths this way.
  EXPECT_EQ(Value(db, "SELECT UUPPER('/opt/Café/bin') LIKE UUPPER('/OPT/CAFÉ/%')"), "1");
}

TEST_F(SQLiteUnicodeTest, RootCollationsWithoutAnyLocale) {
  TLocaleEnvironment env(nullptr, nullptr, "C.UTF-8");
  TSQLiteDB db(Path());
  FillWords(db);
  // USER puts lower case before upper case of the same letter and keeps ä next to a; BINARY orders
  // by bytes, so capitals come first and accented letters last.
  EXPECT_EQ(SortedList(db, "USER"), "a A ä b B e é z");
  EXPECT_EQ(SortedList(db, "BINARY"), "A B a b e z ä é");
  // USERNOCASE ignores letter case but does not expand ß, so these two strings stay different.
  EXPECT_EQ(Value(db, "SELECT 'Straße' = 'STRASSE' COLLATE USERNOCASE"), "0");
  EXPECT_EQ(Value(db, "SELECT 'École' = 'éCOLE' COLLATE USERNOCASE"), "1");
  EXPECT_EQ(Value(db, "SELECT 'École' = 'éCOLE' COLLATE USER"), "0");
  EXPECT_EQ(Value(db, "SELECT 'e' = 'é' COLLATE USERNOCASE"), "0"); // accents still count
  // Of the eight words, six are distinct when case is ignored: A merges with a and B with b, while
  // ä, é, e and z stay apart.
  EXPECT_EQ(Value(db, "SELECT COUNT(DISTINCT W COLLATE USERNOCASE) FROM WORDS"), "6");
}

TEST_F(SQLiteUnicodeTest, LocaleComesFromTheEnvironment) {
  {
    // Swedish sorts "ä" after "z"; LANG applies when nothing else is set.
    TLocaleEnvironment env(nullptr, nullptr, "sv_SE.UTF-8");
    TSQLiteDB db(Path());
    FillWords(db);
    EXPECT_EQ(SortedList(db, "USER"), "a A b B e é z ä");
  }
  {
    // LC_ALL wins over LANG, also for case mapping (Turkish dotted capital I).
    TLocaleEnvironment env("tr_TR.UTF-8", nullptr, "sv_SE.UTF-8");
    TSQLiteDB db(Path());
    EXPECT_EQ(Value(db, "SELECT uupper('i')"), "İ");
    EXPECT_EQ(Value(db, "SELECT ulower('I')"), "ı");
  }
}

// The cases expect the first set, non-empty variable of LC_ALL, LC_COLLATE and LANG to decide,
// with the codeset and modifier dropped and C, POSIX and C.UTF-8 giving the empty string; e.g. an
// empty LC_ALL with LANG de_DE.UTF-8 yields de_DE.
TEST(SQLiteUnicodeLocaleId, TakenFromTheFirstSetVariable) {
  struct Case {
    const char* LcAll;
    const char* LcCollate;
    const char* Lang;
    const char* Expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "C", ""},
      {nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, "C.UTF-8", ""},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
      {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
      {nullptr, "fi_FI.UTF-8", "de_DE.UTF-8", "fi_FI"},
      {"tr_TR.UTF-8", "fi_FI.UTF-8", "de_DE.UTF-8", "tr_TR"},
      {"", nullptr, "de_DE.UTF-8", "de_DE"},
  };
  for (const Case& c : cases) {
    TLocaleEnvironment env(c.LcAll, c.LcCollate, c.Lang);
    // The three inputs are printed, with '-' for unset, so a failure names its case.
    EXPECT_EQ(TSQLiteUnicode::UserLocaleId(), c.Expected)
        << (c.LcAll ? c.LcAll : "-") << " " << (c.LcCollate ? c.LcCollate : "-") << " "
        << (c.Lang ? c.Lang : "-");
  }
}

TEST(SQLiteUnicodeDirect, IllFormedTextPassesThrough) {
  TLocaleEnvironment env(nullptr, nullptr, nullptr);
  TSQLiteUnicode unicode;
  // The literal is split so that \xff cannot take the following b as another hex digit; the byte
  // in the middle cannot occur in UTF-8.
  const std::string bad = "a\xff" "b";
  // Only the first character is checked; the test does not fix what becomes of the bad byte or
  // what follows it.
  EXPECT_EQ(unicode.ToUpper(bad).substr(0, 1), "A");
  EXPECT_LT(unicode.Compare("a", "b", false), 0);
  // As the two abc checks show, the last argument switches on case-insensitive comparison.
  EXPECT_EQ(unicode.Compare("abc", "ABC", true), 0);
  EXPECT_NE(unicode.Compare("abc", "ABC", false), 0);
}
