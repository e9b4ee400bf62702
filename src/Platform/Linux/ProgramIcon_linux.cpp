// Program icons from the freedesktop.org desktop entries and icon themes.
//
// The road from a program file to its picture:
// 1. The desktop entry whose TryExec or Exec names the file (Linux/DesktopEntries.h) gives
//    Icon=. A program without an entry, or whose entry names no icon, is tried under its
//    executable's base name, the name most programs install their icon under.
// 2. Icon= as an absolute path is that file. A name is looked up in the icon themes: first
//    "hicolor", where applications install their icons, then every other installed theme
//    in name order (the service runs for no user, so no theme is preferred). A theme may be
//    spread over several icon folders; within it the application folders ("48x48/apps",
//    "apps/48", HiDPI "48x48@2/apps" counting as 96 pixels) are found by their names,
//    which every common theme follows. Then the loose files of /usr/share/pixmaps.
// 3. Of the sizes a theme offers, the requested one wins; else the smallest larger one
//    (shrinking keeps detail); else the largest smaller one.
//
// Only PNG pictures are read. A theme's scalable (SVG) and legacy XPM icons are passed
// over, so a program whose icon exists only as SVG gets no icon: rendering SVG would
// bring a vector graphics library into the service for a picture the console can do
// without (it shows its generic program image instead).

#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/PngImage.h"
#include "Platform/ProgramIcon.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace Platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FALLBACK_THEME = "hicolor";

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names of the folders directly in folder, sorted; nothing when it cannot be listed.
std::vector<std::string> SubFolders(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "48", "48x48" or "48x48@2" -> pixels (96 for the last); 0 for anything else
// ("scalable", "symbolic").
int ParseFolderSize(std::string_view name) {
  int scale = 1;
  if (const auto at = name.find('@'); at != std::string_view::npos) {
    const auto scaleText = name.substr(at + 1);
    const auto [p, ec] = std::from_chars(scaleText.data(), scaleText.data() + scaleText.size(), scale);
    if (ec != std::errc() || p != scaleText.data() + scaleText.size() || scale < 1 || scale > 8) return 0;
    name = name.substr(0, at);
  }
  if (const auto x = name.find('x'); x != std::string_view::npos) {
    if (name.substr(0, x) != name.substr(x + 1)) return 0; // only square folders
    name = name.substr(0, x);
  }
  int size = 0;
  const auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), size);
  if (ec != std::errc() || p != name.data() + name.size() || size < 1 || size > MAX_PNG_SIDE) return 0;
  return size * scale;
}

// Icon= values sometimes carry the file extension the freedesktop icon-theme rules leave out.
std::string IconNameWithoutExtension(const std::string& icon) {
  for (const std::string_view ext : {".png", ".svg", ".svgz", ".xpm"})
    if (icon.size() > ext.size() && icon.ends_with(ext)) return icon.substr(0, icon.size() - ext.size());
  return icon;
}

struct TCandidate {
  int Size;
  std::string Path;
};

// The better of the files for a request of size pixels (see step 3 above); earlier ones
// win ties.
const TCandidate* PickNearest(const std::vector<TCandidate>& candidates, int size) {
  const TCandidate* best = nullptr;
  auto better = [size](const TCandidate& a, const TCandidate& b) {
    if (a.Size == b.Size) return false;
    if (a.Size == size || b.Size == size) return a.Size == size;
    const bool aLarger = a.Size > size, bLarger = b.Size > size;
    if (aLarger != bLarger) return aLarger;
    return aLarger ? a.Size < b.Size : a.Size > b.Size;
  };
  for (const auto& c : candidates)
    if (!best || better(c, *best)) best = &c;
  return best;
}

class TLinuxProgramIcons : public IProgramIcons {
public:
  explicit TLinuxProgramIcons(const TProgramIconOptions& options)
      : FDesktopEntries(options.DesktopEntries), FIconDirs(options.IconDirs), FPixmapDirs(options.PixmapDirs) {
    if (!FDesktopEntries) FDesktopEntries = CreateSystemDesktopEntries();
    if (FIconDirs.empty()) {
      if (const char* home = std::getenv("HOME"); home && home[0] == '/') FIconDirs.push_back(std::string(home) + "/.icons");
      for (const auto& dir : TDesktopEntryIndex::DataDirsFromEnvironment()) FIconDirs.push_back(dir + "/icons");
    }
    if (FPixmapDirs.empty()) FPixmapDirs.emplace_back("/usr/share/pixmaps");
  }

