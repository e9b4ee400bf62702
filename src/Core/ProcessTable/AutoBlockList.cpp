/*
 * Holds the auto-block rules in insertion order. Add, Remove and Clear bump the generation, which
 * marks earlier copies as stale, and FindMatch returns the first matching rule.
 */
#include "Core/ProcessTable/AutoBlockList.h"

#include "Common/Exceptions.h"

#include <algorithm>

namespace Core {

TAutoBlockItem* TAutoBlockList::Add(std::unique_ptr<TAutoBlockItem> Item) {
  FItems.push_back(std::move(Item));
  ++FGeneration;
  return FItems.back().get();
}

int TAutoBlockList::Remove(const std::string& FileName) {
  // Bumped even when no rule has this pattern, so an empty Remove still marks copies stale.
  ++FGeneration;
  return static_cast<int>(
      std::erase_if(FItems, [&FileName](const auto& item) { return item->FileName() == FileName; }));
}

TAutoBlockItem* TAutoBlockList::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw Common::EListError("Argument out of range");
  return FItems[static_cast<std::size_t>(Index)].get();
}

const TAutoBlockItem* TAutoBlockList::FindMatch(const std::string& FileName) const {
  for (const auto& item : FItems)
    if (item->Matches(FileName))
      return item.get();
  return nullptr;
}

} // namespace Core
