#pragma once

// The locale-aware text support the database layer registers on every connection: the
// collations "USER" (case-sensitive) and "USERNOCASE" (case-insensitive, accents still
// count) and the functions "uupper" and "ulower". All four use ICU with one locale taken
// from the environment (LC_ALL, then LC_COLLATE, then LANG), so they agree with each other
// and do not depend on the process's C locale: a service started without LANG gets ICU's
// root locale, whose case mapping and ordering cover all of Unicode.

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct UCollator;
struct UCaseMap;

namespace Cross {

class TSQLiteUnicode {
public:
  // Opens the collators and the case mapper for the user's locale; raises
  // Common::Exception when ICU cannot provide them.
  TSQLiteUnicode();
  ~TSQLiteUnicode();
  TSQLiteUnicode(const TSQLiteUnicode&) = delete;
  TSQLiteUnicode& operator=(const TSQLiteUnicode&) = delete;

  // Registers the collations and functions; returns the first SQLite result that is not
  // SQLITE_OK, else SQLITE_OK. This object must outlive the connection.
  int Register(sqlite3* db);

  // The ICU locale id in use ("" is the root locale).
  const std::string& LocaleId() const { return FLocaleId; }

  // UTF-8 in, UTF-8 out; ill-formed input is returned unchanged.
  std::string ToUpper(std::string_view text) const;
  std::string ToLower(std::string_view text) const;
  // <0, 0, >0 like strcmp.
  int Compare(std::string_view a, std::string_view b, bool ignoreCase) const;

  // The locale id derived from the environment: language and region of the first set
  // variable among LC_ALL, LC_COLLATE, LANG, without encoding or modifier; "" for none,
  // "C" or "POSIX".
  static std::string UserLocaleId();

private:
  struct TCollatorClose {
    void operator()(UCollator* collator) const;
  };
  struct TCaseMapClose {
    void operator()(UCaseMap* caseMap) const;
  };

  std::string FLocaleId;
  std::unique_ptr<UCollator, TCollatorClose> FCollator;       // tertiary strength
  std::unique_ptr<UCollator, TCollatorClose> FCollatorNoCase; // secondary strength
  std::unique_ptr<UCaseMap, TCaseMapClose> FCaseMap;
};

} // namespace Cross
