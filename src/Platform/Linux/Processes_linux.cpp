#include "Common/Exceptions.h"
#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/ImagePathMemo.h"
#include "Platform/Processes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unistd.h>

namespace Platform {

namespace {

struct TDirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using TDirPtr = std::unique_ptr<DIR, TDirCloser>;

class TFd {
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

// The kernel appends this to the link of an executable that was deleted (or replaced by a
// package update) while it runs.
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

// A /proc entry name that is a process id: decimal digits only, fitting 32 bits.
bool ParseProcessId(const char* name, TProcessId& id) {
  std::uint64_t value = 0;
  int digits = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9' || ++digits > 10) return false;
    value = value * 10 + std::uint64_t(*p - '0');
  }
  if (digits == 0 || value > UINT32_MAX) return false;
  id = TProcessId(value);
  return true;
}

// The path of the cgroup that systemd placed the process in, from /proc/<pid>/cgroup
// ("hierarchy:controllers:path" lines): the named systemd hierarchy of the legacy and
// hybrid layouts, else the unified hierarchy ("0::path"). Empty when neither is there.
std::string_view SystemdCgroupPath(std::string_view text) {
  std::string_view unified;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const auto line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    const auto c1 = line.find(':');
    if (c1 == std::string_view::npos) continue;
    const auto c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const auto hierarchy = line.substr(0, c1);
    const auto controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const auto path = line.substr(c2 + 1);
    if (controllers == "name=systemd") return path;
    if (hierarchy == "0" && controllers.empty()) unified = path;
  }
  return unified;
}

// "/system.slice/[nested.slice/...]unit.service[/sub-cgroup...]": a system service. Scopes
// (containers, sessions) and everything of user.slice are not services.
bool IsSystemServicePath(std::string_view path) {
  bool inSystemSlice = false;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty()) continue;
    if (!inSystemSlice) {
      if (part != "system.slice") return false;
      inSystemSlice = true;
    } else if (!part.ends_with(".slice")) {
      return part.size() > 8 && part.ends_with(".service");
    }
  }
  return false;
}

