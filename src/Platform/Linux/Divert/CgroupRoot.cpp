/*
 * Opens a directory descriptor on the cgroup v2 root. It first looks for a cgroup2 entry in the
 * calling thread's mount table and opens that mount point. Only when there is none does it mount
 * the hierarchy on a fresh temporary folder and open it.
 */
#include "Platform/Linux/Divert/CgroupRoot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

// The mount point of the cgroup v2 hierarchy; empty when none is mounted.
std::string FindCgroup2Mount() {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    // Each mounts line starts with device, mount point and type; the first cgroup2 line found
    // wins.
    if (fields >> device >> mountPoint >> type && type == "cgroup2") return mountPoint;
  }
  return {};
}

int MountPrivately(std::string& error) {
  for (const char* base : {"/run", "/tmp"}) {
    std::string folder = std::string(base) + "/quillon-cgroup2-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; when it fails, the next base folder is tried.
    if (::mkdtemp(folder.data()) == nullptr) continue;
    int fd = -1;
    if (::mount("cgroup2", folder.c_str(), "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) error = std::string("the cgroup v2 root cannot be opened: ") + std::strerror(errno);
      ::umount2(folder.c_str(), MNT_DETACH);
    } else {
      error = std::string("cgroup v2 not mounted, and mounting it failed: ") + std::strerror(errno);
    }
    ::rmdir(folder.c_str());
    // Returns after the first folder that could be created, whether the mount worked or not; /tmp
    // is tried only when /run fails.
    return fd;
  }
  error = "cgroup v2 not mounted, and no folder to mount it on (/run, /tmp)";
  return -1;
}

} // namespace

int OpenCgroup2Root(std::string& error) {
  const std::string mounted = FindCgroup2Mount();
  if (mounted.empty()) return MountPrivately(error);
  const int fd = ::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) error = "cgroup v2 root " + mounted + " cannot be opened: " + std::strerror(errno);
  return fd;
}

} // namespace Platform::Divert::Linux
