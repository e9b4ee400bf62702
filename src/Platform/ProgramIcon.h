#pragma once

// The icon of a program file, as the bytes of a Windows icon file (.ico) that holds one
// image: the form in which the service sends icons to the console, which cannot read the
// files of a remote machine itself.
//
// Linux (Linux/ProgramIcon_linux.cpp): the desktop entry that starts the program names
// its icon (Icon=), which is found in the icon themes or /usr/share/pixmaps; the picture
// is scaled to the requested size and stored PNG-compressed inside the icon file.
//
// Threads: GetIconFile may be called from any thread; the desktop-entry index it reads
// guards itself and nothing else is shared.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

class TDesktopEntryIndex;

class IProgramIcons {
public:
  virtual ~IProgramIcons() = default;

  // The icon file for the executable at fileName (a full path), its one image exactly
  // size by size pixels (1 to 256). Empty when the file does not exist, has no icon, the
  // icon cannot be read, or size is out of range. Never throws for any of these.
  virtual std::vector<std::uint8_t> GetIconFile(const std::string& fileName, int size) = 0;
};
using IProgramIconsPtr = std::unique_ptr<IProgramIcons>;

// Where the system implementation looks; empty fields take the running system's folders.
struct TProgramIconOptions {
  // The desktop-entry index that maps an executable to its entry. Shared with the process
  // layer's descriptions so the entries are read once. Null: one of its own over the XDG
  // data folders and the search path of the environment.
  std::shared_ptr<TDesktopEntryIndex> DesktopEntries;
  // Folders that hold icon themes (each theme a folder below), in order of precedence.
  // Empty: ~/.icons, then icons/ of every XDG data folder.
  std::vector<std::string> IconDirs;
  // Folders of loose icon files, searched after the themes. Empty: /usr/share/pixmaps.
  std::vector<std::string> PixmapDirs;
};

IProgramIconsPtr CreateSystemProgramIcons(const TProgramIconOptions& options = {});

// The desktop-entry index over the running system's folders, for the engine to hand to
// both CreateSystemProgramIcons and CreateSystemProcessInfo (Processes.h).
std::shared_ptr<TDesktopEntryIndex> CreateSystemDesktopEntries();

// Largest side an icon-file image can state (its directory entry writes 256 as 0).
constexpr int MAX_ICON_FILE_SIZE = 256;

// An icon file of one PNG-compressed image of size by size pixels (1 to 256): the icon
// directory (reserved 0, type 1 = icon, count 1), one directory entry (32 bits per pixel,
// one plane, the image at offset 22), then the PNG bytes unchanged.
std::vector<std::uint8_t> MakePngIconFile(const std::vector<std::uint8_t>& png, int size);

} // namespace Platform
