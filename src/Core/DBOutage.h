#pragma once

// Write failures of the database that the engine rides out instead of ending: a full disk,
// a file system gone read-only or failing, an outside program holding the file's lock
// longer than the busy time-out. The event log and the usage queue keep what they could
// not write in memory and try again at their next flush; this class tells the system log
// once when writing stops and once when it works again, so a full disk does not flood the
// journal with a line every second.

#include <exception>
#include <mutex>
#include <string>

namespace Core {

class TDBOutage {
public:
  explicit TDBOutage(std::string FileName) : FFileName(std::move(FileName)) {}

  // True for a failure that says nothing about the data written (space, I/O, locks), so
  // that writing the same rows later can succeed. Constraint violations and other errors
  // of the rows themselves are not.
  static bool IsStorageFailure(const std::exception& Failure);
  static bool IsStorageFailure(const std::exception_ptr& Failure);

  // A flush could not write (Reason: the failure's message); the first call of an outage
  // writes one warning to the system log. Any thread.
  void WriteFailed(const std::string& Reason);
  // A flush wrote; ends an outage with one line in the system log. Any thread.
  void WriteSucceeded();
  bool Failing();

private:
  const std::string FFileName;
  std::mutex FLock;
  bool FFailing = false; // guarded by FLock
};

} // namespace Core