  std::vector<std::uint8_t> GetIconFile(const std::string& fileName, int size) override {
    if (size < 1 || size > MAX_ICON_FILE_SIZE || fileName.empty() || fileName.front() != '/' || !IsRegularFile(fileName))
      return {};
    const auto entry = FDesktopEntries->FindByExecutable(fileName);
    const std::string icon =
        entry && !entry->Icon.empty() ? entry->Icon : fs::path(fileName).filename().string();
    const std::optional<TRgbaImage> image = LoadIcon(icon, size);
    if (!image) return {};
    const std::vector<std::uint8_t> png = EncodePng(FitToSquare(*image, size));
    if (png.empty()) return {};
    return MakePngIconFile(png, size);
  }

private:
  std::optional<TRgbaImage> LoadIcon(const std::string& icon, int size) const {
    if (icon.front() == '/') return ReadPngFile(icon);
    // A relative path is no icon name, and must not be read against the working folder.
    if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;
    const std::string name = IconNameWithoutExtension(icon);
    for (const auto& theme : Themes()) {
      // A picture that does not decode is as good as none: the next theme may have one.
      if (auto image = LoadFromTheme(theme, name, size)) return image;
    }
    for (const auto& dir : FPixmapDirs) {
      const std::string path = dir + "/" + name + ".png";
      if (!IsRegularFile(path)) continue;
      if (auto image = ReadPngFile(path)) return image;
    }
    return std::nullopt;
  }

  // hicolor first, then the other theme folders of all icon folders, by name.
  std::vector<std::string> Themes() const {
    std::vector<std::string> others;
    for (const auto& dir : FIconDirs)
      for (auto& name : SubFolders(dir))
        if (name != FALLBACK_THEME) others.push_back(std::move(name));
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    others.insert(others.begin(), std::string(FALLBACK_THEME));
    return others;
  }

  std::optional<TRgbaImage> LoadFromTheme(const std::string& theme, const std::string& name, int size) const {
    std::vector<TCandidate> candidates;
    for (const auto& dir : FIconDirs) {
      const fs::path root = fs::path(dir) / theme;
      for (const auto& first : SubFolders(root)) {
        const int firstSize = ParseFolderSize(first);
        for (const auto& second : SubFolders(root / first)) {
          // "<size>/apps" or "apps/<size>"
          const int pixels = first == "apps" ? ParseFolderSize(second) : second == "apps" ? firstSize : 0;
          if (pixels == 0) continue;
          std::string path = (root / first / second / (name + ".png")).string();
          if (IsRegularFile(path)) candidates.push_back({pixels, std::move(path)});
        }
      }
    }
    // Nearest first; a damaged file gives way to the next best.
    while (!candidates.empty()) {
      const TCandidate* best = PickNearest(candidates, size);
      if (auto image = ReadPngFile(best->Path)) return image;
      candidates.erase(candidates.begin() + (best - candidates.data()));
    }
    return std::nullopt;
  }

  std::shared_ptr<TDesktopEntryIndex> FDesktopEntries; // shared; guards itself
  std::vector<std::string> FIconDirs;                  // fixed after construction
  std::vector<std::string> FPixmapDirs;                // fixed after construction
};

} // namespace

std::shared_ptr<TDesktopEntryIndex> CreateSystemDesktopEntries() {
  return std::make_shared<TDesktopEntryIndex>(TDesktopEntryIndex::DataDirsFromEnvironment(),
                                              TDesktopEntryIndex::SearchPathFromEnvironment());
}

IProgramIconsPtr CreateSystemProgramIcons(const TProgramIconOptions& options) {
  return std::make_unique<TLinuxProgramIcons>(options);
}

} // namespace Platform
