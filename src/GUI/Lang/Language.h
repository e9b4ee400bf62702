#pragma once

// The console's language table: English texts to their translation in the chosen language,
// and per language a window scale that widens forms for languages with long words.
//
// The table is INI text in UTF-8: one section per language (the section name is the
// language's name), "WindowScale" in per cent (100 to 200) and one key per English text.
// Keys are case-sensitive. The built-in table is the resource ":/LANGUAGES", joined at build
// time from one file per language (src/GUI/Resources/Languages); a user may load a language
// file of his own that holds exactly one section.
//
// One instance serves the program (Language()); it is used on the UI thread only.

#include <QByteArray>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

#include "Common/Exceptions.h"

namespace GUI {

// An unknown language or an unusable language file; the message is shown to the user.
class ELanguageError : public Common::Exception {
public:
  using Common::Exception::Exception;
};

class TLanguage {
public:
  // Resource path of the built-in table.
  static const QString BuiltInResource;
  // The language shown when nothing else is chosen; every key maps to itself there.
  static const QString DefaultLanguage;

  // An empty table: every text translates to itself.
  TLanguage() = default;

  // Replaces the table with the built-in one and clears the from-file flag. The current
  // language is kept when the built-in table has it, otherwise it becomes "English".
  void LoadBuiltIn();
  // Replaces the table with a file of exactly one section, which becomes current, and sets
  // the from-file flag. A file that cannot be read or parsed, or that holds no section or
  // more than one, raises ELanguageError and leaves the table as it was, so the languages
  // the user could choose before stay available.
  void LoadFromFile(const QString& Path);
  // Replaces the table with the given INI text (current language "English" when the text
  // has that section, else none; the from-file flag is cleared).
  void LoadFromText(const QByteArray& Utf8Text);

  // Does nothing when Name is current; otherwise selects the section Name or raises
  // "No such language: %s".
  void SetLanguage(const QString& Name);
  // Selects the section that suits the locale (SectionForLocale); "English" when the table
  // lacks that section.
  void ChooseForLocale(const QLocale& Locale);
  // Section for a locale's language: Chinese in traditional script "Chinese (Traditional)",
  // in simplified script "Chinese (Simplified)", the thirteen other languages of the
  // table by their English names, anything else "English".
  static QString SectionForLocale(const QLocale& Locale);
  // The locale whose language the user reads: the first of the system's UI languages
  // (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else the system locale.
  static QLocale UserLocale();

  // The translation of Text in the current language:
  // - Text is trimmed of blanks and control characters at both ends;
  // - a text of several lines is translated line by line (blank lines stay blank, each
  //   other line is trimmed and looked up on its own), the lines joined with "\n";
  // - a text ending in "..." is looked up without the dots, which are appended again;
  // - a text without a key stays as it is; the result is trimmed.
  QString Translate(const QString& Text) const;

  // "WindowScale" of the current section / 100 when it lies from 100 to 200, else 1.0.
  double WindowScale() const;
  bool NeedsScaling() const { return WindowScale() > 1.0; }

  // Section names, sorted.
  QStringList GetLanguages() const;
  // Current section name; empty when none is selected.
  const QString& CurrentLanguage() const { return FLanguage; }
  bool FromFile() const { return FFromFile; }

  // Section names in table order.
  QStringList Sections() const;
  // Keys of a section in table order ("WindowScale" included); empty for an unknown section.
  QStringList Keys(const QString& Section) const;
  // A section's value; Default when the section or the key is missing.
  QString Value(const QString& Section, const QString& Key, const QString& Default = {}) const;

  // Parsed form of an INI text, exposed for the table checks.
  struct TSection {
    QString Name;
    QStringList Keys;               // table order
    QHash<QString, QString> Values; // the first value of each key
  };
  // Parses INI text: "[Name]" opens a section, "Key = Value" lines (split at the first
  // " = ", or at the first "=" when there is none; both sides trimmed), ";" comments and
  // blank lines. A UTF-8 byte-order mark is skipped. Sections of the same name merge.
  // Lines before the first section and lines of neither form are ignored.
  static std::vector<TSection> Parse(const QByteArray& Utf8Text);

private:
  const TSection* Find(const QString& Name) const;
  QString Lookup(const QString& TrimmedLine) const;

  std::vector<TSection> FSections;
  QString FLanguage;
  int FCurrent = -1; // index into FSections of FLanguage, -1 none
  bool FFromFile = false;
};

// Trims blanks and control characters (code points up to U+0020 and Unicode spaces) at
// both ends.
QString TrimText(const QString& Text);

// The program's language table (UI thread only). Empty until the data module loads the
// built-in table.
TLanguage& Language();

}  // namespace GUI
