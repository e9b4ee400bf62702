/*
 * Looks up an address's country code in the first MMDB database found among a list of folders. The
 * constructors pick a file, map it with TMappedFile and hand its bytes to TMMDBReader. Without a
 * file FReader stays null and every lookup reports false. DatabaseFolders supplies the default
 * search list: the executable's folder, then optionally one build-configured folder relative to
 * it.
 */
#include "Core/GeoLocator.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace Core {

namespace {

namespace fs = std::filesystem;

bool HasMMDBExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  // The comparison ignores case, so "geo.MMDB" matches.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".mmdb";
}

std::string FirstDatabaseIn(const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> found;
  // A directory error ends the scan quietly, keeping what was found so far; an unreadable or
  // missing folder yields no database.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (HasMMDBExtension(it->path()) && it->is_regular_file(typeError)) found.push_back(it->path());
  }
  if (found.empty()) return {};
  // The lexically smallest path wins, so the choice does not depend on the order in which the
  // directory lists its entries.
  return std::min_element(found.begin(), found.end())->string();
}

const Cross::TMMDBValue* StringMember(const Cross::TMMDBValue* object, std::string_view key) {
  const Cross::TMMDBValue* member = object ? object->Find(key) : nullptr;
  return member && member->IsString() ? member : nullptr;
}

} // namespace

TGeoLocator::TGeoLocator(const std::string& folder) : TGeoLocator(std::vector<std::string>{folder}) {}

TGeoLocator::TGeoLocator(const std::vector<std::string>& folders) {
  std::string path;
  // Folders are tried in order, and the first one that holds a database ends the search.
  for (auto it = folders.begin(); path.empty() && it != folders.end(); ++it) path = FirstDatabaseIn(*it);
  if (path.empty()) return;
  FStream = std::make_unique<Cross::TMappedFile>(path);
  FReader = std::make_unique<Cross::TMMDBReader>(FStream->Data());
}

TGeoLocator::~TGeoLocator() = default;

std::string TGeoLocator::FileName() const { return FStream ? FStream->Path() : std::string(); }

std::string TGeoLocator::ExecutableFolder() {
  std::error_code ec;
  // The Linux /proc link to the running executable. On error the folder is empty, and
  // DatabaseFolders then returns no folders at all.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

std::vector<std::string> TGeoLocator::DatabaseFolders() {
  std::vector<std::string> folders;
  const std::string own = ExecutableFolder();
  if (own.empty()) return folders;
  folders.push_back(own);
#ifdef QUILLON_GEO_RELDIR
  const fs::path relative = QUILLON_GEO_RELDIR;
  if (!relative.empty()) folders.push_back((fs::path(own) / relative).lexically_normal().string());
#endif
  return folders;
}

bool TGeoLocator::GetCountryCode(const Common::TIPAddr& value, std::string& code) const {
  code.clear();
  if (!FReader) return false;

  Common::TIPAddr addr = value;
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) becomes plain IPv4, so the range checks and the
  // 4-byte lookup apply to it.
  if (addr.Ver == Common::atIPv6 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), addr.V6Addr.Byte)) {
    std::uint32_t v4;
    std::copy_n(addr.V6Addr.Byte + 12, 4, reinterpret_cast<std::uint8_t*>(&v4));
    addr = Common::TIPAddr::Create(v4);
  }
  if (addr.IsPrivate() || addr.IsLinkLocal() || addr.IsBroadcast() || addr.IsMulticast()) return false;

  const std::size_t length = addr.Ver == Common::atIPv4 ? 4 : 16;
  Cross::TMMDBValue info;
  if (!FReader->Get(std::span<const std::uint8_t>(addr.V6Addr.Byte, length), info)) return false;

  // The code is read from "country"."iso_code" first, falling back to a top-level "country_code"
  // string; an empty code counts as not found.
  const Cross::TMMDBValue* iso = StringMember(info.Find("country"), "iso_code");
  if (!iso) iso = StringMember(&info, "country_code");
  if (!iso || iso->Text().empty()) return false;
  code = iso->Text();
  return true;
}

} // namespace Core
