#pragma once

// The service's cache of program icons for the console (XmlGetProcessIcon): each program
// file's icon is made once and kept, as icon-file bytes, for as long as the service runs.
// Keyed by the file name exactly as asked for (letter case counts); a file that gave no
// icon is kept with empty bytes, so it is not looked at again either.
//
// Threads: any command-server connection thread. The caller holds the dictionary's own
// lock (lock order level 4, Core/Main.h) around GetIconData and whatever it does with
// the bytes; icon requests are therefore served one at a time.

#include "Common/Types/LockableContainers.h"
#include "Platform/ProgramIcon.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Core {

using TIconData = std::vector<std::uint8_t>;

class TProcessIcon : public Common::TLockableDictionary<std::string, TIconData> {
public:
  // icons extracts the pictures; null uses the system's.
  explicit TProcessIcon(Platform::IProgramIconsPtr icons = nullptr);
  ~TProcessIcon() noexcept(false);

  // Lock held. The icon file of the program at FileName with an image of Size by Size
  // pixels, empty when it has none. Once a file name is in the cache its bytes are the
  // answer, whatever Size a later request asks for.
  TIconData GetIconData(const std::string& FileName, std::int32_t Size);

private:
  Platform::IProgramIconsPtr FIcons; // used under the dictionary's lock
};

} // namespace Core
