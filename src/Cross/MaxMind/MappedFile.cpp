/*
 * Opens the file read-only, checks that it is a regular file, maps its whole length privately and
 * read-only, then closes the descriptor, which the mapping does not need. The destructor unmaps.
 * Each failure closes the descriptor before it throws.
 */
#include "Cross/MaxMind/MappedFile.h"

#include "Common/Exceptions.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cross {

TMappedFile::TMappedFile(const std::string& path) : FPath(path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Common::RaiseLastOSError("Cannot open " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first, because close may overwrite it.
    const int error = errno;
    ::close(fd);
    throw Common::EOSError("Cannot open " + path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Common::EOSError("Cannot open " + path, EINVAL);
  }
  FSize = static_cast<std::size_t>(st.st_size);
  // mmap rejects a zero length, so an empty file keeps FData null and Data() returns an empty
  // span.
  if (FSize > 0) {
    void* map = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      throw Common::EOSError("Cannot map " + path, error);
    }
    FData = static_cast<const std::uint8_t*>(map);
  }
  // The mapping keeps the file's pages; the descriptor is not needed any more.
  ::close(fd);
}

TMappedFile::~TMappedFile() {
  if (FData) ::munmap(const_cast<std::uint8_t*>(FData), FSize);
}

} // namespace Cross
