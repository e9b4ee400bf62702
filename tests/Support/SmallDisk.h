#pragma once

// A small tmpfs the test mounts on a folder of its own and unmounts again: a disk that
// really runs full. Needs root (CAP_SYS_ADMIN); Mounted() is false where mounting is not
// allowed, and the test skips.

#include <cstddef>
#include <filesystem>
#include <string>

namespace TestSupport {

class TSmallDisk {
public:
  explicit TSmallDisk(std::size_t sizeBytes);
  ~TSmallDisk(); // unmounts (lazily, should a file still be open) and removes the folder

  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Mounted() const { return FMounted; }
  // Why mounting failed.
  const std::string& Error() const { return FError; }
  const std::filesystem::path& Path() const { return FPath; }

  // Writes a filler file until the disk has no byte left; Free removes it.
  void Fill();
  void Free();

private:
  std::filesystem::path FPath;
  bool FMounted = false;
  std::string FError;
};

} // namespace TestSupport
