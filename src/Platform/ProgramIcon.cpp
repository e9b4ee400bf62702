#include "Platform/ProgramIcon.h"

#include "Common/Exceptions.h"

namespace Platform {

namespace {

constexpr std::size_t ICON_DIR_SIZE = 6;
constexpr std::size_t ICON_DIR_ENTRY_SIZE = 16;

// The icon file format is little-endian throughout.
void PutWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutDWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutWord(out, static_cast<std::uint16_t>(value));
  PutWord(out, static_cast<std::uint16_t>(value >> 16));
}

} // namespace

std::vector<std::uint8_t> MakePngIconFile(const std::vector<std::uint8_t>& png, int size) {
  QL_ASSERT("Platform.ProgramIcon", size >= 1 && size <= MAX_ICON_FILE_SIZE);
  QL_ASSERT("Platform.ProgramIcon", png.size() <= UINT32_MAX - ICON_DIR_SIZE - ICON_DIR_ENTRY_SIZE);
  std::vector<std::uint8_t> out;
  out.reserve(ICON_DIR_SIZE + ICON_DIR_ENTRY_SIZE + png.size());
  // ICONDIR
  PutWord(out, 0); // reserved
  PutWord(out, 1); // type: icon (2 would be a cursor)
  PutWord(out, 1); // image count
  // ICONDIRENTRY
  const auto side = static_cast<std::uint8_t>(size == MAX_ICON_FILE_SIZE ? 0 : size);
  out.push_back(side); // width
  out.push_back(side); // height
  out.push_back(0);    // palette colours: none
  out.push_back(0);    // reserved
  PutWord(out, 1);     // colour planes
  PutWord(out, 32);    // bits per pixel
  PutDWord(out, static_cast<std::uint32_t>(png.size()));
  PutDWord(out, static_cast<std::uint32_t>(ICON_DIR_SIZE + ICON_DIR_ENTRY_SIZE));
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

} // namespace Platform
