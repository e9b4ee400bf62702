/*
 * Checks host texts the user types: host names by their characters alone, addresses through the
 * shared Common parsers.
 */
#include "GUI/Types/Validator.h"

#include "Common/IPUtil.h"

namespace GUI {

namespace {

// Only the ASCII ranges count, so letters and digits of other scripts are refused.
bool IsAsciiAlnum(QChar C) {
  const char16_t U = C.unicode();
  return (U >= u'a' && U <= u'z') || (U >= u'A' && U <= u'Z') || (U >= u'0' && U <= u'9');
}

}  // namespace

bool TValidator::IsValidHostName(const QString& Text) {
  // "a" and "a-b.c" pass; "", "-a" and "a." fail. Repeated dots, as in "a..b", still pass.
  if (Text.isEmpty() || !IsAsciiAlnum(Text.front()) || !IsAsciiAlnum(Text.back())) return false;
  for (QChar C : Text)
    if (!IsAsciiAlnum(C) && C != u'-' && C != u'.') return false;
  return true;
}

bool TValidator::IsValidIPv4Addr(const QString& Text) { return Common::IsValidIPv4(Text.toStdString()); }

bool TValidator::IsValidIPv6Addr(const QString& Text) { return Common::IsValidIPv6(Text.toStdString()); }

}  // namespace GUI
