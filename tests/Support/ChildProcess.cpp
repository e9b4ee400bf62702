/*
 * Test helpers: a temporary folder removed recursively on destruction, whole-file reading and
 * writing, and a child process started with posix_spawn. The child reads stdin from /dev/null, and
 * its stdout and stderr go to files in its own temporary folder, so tests can poll its output
 * while it runs. WaitFor records the exit status once the child is reaped; until then Signal may
 * still reach it, and the destructor kills and reaps it.
 */
#include "Support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

// A file that cannot be opened yields an empty string rather than an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text, bool executable) {
  {
    // The inner block closes the stream, so the text is flushed before the permissions change.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  if (executable)
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extraEnvironment) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-child-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FDir = pattern;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& extra : extraEnvironment) {
    // The name keeps its '=', so "A=1" removes only entries starting with "A=", not ones like
    // "AB=2".
    const auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    env.push_back(extra);
  }
  std::vector<char*> envp;
  // These pointers point into the strings in env and args, which must stay unchanged until
  // posix_spawn returns.
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (FDir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (FDir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child must not inherit signal masks set by test code.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // The program path is used as given, without a PATH search; rc is the error number itself, not
  // errno.
  const int rc = posix_spawn(&FPid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

TChildProcess::~TChildProcess() {
  // Without a recorded status the child may still be running, so it is killed and reaped to leave
  // no zombie.
  if (!FStatus) {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
}

void TChildProcess::Signal(int sig) {
  // Once reaped, the id may belong to another process, so no signal is sent.
  if (!FStatus) kill(FPid, sig);
}

std::optional<int> TChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (FStatus) return FStatus;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
      // A death by signal maps to 128 plus its number, so SIGKILL gives 137.
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return FStatus;
    }
    // The deadline is checked after the poll, so a zero timeout still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TChildProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stderr().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more check after the deadline catches text written during the last sleep.
  return Stderr().find(text) != std::string::npos;
}

std::string TChildProcess::Stdout() const { return ReadFile(FDir / "stdout"); }
std::string TChildProcess::Stderr() const { return ReadFile(FDir / "stderr"); }

} // namespace TestSupport
