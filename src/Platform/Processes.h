#pragma once

// What the service learns about the machine's processes: which ones run, the executable
// each one runs, a readable name for that executable, whether it is a system service or a
// critical part of the system, and ending one on the console's request.
//
// Linux: /proc/<pid> (Linux/Processes_linux.cpp), descriptions from the desktop entries
// (Linux/DesktopEntries.h). Tests fill Sim/FakeProcesses.h with made-up processes instead.
//
// Threads: every operation may be called from any thread; implementations guard their own
// caches. None of them throws for a process that is gone or refuses access: that is the
// normal life of a process table, so they answer "empty" / "false" instead.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

class TDesktopEntryIndex;

// Process ids as the diversion layer reports them (unsigned 32-bit).
using TProcessId = std::uint32_t;

class IProcessInfo {
public:
  virtual ~IProcessInfo() = default;

  // Replaces the contents of ids with the ids of all running processes, ascending and
  // without duplicates; ids keeps its capacity, so the once-a-second scan does not
  // allocate once it has grown. Returns 0, or the system's error number when the list
  // cannot be read (ids is then empty). There is no upper limit on the count.
  virtual int EnumerateProcessIds(std::vector<TProcessId>& ids) = 0;

  // Full path of the executable file the process runs, also when that file has since been
  // deleted or replaced. Empty when it cannot be read: the process is gone, access is
  // refused, or it runs no file (a kernel thread).
  virtual std::string GetImagePath(TProcessId processId) = 0;

  // A readable name of the program in the executable file imagePath; empty when there is
  // none. Stands in for the version resource's "FileDescription".
  virtual std::string GetDescription(const std::string& imagePath) = 0;

  // The process belongs to a system service (on Linux: a systemd ".service" unit of the
  // system slice). False when that cannot be read.
  virtual bool IsService(TProcessId processId) = 0;

  // Ending the process would bring the system down or cripple it (on Linux: the init
  // process, or an executable in a system directory). False when that cannot be read.
  virtual bool IsCritical(TProcessId processId) = 0;

  // Ends the process at once, without giving it a chance to refuse (SIGKILL on Linux).
  // Returns false with errorText set to what failed and why ("Cannot terminate process
  // 42: No such process (3)") when the system refuses or the process is gone; the text is
  // left alone on success. The process may take a moment to vanish from the list.
  virtual bool TerminateProcess(TProcessId processId, std::string& errorText) = 0;
};
using IProcessInfoPtr = std::unique_ptr<IProcessInfo>;

// Where the system implementation looks; the defaults are the running system's.
struct TProcessInfoOptions {
  // Mount point of the proc file system; tests point it at a folder of recorded files.
  std::string ProcRoot = "/proc";
  // The executable folders whose contents count as critical (a file directly in one or in
  // any folder below it).
  std::vector<std::string> SystemDirs = {"/usr/lib/systemd", "/lib/systemd", "/usr/sbin", "/sbin"};
  // The desktop-entry index that supplies descriptions. Shared so that the icon lookup
  // reads the same cache. Null: one of its own over the XDG data folders and the search
  // path of the environment.
  std::shared_ptr<TDesktopEntryIndex> DesktopEntries;
};

IProcessInfoPtr CreateSystemProcessInfo(const TProcessInfoOptions& options = {});

} // namespace Platform
