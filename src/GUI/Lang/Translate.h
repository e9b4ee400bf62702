#pragma once

#include <QString>

namespace GUI {

// The console's one entry to the language table: every English text the console shows
// goes through here when it is shown. Pass the English text as a literal where the text
// is fixed, so the table's completeness can be checked against the sources.
// Rules (trimming, line by line, a trailing "...") are those of TLanguage::Translate;
// before the data module loads the table every text stays English.
QString Translate(const QString& Text);

// Marks a literal as an English caption, hint or item that the form translation
// (TdmMain::TranslateForm) translates when its form is shown; returns the text unchanged.
// Use it for texts given to widgets and actions ("&Connect to...": accelerator marks
// and a trailing "..." are allowed), so the completeness check finds them.
inline QString EnglishText(const char* Text) { return QString::fromUtf8(Text); }

// Removes accelerator marks: "&File" is "File", "&&" a literal "&".
QString StripHotkey(const QString& Text);

}  // namespace GUI
