#include "GUI/Lang/Translate.h"

namespace GUI {

// Until the language table is loaded every text is shown in English.
QString Translate(const QString& Text) { return Text.trimmed(); }

}  // namespace GUI
