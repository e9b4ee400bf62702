#pragma once

#include <QString>

namespace GUI {

// The console's one entry to the language table: every English text the console shows
// goes through here when it is shown. Pass the English text as a literal where the text
// is fixed, so the table's completeness can be checked against the sources.
QString Translate(const QString& Text);

}  // namespace GUI
