/*
 * Mounts a size-limited tmpfs on a fresh temporary folder, fills it with one file to force a full
 * disk, and deletes that file to free the space again. A failed mount is not thrown but kept as a
 * message, so the folder still exists and the destructor still removes it.
 */
#include "Support/SmallDisk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace TestSupport {

namespace {

const char* kFiller = "filler";

} // namespace

TSmallDisk::TSmallDisk(std::size_t sizeBytes) {
  std::string templ = (std::filesystem::temp_directory_path() / "ql-disk-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = templ;
  const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
  if (::mount("tmpfs", FPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    FMounted = true;
  else
    FError = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

TSmallDisk::~TSmallDisk() {
  // MNT_DETACH lets the unmount go ahead even while the program under test still holds a file open
  // there.
  if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

void TSmallDisk::Fill() {
  const std::filesystem::path path = FPath / kFiller;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create the filler: " + std::string(std::strerror(errno)));
  // Large blocks first, then single bytes for the last partial page.
  for (std::size_t block : {std::size_t(65536), std::size_t(4096), std::size_t(1)}) {
    const std::vector<char> data(block, 'x');
    // Each size is written until write returns zero or fails; the next smaller size then takes up
    // the space the larger one could not fill.
    while (::write(fd, data.data(), data.size()) > 0) {
    }
  }
  ::close(fd);
}

void TSmallDisk::Free() {
  std::error_code ec;
  std::filesystem::remove(FPath / kFiller, ec);
}

} // namespace TestSupport
