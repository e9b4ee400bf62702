#pragma once

// The auto-block rules in database order; owns its items. Guarded by the process table's
// lock (the table applies the rules when it adds an item; the command handlers change
// them).

#include "Core/ProcessTable/AutoBlockItem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Core {

class TAutoBlockList {
public:
  using TItems = std::vector<std::unique_ptr<TAutoBlockItem>>;

  TAutoBlockItem* Add(std::unique_ptr<TAutoBlockItem> Item);
  // Removes (and frees) every rule with exactly this pattern; returns how many.
  int Remove(const std::string& FileName);
  void Clear() {
    FItems.clear();
    ++FGeneration;
  }

  int Count() const { return static_cast<int>(FItems.size()); }
  // 0 <= Index < Count, else EListError.
  TAutoBlockItem* Items(int Index) const;
  // The first rule that matches FileName in list order, or nullptr.
  const TAutoBlockItem* FindMatch(const std::string& FileName) const;

  TItems::const_iterator begin() const { return FItems.begin(); }
  TItems::const_iterator end() const { return FItems.end(); }
  // Counts the changes (Add, Remove, Clear): a copy of the rules taken earlier is still
  // the list's while the generation is the same.
  std::uint64_t Generation() const { return FGeneration; }

private:
  TItems FItems;
  std::uint64_t FGeneration = 0;
};

} // namespace Core
