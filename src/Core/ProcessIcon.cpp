#include "Core/ProcessIcon.h"

namespace Core {

TProcessIcon::TProcessIcon(Platform::IProgramIconsPtr icons) : FIcons(std::move(icons)) {
  if (!FIcons) FIcons = Platform::CreateSystemProgramIcons();
}

TProcessIcon::~TProcessIcon() noexcept(false) = default;

TIconData TProcessIcon::GetIconData(const std::string& FileName, std::int32_t Size) {
  TIconData result;
  if (TryGetValue(FileName, result)) return result;
  result = FIcons->GetIconFile(FileName, Size);
  Add(FileName, result);
  return result;
}

} // namespace Core