// Reads a small /proc file whole; false when it cannot be opened or read.
bool ReadProcFile(const char* path, std::string& text) {
  TFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  text.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, size_t(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

class TLinuxProcessInfo : public IProcessInfo {
public:
  explicit TLinuxProcessInfo(const TProcessInfoOptions& options)
      : FProcRoot(options.ProcRoot), FSystemDirs(options.SystemDirs), FDesktopEntries(options.DesktopEntries) {
    if (!FDesktopEntries)
      FDesktopEntries = std::make_shared<TDesktopEntryIndex>(TDesktopEntryIndex::DataDirsFromEnvironment(),
                                                            TDesktopEntryIndex::SearchPathFromEnvironment());
    for (auto& dir : FSystemDirs)
      if (!dir.ends_with('/')) dir += '/';
  }

  int EnumerateProcessIds(std::vector<TProcessId>& ids) override {
    ids.clear();
    TDirPtr dir(opendir(FProcRoot.c_str()));
    if (!dir) return errno;
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir.get());
      if (!e) {
        if (errno != 0) {
          const int error = errno;
          ids.clear();
          return error;
        }
        break;
      }
      TProcessId id;
      if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
      if (ParseProcessId(e->d_name, id)) ids.push_back(id);
    }
    // The kernel lists processes in id order; recorded folders need not.
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    DropKernelThreads(ids);
    return 0;
  }

  std::string GetImagePath(TProcessId processId) override {
    const std::string link = ProcPath(processId, "exe");
    char buf[PATH_MAX];
    const ssize_t first = readlink(link.c_str(), buf, sizeof buf);
    // A process that has ended: what the flow layer read while it ran, if anything.
    if (first < 0) return FProcRoot == "/proc" ? Linux::RecalledImagePath(processId) : std::string();
    std::string target;
    if (size_t(first) < sizeof buf) {
      target.assign(buf, size_t(first));
    } else {
      // readlink filled the buffer, so the text may be cut off: retry with more room.
      target.resize(2 * sizeof buf);
      for (;;) {
        const ssize_t n = readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return {};
        if (size_t(n) < target.size()) {
          target.resize(size_t(n));
          break;
        }
        if (target.size() >= (1u << 20)) return {};
        target.resize(target.size() * 2);
      }
    }
    if (target.ends_with(DELETED_SUFFIX)) target.resize(target.size() - DELETED_SUFFIX.size());
    return target;
  }

  std::string GetDescription(const std::string& imagePath) override {
    if (imagePath.empty()) return {};
    const auto entry = FDesktopEntries->FindByExecutable(imagePath);
    return entry ? entry->Name : std::string();
  }

  bool IsService(TProcessId processId) override {
    std::string text;
    if (!ReadProcFile(ProcPath(processId, "cgroup").c_str(), text)) return false;
    return IsSystemServicePath(SystemdCgroupPath(text));
  }

  bool IsCritical(TProcessId processId) override {
    if (processId == 1) return true;
    const std::string image = GetImagePath(processId);
    if (image.empty()) return false;
    return std::any_of(FSystemDirs.begin(), FSystemDirs.end(), [&](const std::string& dir) { return image.starts_with(dir); });
  }

  bool TerminateProcess(TProcessId processId, std::string& errorText) override {
    const std::string what = "Cannot terminate process " + std::to_string(processId);
    // kill() reads 0 as "my process group" and negative ids as groups or "everyone": an id
    // that is no single process must never reach it.
    if (processId == 0 || processId > TProcessId(INT_MAX)) {
      errorText = Common::EOSError(what, EINVAL).Message();
      return false;
    }
    if (kill(pid_t(processId), SIGKILL) != 0) {
      errorText = Common::EOSError(what, errno).Message();
      return false;
    }
    return true;
  }

private:
  // Kernel threads own no sockets and run no program file: listing the machine's hundreds
  // of workers would only bury the programs. Whether an id is one is read from its stat
  // flags once, when the id first shows up; ids are not reused within a scan's second.
  void DropKernelThreads(std::vector<TProcessId>& ids) {
    std::lock_guard lock(FKernelThreadLock);
    FKernelThreadNext.clear();
    std::erase_if(ids, [this](TProcessId id) {
      const auto known = FKernelThread.find(id);
      const bool kernel = known != FKernelThread.end() ? known->second : IsKernelThread(id);
      FKernelThreadNext.emplace(id, kernel);
      return kernel;
    });
    FKernelThread.swap(FKernelThreadNext);
  }

  // PF_KTHREAD in the flags, the ninth field of /proc/<id>/stat (after the command name in
  // parentheses, which may itself hold blanks and parentheses). Unreadable: not a kernel
  // thread, so a process is never hidden by mistake.
  bool IsKernelThread(TProcessId processId) const {
    constexpr unsigned long PF_KTHREAD = 0x00200000;
    std::string text;
    if (!ReadProcFile(ProcPath(processId, "stat").c_str(), text)) return false;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    unsigned long flags = 0;
    // Fields after the name: state ppid pgrp session tty_nr tpgid flags.
    if (std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) != 1) return false;
    return (flags & PF_KTHREAD) != 0;
  }

  std::string ProcPath(TProcessId processId, const char* file) const {
    char tail[32];
    std::snprintf(tail, sizeof tail, "/%u/%s", unsigned(processId), file);
    return FProcRoot + tail;
  }

  const std::string FProcRoot;
  std::vector<std::string> FSystemDirs; // each ending in "/"; fixed after construction
  std::shared_ptr<TDesktopEntryIndex> FDesktopEntries; // shared with the icon lookup; guards itself
  std::mutex FKernelThreadLock;
  // Guarded by FKernelThreadLock: whether each id of the last enumeration is a kernel
  // thread, and the map being built by the current one.
  std::unordered_map<TProcessId, bool> FKernelThread;
  std::unordered_map<TProcessId, bool> FKernelThreadNext;
};

} // namespace

IProcessInfoPtr CreateSystemProcessInfo(const TProcessInfoOptions& options) {
  return std::make_unique<TLinuxProcessInfo>(options);
}

} // namespace Platform
