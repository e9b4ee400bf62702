#include "Platform/Linux/Divert/Flow/SocketOwners.h"

#include "Platform/Clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace Platform::Divert::Linux {

namespace {

struct TOwnerDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using TOwnerDirPtr = std::unique_ptr<DIR, TOwnerDirCloser>;

bool ParseNumber(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

} // namespace

void TSocketOwners::Refresh() {
  FOwners.clear();
  FRefreshedMs = Platform::GetTickCount64();
  TOwnerDirPtr proc(::opendir("/proc"));
  if (!proc) return;
  char link[64];
  while (const dirent* process = ::readdir(proc.get())) {
    std::uint32_t pid;
    if (!ParseNumber(process->d_name, pid)) continue;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/fd", pid);
    const int fdDir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) continue;
    TOwnerDirPtr fds(::fdopendir(fdDir));
    if (!fds) {
      ::close(fdDir);
      continue;
    }
    while (const dirent* fd = ::readdir(fds.get())) {
      if (fd->d_name[0] == '.') continue;
      const ssize_t length = ::readlinkat(fdDir, fd->d_name, link, sizeof(link) - 1);
      // "socket:[12345]"
      if (length < 10 || std::memcmp(link, "socket:[", 8) != 0 || link[length - 1] != ']') continue;
      std::uint32_t inode;
      if (!ParseNumber(std::string_view(link + 8, static_cast<std::size_t>(length) - 9), inode)) continue;
      std::uint32_t& owner = FOwners[inode];
      if (pid > owner) owner = pid;
    }
  }
  FCostMs = Platform::GetTickCount64() - FRefreshedMs;
}

std::uint32_t TSocketOwners::Find(std::uint32_t inode) const {
  const auto it = FOwners.find(inode);
  return it == FOwners.end() ? 0 : it->second;
}

std::uint32_t TSocketOwners::FindFresh(std::uint32_t inode, std::uint64_t minAgeMs) {
  if (const std::uint32_t pid = Find(inode)) return pid;
  if (inode == 0) return 0;
  if (FRefreshedMs != 0 && Platform::GetTickCount64() - FRefreshedMs < std::max(minAgeMs, 4 * FCostMs)) return 0;
  Refresh();
  return Find(inode);
}

} // namespace Platform::Divert::Linux
