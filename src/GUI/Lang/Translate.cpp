/*
 * Hands each text to the program's language table, and removes accelerator marks from a text.
 */
#include "GUI/Lang/Translate.h"

#include "GUI/Lang/Language.h"

namespace GUI {

QString Translate(const QString& Text) { return Language().Translate(Text); }

QString StripHotkey(const QString& Text) {
  QString Result;
  Result.reserve(Text.size());
  for (qsizetype I = 0; I < Text.size(); ++I) {
    if (Text.at(I) == u'&') {
      // A doubled mark gives one literal '&'; a lone or trailing mark is dropped.
      if (I + 1 < Text.size() && Text.at(I + 1) == u'&') {
        Result.append(u'&');
        ++I;
      }
      continue;
    }
    Result.append(Text.at(I));
  }
  return Result;
}

}  // namespace GUI
