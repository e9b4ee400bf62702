#pragma once

// Runs a program of ours as a child for black-box tests: arguments, extra environment,
// standard output and error captured to files, waits with a time limit.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace TestSupport {

class TChildProcess {
public:
  TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment = {});
  ~TChildProcess(); // kills the child if it still runs

  void Signal(int sig);
  // The exit status (128 + signal when killed), or nothing if it still runs after timeout.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Waits until the captured standard error contains text.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout);

  std::string Stdout() const;
  std::string Stderr() const;
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
  std::filesystem::path FDir;
};

// A temporary folder removed with everything in it.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text, bool executable = false);

} // namespace TestSupport
