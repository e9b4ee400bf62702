#include "Platform/Linux/Divert/Queue/HoldChoice.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

class TFd {
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

int GetIntOption(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

} // namespace

std::unique_ptr<THoldChoice> THoldChoice::Open(std::uint64_t netnsCookie, std::string& error) {
  std::unique_ptr<IHoldMarkProgram> program = OpenHoldMarkProgram(MarkBit, netnsCookie, error);
  if (!program) return nullptr;
  return std::unique_ptr<THoldChoice>(new THoldChoice(std::move(program)));
}

THoldChoice::~THoldChoice() { Set({}); }

void THoldChoice::Set(std::span<const std::uint32_t> processIds) {
  std::vector<std::uint32_t> added, removed;
  std::set_difference(processIds.begin(), processIds.end(), FHeld.begin(), FHeld.end(), std::back_inserter(added));
  std::set_difference(FHeld.begin(), FHeld.end(), processIds.begin(), processIds.end(), std::back_inserter(removed));
  // New sockets first, then the open ones: a socket made in between is marked either way.
  for (const std::uint32_t processId : added) {
    FProgram->Add(processId);
    struct stat file{};
    const std::string exe = "/proc/" + std::to_string(processId) + "/exe";
    if (::stat(exe.c_str(), &file) == 0) {
      const TProgramFile key{file.st_ino, file.st_dev};
      FFiles[processId] = key;
      if (FFileUsers[key]++ == 0) FProgram->AddProgram(key.Inode, key.Device);
    }
    MarkSockets(processId, true);
  }
  for (const std::uint32_t processId : removed) {
    FProgram->Remove(processId);
    if (const auto file = FFiles.find(processId); file != FFiles.end()) {
      if (--FFileUsers[file->second] == 0) {
        FProgram->RemoveProgram(file->second.Inode, file->second.Device);
        FFileUsers.erase(file->second);
      }
      FFiles.erase(file);
    }
    MarkSockets(processId, false);
  }
  FHeld.assign(processIds.begin(), processIds.end());
}

int THoldChoice::MarkSockets(std::uint32_t processId, bool on) {
  const TFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)));
  if (process.Get() < 0) return 0;
  const std::string folder = "/proc/" + std::to_string(processId) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int changed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64];
    const ssize_t length = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = 0;
    if (std::string_view(target).rfind("socket:[", 0) != 0) continue;
    const TFd socket(static_cast<int>(::syscall(SYS_pidfd_getfd, process.Get(), std::atoi(entry->d_name), 0)));
    if (socket.Get() < 0) continue;
    const int domain = GetIntOption(socket.Get(), SO_DOMAIN);
    const int protocol = GetIntOption(socket.Get(), SO_PROTOCOL);
    if ((domain != AF_INET && domain != AF_INET6) || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)) continue;
    std::uint32_t mark = 0;
    socklen_t size = sizeof mark;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_MARK, &mark, &size) != 0) continue;
    const std::uint32_t wanted = on ? mark | MarkBit : mark & ~MarkBit;
    if (wanted != mark && ::setsockopt(socket.Get(), SOL_SOCKET, SO_MARK, &wanted, sizeof wanted) == 0) ++changed;
  }
  ::closedir(dir);
  return changed;
}

} // namespace Platform::Divert::Linux
