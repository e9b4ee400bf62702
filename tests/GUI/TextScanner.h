#pragma once

// Finds the texts the console's sources hand to the language table: literals passed to
// Translate(...) and EnglishText(...) in C++ files, and the translatable strings of Qt
// Designer forms. Each text is reduced to the keys the table is asked for: accelerator
// marks removed (form texts), trimmed, a trailing "..." dropped, one key per line.

#include <QString>
#include <QStringList>

#include <vector>

namespace GUITest {

struct TFoundText {
  QString Key;
  QString Where; // "file:line"
};

// C++ source text. Comments are skipped; adjacent literals are joined; escapes \n \t \"
// \\ \' are decoded.
std::vector<TFoundText> ScanCpp(const QString& Source, const QString& FileName);
// Qt Designer form (XML): <string> values of the properties text, title, windowTitle,
// toolTip, placeholderText and of the tab attribute "title", unless marked notr.
std::vector<TFoundText> ScanUi(const QString& Source, const QString& FileName);
// Every *.cpp, *.h and *.ui file below Folder.
std::vector<TFoundText> ScanFolder(const QString& Folder);
// The keys of one text as Translate looks them up.
QStringList KeysOf(const QString& Text, bool FormText);

}  // namespace GUITest
