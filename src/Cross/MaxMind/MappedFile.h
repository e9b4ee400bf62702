#pragma once

// A whole file mapped read-only into memory, for the country database (7.8 MB bundled):
// pages are read on first touch and shared with the page cache, so opening costs little
// and lookups touch only the tree nodes and records they need. The bytes stay valid and
// unchanged while the object lives; readers on any thread may use them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Cross {

class TMappedFile {
public:
  // Raises Common::EOSError "Cannot open <path>: <reason>" (or "Cannot map ...").
  explicit TMappedFile(const std::string& path);
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  std::span<const std::uint8_t> Data() const { return {FData, FSize}; }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
  const std::uint8_t* FData = nullptr; // nullptr for an empty file
  std::size_t FSize = 0;
};

} // namespace Cross
