#pragma once

// The service's cache of program icons for the console (XmlGetProcessIcon): each program
// file's icon is made once and kept, as icon-file bytes. Keyed by the file name exactly
// as asked for (letter case counts); a file that gave no icon is kept with empty bytes,
// so it is not looked at again either.
//
// Only programs the process table knows are kept: any client may ask for any name, and
// a cache of whatever names it was asked for grows without bound. Other names are
// answered without being kept. The cache is also bounded in entries and bytes; when full
// the oldest entries go first.
//
// Threads: any command-server connection thread. IconFor takes the dictionary's own
// lock (lock order level 4, Core/Main.h) around the lookup, extraction and insertion;
// icon requests are therefore served one at a time. The known-program test runs before
// that lock is taken, as it takes the process table's lock (level 2).

#include "Common/Exceptions.h"
#include "Common/Types/LockableContainers.h"
#include "Platform/ProgramIcon.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace Core {

using TIconData = std::vector<std::uint8_t>;

// Whether a program file belongs to a process in the table. Called without any lock.
using TKnownProgram = std::function<bool(const std::string& fileName)>;

class TProcessIcon : public Common::TLockableDictionary<std::string, TIconData> {
public:
  static constexpr std::size_t MaxEntries = 2048;
  static constexpr std::size_t MaxBytes = 32 * 1024 * 1024;

  // icons extracts the pictures; null uses the system's.
  explicit TProcessIcon(Platform::IProgramIconsPtr icons = nullptr);
  ~TProcessIcon() noexcept(false);

  // Set before the cache is shared; unset: every name is kept.
  void SetKnownProgram(TKnownProgram knownProgram) { FKnownProgram = std::move(knownProgram); }

  // Takes the lock itself. The icon file of the program at FileName, as GetIconData, kept
  // only when the program is known.
  TIconData IconFor(const std::string& FileName, std::int32_t Size);

  // Lock held. The icon file of the program at FileName with an image of Size by Size
  // pixels, empty when it has none, and kept. Once a file name is in the cache its bytes
  // are the answer, whatever Size a later request asks for. A Size outside 1 to
  // Platform::MAX_ICON_FILE_SIZE for a name not in the cache fails (Common::Exception)
  // and keeps nothing.
  TIconData GetIconData(const std::string& FileName, std::int32_t Size);

  // Lock held. Bytes of icon data kept.
  std::size_t ByteCount() const { return FBytes; }

private:
  TIconData Extract(const std::string& FileName, std::int32_t Size);
  void Keep(const std::string& FileName, const TIconData& Data);

  Platform::IProgramIconsPtr FIcons; // used under the dictionary's lock
  TKnownProgram FKnownProgram;
  std::deque<std::string> FOrder;    // guarded by the lock: kept names, oldest first
  std::size_t FBytes = 0;            // guarded by the lock: names and data kept
};

} // namespace Core
