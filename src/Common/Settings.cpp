/*
 * Turns LAN filter ranges to and from their "<low>-<high>" text and keeps the filter list free of
 * repeated texts.
 */
#include "Common/Settings.h"

#include <algorithm>
#include <string_view>

namespace Common {

namespace {

// Blanks are all characters up to and including the space.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

} // namespace

std::string TFilterItem::GetAsString() const { return FAddrLo.ToString() + "-" + FAddrHi.ToString(); }

void TFilterItem::SetAsString(const std::string& value) {
  const std::string_view text = Trim(value);
  const std::size_t dash = text.find('-');
  // Without "-" the low half is empty, which the parser rejects.
  const std::string_view lo = dash == std::string_view::npos ? std::string_view() : text.substr(0, dash);
  const std::string_view hi = dash == std::string_view::npos ? text : text.substr(dash + 1);
  // Both halves are parsed before either field is set, so a half that raises leaves the item as it
  // was.
  const TIPAddr addrLo = TIPAddr::Create(Trim(lo));
  const TIPAddr addrHi = TIPAddr::Create(Trim(hi));
  FAddrLo = addrLo;
  FAddrHi = addrHi;
}

void TFilterList::AddFromString(const std::string& value) {
  if (std::any_of(FItems.begin(), FItems.end(),
                  [&](const TFilterItem& item) { return item.GetAsString() == value; }))
    return;
  FItems.emplace_back(value);
}

} // namespace Common
