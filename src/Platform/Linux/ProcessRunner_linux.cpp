/*
 * Starts programs with posix_spawnp, which searches PATH and passes the current environment, and
 * waits for them; RunAndCapture also collects their standard output through a pipe.
 */
#include "Common/Exceptions.h"
#include "Platform/ServiceManager.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

namespace {

// Owns a pipe's two ends.
struct TPipe {
  int Fd[2] = {-1, -1};
  TPipe() {
    // Close-on-exec keeps the child from inheriting either end; the dup2 copy onto its stdout is
    // not close-on-exec.
    if (pipe2(Fd, O_CLOEXEC) != 0) Common::RaiseLastOSError("pipe2");
  }
  ~TPipe() {
    for (int fd : Fd)
      if (fd >= 0) close(fd);
  }
  void CloseWrite() {
    close(Fd[1]);
    Fd[1] = -1;
  }
};

int Spawn(const std::string& program, const std::vector<std::string>& arguments, TPipe* capture) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) posix_spawn_file_actions_adddup2(&actions, capture->Fd[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw Common::EOSError("Cannot start " + program, rc);
  return pid;
}

int WaitExit(pid_t pid, const std::string& program) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Common::RaiseLastOSError("Waiting for " + program);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Killed by a signal: 128 plus its number, as shells report it; -1 for any other status.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

} // namespace

int RunAndWait(const std::string& program, const std::vector<std::string>& arguments) {
  return WaitExit(Spawn(program, arguments, nullptr), program);
}

int RunAndCapture(const std::string& program, const std::vector<std::string>& arguments, std::string& output) {
  TPipe pipe;
  const pid_t pid = Spawn(program, arguments, &pipe);
  // The parent must drop its write end, or read never sees end of file after the child exits.
  pipe.CloseWrite();
  output.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = read(pipe.Fd[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return WaitExit(pid, program);
}

} // namespace Platform
