/*
 * Serves program icons from a cache bounded in entries and bytes. IconFor takes the lock itself,
 * while GetIconData expects it held; on a miss both go through Extract to the icon source and Keep
 * to store the result, with FOrder and FBytes tracking stored names for oldest-first eviction.
 */
#include "Core/ProcessIcon.h"

#include <mutex>

namespace Core {

TProcessIcon::TProcessIcon(Platform::IProgramIconsPtr icons) : FIcons(std::move(icons)) {
  if (!FIcons) FIcons = Platform::CreateSystemProgramIcons();
}

TProcessIcon::~TProcessIcon() noexcept(false) = default;

TIconData TProcessIcon::Extract(const std::string& FileName, std::int32_t Size) {
  // A failure, not an empty icon: an empty one would be kept and answer every later
  // request for this program, whatever size it asked for.
  if (Size < 1 || Size > Platform::MAX_ICON_FILE_SIZE)
    throw Common::Exception("Icon size must be from 1 to " + std::to_string(Platform::MAX_ICON_FILE_SIZE) +
                            " pixels, not " + std::to_string(Size));
  return FIcons->GetIconFile(FileName, Size);
}

void TProcessIcon::Keep(const std::string& FileName, const TIconData& Data) {
  // Cost counts the name and the data: a 20-byte name with a 1000-byte icon costs 1020; an entry
  // over MaxBytes alone is neither kept nor evicts anything.
  const std::size_t size = FileName.size() + Data.size();
  if (size > MaxBytes) return;
  // Evicts oldest names until the count is below MaxEntries and the new entry fits; a stale FOrder
  // name is only popped.
  while (!FOrder.empty() && (static_cast<std::size_t>(Count()) >= MaxEntries || FBytes + size > MaxBytes)) {
    TIconData old;
    if (TryGetValue(FOrder.front(), old)) {
      FBytes -= FOrder.front().size() + old.size();
      Remove(FOrder.front());
    }
    FOrder.pop_front();
  }
  Add(FileName, Data);
  FOrder.push_back(FileName);
  FBytes += size;
}

TIconData TProcessIcon::GetIconData(const std::string& FileName, std::int32_t Size) {
  TIconData result;
  if (TryGetValue(FileName, result)) return result;
  result = Extract(FileName, Size);
  Keep(FileName, result);
  return result;
}

TIconData TProcessIcon::IconFor(const std::string& FileName, std::int32_t Size) {
  {
    std::lock_guard<TProcessIcon> guard(*this);
    TIconData cached;
    if (TryGetValue(FileName, cached)) return cached;
  }
  // Runs between the locked sections because the test takes the process table's lock, hence the
  // second lookup after relocking.
  const bool known = !FKnownProgram || FKnownProgram(FileName);
  std::lock_guard<TProcessIcon> guard(*this);
  TIconData result;
  if (TryGetValue(FileName, result)) return result; // another request kept it meanwhile
  result = Extract(FileName, Size);
  if (known) Keep(FileName, result);
  return result;
}

} // namespace Core
