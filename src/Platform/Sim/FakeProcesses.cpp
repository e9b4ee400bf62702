/*
 * Keeps a table of made-up processes keyed by id, and a separate map from image path to
 * description that outlives those processes, all behind one mutex. Tests fill the table through
 * AddProcess, RemoveProcess and the Set calls, and the code under test reads it through the
 * IProcessInfo overrides. Call counters and the ordered list of terminated ids let a test check
 * how that code used the table. An injected error stays in effect until it is set back to 0.
 */
#include "Platform/Sim/FakeProcesses.h"

#include "Common/Exceptions.h"

#include <cerrno>

namespace Platform {

void TFakeProcesses::AddProcess(const TFakeProcess& process) {
  std::lock_guard guard(FLock);
  // Assignment rather than insert, so a reused id replaces the old entry; descriptions are only
  // ever added to FDescriptions, never removed when a process goes.
  FProcesses[process.ProcessId] = process;
  if (!process.ImagePath.empty() && !process.Description.empty())
    FDescriptions[process.ImagePath] = process.Description;
}

void TFakeProcesses::RemoveProcess(TProcessId processId) {
  std::lock_guard guard(FLock);
  FProcesses.erase(processId);
}

bool TFakeProcesses::IsRunning(TProcessId processId) const {
  std::lock_guard guard(FLock);
  return FProcesses.contains(processId);
}

void TFakeProcesses::SetDescription(const std::string& imagePath, const std::string& description) {
  std::lock_guard guard(FLock);
  FDescriptions[imagePath] = description;
}

void TFakeProcesses::SetEnumerateError(int errorCode) {
  std::lock_guard guard(FLock);
  FEnumerateError = errorCode;
}

void TFakeProcesses::SetTerminateError(TProcessId processId, int errorCode) {
  std::lock_guard guard(FLock);
  // 0 erases the entry, so TerminateProcess finds no injected error for this id and behaves
  // normally again.
  if (errorCode == 0) FTerminateErrors.erase(processId);
  else FTerminateErrors[processId] = errorCode;
}

std::vector<TProcessId> TFakeProcesses::Terminated() const {
  std::lock_guard guard(FLock);
  return FTerminated;
}

unsigned TFakeProcesses::EnumerateCount() const {
  std::lock_guard guard(FLock);
  return FEnumerateCount;
}

unsigned TFakeProcesses::ImagePathCount() const {
  std::lock_guard guard(FLock);
  return FImagePathCount;
}

int TFakeProcesses::EnumerateProcessIds(std::vector<TProcessId>& ids) {
  std::lock_guard guard(FLock);
  // Counted before the error check, so failing calls are counted too.
  ++FEnumerateCount;
  // Cleared before the error return, so ids is empty on failure, as the interface promises.
  ids.clear();
  if (FEnumerateError != 0) return FEnumerateError;
  for (const auto& [id, process] : FProcesses) ids.push_back(id); // the map keeps them ascending
  return 0;
}

std::string TFakeProcesses::GetImagePath(TProcessId processId) {
  std::lock_guard guard(FLock);
  // Counts lookups of unknown ids as well.
  ++FImagePathCount;
  const auto it = FProcesses.find(processId);
  return it == FProcesses.end() ? std::string() : it->second.ImagePath;
}

std::string TFakeProcesses::GetDescription(const std::string& imagePath) {
  std::lock_guard guard(FLock);
  const auto it = FDescriptions.find(imagePath);
  return it == FDescriptions.end() ? std::string() : it->second;
}

bool TFakeProcesses::IsService(TProcessId processId) {
  std::lock_guard guard(FLock);
  const auto it = FProcesses.find(processId);
  return it != FProcesses.end() && it->second.IsService;
}

bool TFakeProcesses::IsCritical(TProcessId processId) {
  std::lock_guard guard(FLock);
  const auto it = FProcesses.find(processId);
  return it != FProcesses.end() && it->second.IsCritical;
}

bool TFakeProcesses::TerminateProcess(TProcessId processId, std::string& errorText) {
  std::lock_guard guard(FLock);
  const std::string what = "Cannot terminate process " + std::to_string(processId);
  // The injected error is checked first: it is reported even for an id that is not in the table,
  // and the process stays.
  if (const auto e = FTerminateErrors.find(processId); e != FTerminateErrors.end()) {
    errorText = Common::EOSError(what, e->second).Message();
    return false;
  }
  // erase returns 0 for an unknown id, which is reported as ESRCH, as killing a process that is
  // gone would be.
  if (FProcesses.erase(processId) == 0) {
    errorText = Common::EOSError(what, ESRCH).Message();
    return false;
  }
  FTerminated.push_back(processId);
  return true;
}

} // namespace Platform
