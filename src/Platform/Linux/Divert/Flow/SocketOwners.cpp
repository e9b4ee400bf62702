/*
 * Maps socket inodes to the process holding them by walking /proc. Refresh reads every process's
 * fd links. Where listing fd is refused it falls back to ScanFdInfo, which keeps fdinfo entries
 * whose mount id equals that of a probe socket of our own. On a clash the higher pid is kept.
 * FindFresh refreshes on a miss, but no more often than the age and cost of the last scan allow.
 */
#include "Platform/Linux/Divert/Flow/SocketOwners.h"

#include "Platform/Clock.h"

#include <dirent.h>
#include <cerrno>
#include <climits>
#include <sys/socket.h>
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

// The whole text must be digits that fit in 32 bits: "", "12x" and "4294967296" all fail.
bool ParseNumber(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "mnt_id:" and "ino:" of an fdinfo file (the inode line since Linux 5.14).
bool ReadFdInfo(int dirFd, const char* name, std::uint32_t& mountId, std::uint64_t& inode) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  // One read of at most 511 bytes; keys beyond that are not seen and the call answers false.
  const ssize_t length = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (length <= 0) return false;
  const std::string_view info(text, static_cast<std::size_t>(length));
  bool haveMount = false;
  bool haveInode = false;
  for (std::size_t at = 0; at < info.size();) {
    // A last line without a newline ends at the end of the text.
    const std::size_t end = std::min(info.find('\n', at), info.size());
    const std::string_view line = info.substr(at, end - at);
    at = end + 1;
    const auto value = [&line](std::string_view key) {
      std::string_view rest = line.substr(key.size());
      while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) rest.remove_prefix(1);
      return rest;
    };
    if (line.starts_with("mnt_id:")) {
      haveMount = ParseNumber(value("mnt_id:"), mountId);
    } else if (line.starts_with("ino:")) {
      const std::string_view number = value("ino:");
      haveInode = std::from_chars(number.data(), number.data() + number.size(), inode).ec == std::errc();
    }
  }
  // Both keys are needed; a kernel without the ino line makes every descriptor fail here.
  return haveMount && haveInode;
}

// The mount id sockets carry in /proc/<pid>/fdinfo (the kernel's socket file system),
// read from a socket of our own; -1 when it cannot be read.
int SockfsMountId() {
  // Every socket lives on the same socket file system, so any socket's mount id serves as the one
  // to compare against.
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  std::uint32_t mountId = 0;
  std::uint64_t inode = 0;
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", sock);
  const bool read = ReadFdInfo(AT_FDCWD, path, mountId, inode);
  ::close(sock);
  return read ? static_cast<int>(mountId) : -1;
}

} // namespace

void TSocketOwners::ScanFdInfo(std::uint32_t pid) {
  // Without CAP_DAC_READ_SEARCH another user's /proc/<pid>/fd cannot be listed, but its
  // fdinfo can (with CAP_SYS_PTRACE): each descriptor's mount and inode, a socket's being
  // the number in "socket:[N]".
  if (FSockfsMountId == 0) FSockfsMountId = SockfsMountId();
  // Once the probe has failed, -1 stays and the fdinfo fallback is off for the object's lifetime.
  if (FSockfsMountId < 0) return;
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%u/fdinfo", pid);
  const int infoDir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (infoDir < 0) return;
  // fdopendir owns the descriptor only when it succeeds; otherwise it must be closed here.
  TOwnerDirPtr infos(::fdopendir(infoDir));
  if (!infos) {
    ::close(infoDir);
    return;
  }
  while (const dirent* fd = ::readdir(infos.get())) {
    if (fd->d_name[0] == '.') continue;
    std::uint32_t mountId = 0;
    std::uint64_t inode = 0;
    if (!ReadFdInfo(infoDir, fd->d_name, mountId, inode)) continue;
    // The map key is 32 bits, so larger inodes are skipped rather than truncated.
    if (static_cast<int>(mountId) != FSockfsMountId || inode > UINT32_MAX) continue;
    std::uint32_t& owner = FOwners[static_cast<std::uint32_t>(inode)];
    if (pid > owner) owner = pid;
  }
}

void TSocketOwners::Refresh() {
  // Cleared before /proc is opened, so a failed open leaves an empty map with a fresh timestamp.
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
    if (fdDir < 0) {
      // Only a refused listing falls back to fdinfo; a process that vanished or any other error is
      // skipped.
      if (errno == EACCES) ScanFdInfo(pid);
      continue;
    }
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
      // The digits lie between the brackets: "socket:[12345]" has length 14, giving 14 - 9 = 5
      // digits.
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
  // Inode 0 marks a socket no process holds, so it never triggers a scan.
  if (inode == 0) return 0;
  // With a last scan costing 40 ms and minAgeMs 100, a rescan waits max(100, 160) = 160 ms;
  // FRefreshedMs 0 means never scanned, so it scans at once.
  if (FRefreshedMs != 0 && Platform::GetTickCount64() - FRefreshedMs < std::max(minAgeMs, 4 * FCostMs)) return 0;
  Refresh();
  return Find(inode);
}

} // namespace Platform::Divert::Linux
