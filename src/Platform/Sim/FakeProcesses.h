#pragma once

// A made-up machine's processes for tests and benchmarks: the test adds and removes
// processes, and the code under test sees them through IProcessInfo as it would see the
// real ones. Terminating one removes it at once and is recorded.
//
// Threads: a test may change the processes while the code under test reads them from its
// own threads; every member takes FLock.

#include "Platform/Processes.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

struct TFakeProcess {
  TProcessId ProcessId = 0;
  std::string ImagePath;   // empty: a process whose image cannot be read
  std::string Description; // what GetDescription gives for ImagePath
  bool IsService = false;
  bool IsCritical = false;
};

class TFakeProcesses : public IProcessInfo {
public:
  // Adds the process, or replaces the one with the same id (a reused id). Its
  // description is remembered for its image path, also after the process ends, as a
  // file's description outlives the process; an empty description adds none.
  void AddProcess(const TFakeProcess& process);
  // The process ends; nothing happens when it is not there.
  void RemoveProcess(TProcessId processId);
  bool IsRunning(TProcessId processId) const;

  // The description of an image path that no added process runs (yet).
  void SetDescription(const std::string& imagePath, const std::string& description);

  // From now on EnumerateProcessIds fails with this error number (0: works again).
  void SetEnumerateError(int errorCode);
  // From now on terminating this process fails with this error number (0: works again).
  void SetTerminateError(TProcessId processId, int errorCode);

  // Every successful termination, in order.
  std::vector<TProcessId> Terminated() const;
  // How often EnumerateProcessIds / GetImagePath were called, for tests of how often the
  // code under test asks.
  unsigned EnumerateCount() const;
  unsigned ImagePathCount() const;

  int EnumerateProcessIds(std::vector<TProcessId>& ids) override;
  std::string GetImagePath(TProcessId processId) override;
  std::string GetDescription(const std::string& imagePath) override;
  bool IsService(TProcessId processId) override;
  bool IsCritical(TProcessId processId) override;
  bool TerminateProcess(TProcessId processId, std::string& errorText) override;

private:
  mutable std::mutex FLock;
  std::map<TProcessId, TFakeProcess> FProcesses;        // guarded by FLock
  std::map<std::string, std::string> FDescriptions;     // guarded by FLock; image path -> text
  std::map<TProcessId, int> FTerminateErrors;           // guarded by FLock
  std::vector<TProcessId> FTerminated;                  // guarded by FLock
  int FEnumerateError = 0;                              // guarded by FLock
  unsigned FEnumerateCount = 0;                         // guarded by FLock
  unsigned FImagePathCount = 0;                         // guarded by FLock
};

} // namespace Platform
