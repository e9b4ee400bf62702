/*
 * Keeps the kernel's record of held processes in step with the list passed to Set. Set compares
 * the new sorted list with FHeld and finds each new process's program file through
 * /proc/<pid>/exe. It writes per-process and per-file directions into the BPF maps through
 * FProgram, so sockets created from then on are marked. MarkSockets then rewrites the marks of
 * sockets already open. The destructor calls Set with an empty list, which unlists every process
 * still held and clears its open sockets' bits.
 */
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

// Owns one descriptor and closes it on destruction, skipping the negative value a failed syscall
// returns; copies are deleted so the close happens once.
class THoldChoiceFd {
public:
  explicit THoldChoiceFd(int fd) : FFd(fd) {}
  ~THoldChoiceFd() {
    if (FFd >= 0) ::close(FFd);
  }
  THoldChoiceFd(const THoldChoiceFd&) = delete;
  THoldChoiceFd& operator=(const THoldChoiceFd&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

// Returns -1 when getsockopt fails; no valid SO_DOMAIN or SO_PROTOCOL equals -1, so the caller's
// checks then skip the socket.
int GetIntOption(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

} // namespace

// Example: both direction bits give InBit|OutBit = 0x30000000; neither gives 0, which MarkSockets
// uses to clear the mark.
std::uint32_t THoldChoice::BitsOf(std::uint8_t directions) {
  return ((directions & WINDIVERT_DIVERT_INBOUND) ? InBit : 0) | ((directions & WINDIVERT_DIVERT_OUTBOUND) ? OutBit : 0);
}

std::unique_ptr<THoldChoice> THoldChoice::Open(std::uint64_t netnsCookie, std::string& error) {
  std::unique_ptr<IHoldMarkProgram> program = OpenHoldMarkProgram(InBit, OutBit, netnsCookie, error);
  if (!program) return nullptr;
  return std::unique_ptr<THoldChoice>(new THoldChoice(std::move(program)));
}

THoldChoice::~THoldChoice() { Set({}); }

void THoldChoice::Set(std::span<const TDivertChoice> choices) {
  // Changed entries count as added: their maps and marks are written again.
  std::vector<TDivertChoice> added;
  std::vector<std::uint32_t> removed;
  {
    // Both lists are sorted by id, so one merge pass finds the differences. FHeld ids below the
    // next choice are removed, equal ids with changed directions are re-added, and ids missing
    // from FHeld are new. Whatever remains of FHeld after the loop is removed.
    auto held = FHeld.begin();
    for (const TDivertChoice& choice : choices) {
      while (held != FHeld.end() && held->ProcessId < choice.ProcessId) removed.push_back((held++)->ProcessId);
      if (held != FHeld.end() && held->ProcessId == choice.ProcessId) {
        if (held->Directions != choice.Directions) added.push_back(choice);
        ++held;
      } else {
        added.push_back(choice);
      }
    }
    for (; held != FHeld.end(); ++held) removed.push_back(held->ProcessId);
  }
  // The program files' directions are those of all their held processes together.
  for (const TDivertChoice& choice : added) {
    // A process already in FFiles keeps the file it was first stat'ed with. When stat fails, the
    // process gets no file entry and is listed by id only.
    if (FFiles.count(choice.ProcessId)) continue;
    struct stat file{};
    const std::string exe = "/proc/" + std::to_string(choice.ProcessId) + "/exe";
    if (::stat(exe.c_str(), &file) == 0) FFiles[choice.ProcessId] = TProgramFile{file.st_ino, file.st_dev};
  }
  for (const std::uint32_t processId : removed) FFiles.erase(processId);
  // Processes running the same file merge their directions: one held inbound and one outbound give
  // that file both bits.
  std::map<TProgramFile, std::uint8_t> fileDirections;
  for (const TDivertChoice& choice : choices)
    if (const auto file = FFiles.find(choice.ProcessId); file != FFiles.end())
      fileDirections[file->second] |= choice.Directions;

  // New sockets first, then the open ones: a socket made in between is marked either way.
  for (const auto& [file, directions] : fileDirections) {
    const auto old = FFileDirections.find(file);
    if (old == FFileDirections.end() || old->second != directions)
      FProgram->AddProgram(file.Inode, file.Device, directions);
  }
  for (const TDivertChoice& choice : added) {
    FProgram->Add(choice.ProcessId, choice.Directions);
    MarkSockets(choice.ProcessId, BitsOf(choice.Directions));
  }
  for (const std::uint32_t processId : removed) {
    // The id leaves the map before the walk with bits 0 clears the hold bits of its open sockets.
    FProgram->Remove(processId);
    MarkSockets(processId, 0);
  }
  for (const auto& [file, directions] : FFileDirections)
    if (!fileDirections.count(file)) FProgram->RemoveProgram(file.Inode, file.Device);
  FFileDirections.swap(fileDirections);
  FHeld.assign(choices.begin(), choices.end());
}

int THoldChoice::MarkSockets(std::uint32_t processId, std::uint32_t bits) {
  const THoldChoiceFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)));
  if (process.Get() < 0) return 0;
  // The fd numbers from fdinfo (mode 0555), not fd (0500 and owned by the process's user,
  // which would take CAP_DAC_READ_SEARCH); each descriptor is then taken over with
  // pidfd_getfd (CAP_SYS_PTRACE) and looked at here.
  const std::string folder = "/proc/" + std::to_string(processId) + "/fdinfo";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int changed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // pidfd_getfd duplicates the target's descriptor, so setting the mark on the copy sets it on
    // the shared socket. A descriptor closed meanwhile, or one the caller may not take, fails and
    // is skipped.
    const THoldChoiceFd socket(static_cast<int>(::syscall(SYS_pidfd_getfd, process.Get(), std::atoi(entry->d_name), 0)));
    if (socket.Get() < 0) continue;
    struct stat info {};
    if (::fstat(socket.Get(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    const int domain = GetIntOption(socket.Get(), SO_DOMAIN);
    const int protocol = GetIntOption(socket.Get(), SO_PROTOCOL);
    if ((domain != AF_INET && domain != AF_INET6) || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)) continue;
    std::uint32_t mark = 0;
    socklen_t size = sizeof mark;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_MARK, &mark, &size) != 0) continue;
    // Only the two hold bits change. Mark 0x5 with OutBit gives 0x20000005, and bits 0 turn it
    // back to 0x5. Sockets already right are neither written nor counted.
    const std::uint32_t wanted = (mark & ~MarkBits) | (bits & MarkBits);
    if (wanted != mark && ::setsockopt(socket.Get(), SOL_SOCKET, SO_MARK, &wanted, sizeof wanted) == 0) ++changed;
  }
  ::closedir(dir);
  return changed;
}

} // namespace Platform::Divert::Linux
