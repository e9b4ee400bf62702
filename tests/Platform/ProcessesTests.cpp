// The Linux process layer: fed with recorded /proc folders (table-driven), then a few
// checks against the real /proc of this machine.

#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Processes.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Platform::TProcessId;

namespace {

// A recorded /proc: one folder per process with the files the layer reads. exe is a
// plain symbolic link whose text is what the kernel would report.
class TRecordedProc {
public:
  TRecordedProc() { fs::create_directories(Root()); }
  fs::path Root() const { return FDir.Path() / "proc"; }

  void Add(TProcessId pid, const std::string& exeTarget, const std::string& cgroup = "0::/\n") {
    const auto dir = Root() / std::to_string(pid);
    fs::create_directories(dir);
    if (!exeTarget.empty()) fs::create_symlink(exeTarget, dir / "exe");
    TestSupport::WriteFile(dir / "cgroup", cgroup);
  }
  Platform::IProcessInfoPtr Create() const {
    Platform::TProcessInfoOptions options;
    options.ProcRoot = Root().string();
    options.DesktopEntries = std::make_shared<Platform::TDesktopEntryIndex>(std::vector<std::string>{},
                                                                           std::vector<std::string>{});
    return Platform::CreateSystemProcessInfo(options);
  }

private:
  TestSupport::TTempDir FDir;
};

} // namespace

TEST(Processes, EnumeratesNumericFoldersOnlyAscending) {
  TRecordedProc proc;
  // Created out of order: the folder's own order is not the answer's.
  for (TProcessId pid : {300u, 1u, 4294967295u, 42u}) proc.Add(pid, "/usr/bin/x");
  fs::create_directories(proc.Root() / "4294967296"); // beyond 32 bits
  fs::create_directories(proc.Root() / "12a");
  fs::create_directories(proc.Root() / "sys");
  TestSupport::WriteFile(proc.Root() / "77", "a file, not a process");
  fs::create_directory_symlink("42", proc.Root() / "self");

  std::vector<TProcessId> ids{9, 9, 9}; // replaced, not appended to
  ASSERT_EQ(proc.Create()->EnumerateProcessIds(ids), 0);
  EXPECT_EQ(ids, (std::vector<TProcessId>{1, 42, 300, 4294967295u}));
}

TEST(Processes, KernelThreadsAreNotListed) {
  TRecordedProc proc;
  for (TProcessId pid : {2u, 10u, 11u, 12u, 13u}) proc.Add(pid, "/usr/bin/x");
  // flags is the ninth field; PF_KTHREAD is 0x00200000. The name may hold ") ".
  TestSupport::WriteFile(proc.Root() / "2" / "stat", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0");
  TestSupport::WriteFile(proc.Root() / "10" / "stat", "10 (kworker/0:1-events) I 2 0 0 0 -1 69238880 0 0");
  TestSupport::WriteFile(proc.Root() / "11" / "stat", "11 (odd) name) S 1 11 11 0 -1 4194560 0 0");
  TestSupport::WriteFile(proc.Root() / "12" / "stat", "garbage");
  // 13 has no stat file: listed.
  const auto info = proc.Create();
  std::vector<TProcessId> ids;
  ASSERT_EQ(info->EnumerateProcessIds(ids), 0);
  EXPECT_EQ(ids, (std::vector<TProcessId>{11, 12, 13}));
  ASSERT_EQ(info->EnumerateProcessIds(ids), 0); // from what the first call learnt
  EXPECT_EQ(ids, (std::vector<TProcessId>{11, 12, 13}));
}

TEST(Processes, EnumerationFailureGivesTheErrorNumber) {
  Platform::TProcessInfoOptions options;
  options.ProcRoot = "/nonexistent/quillon-proc";
  std::vector<TProcessId> ids{7};
  EXPECT_EQ(Platform::CreateSystemProcessInfo(options)->EnumerateProcessIds(ids), ENOENT);
  EXPECT_TRUE(ids.empty());
}

TEST(Processes, ImagePathFromExeLink) {
  struct Case {
    TProcessId pid;
    std::string link; // empty: the process has no exe (a kernel thread)
    std::string expected;
  };
  const std::string longPath = "/" + std::string(4094, 'p'); // 4,095 characters: fills all but one byte
  const Case cases[] = {
      {10, "/usr/bin/bash", "/usr/bin/bash"},
      {11, "/opt/my app/bin (x)/prog", "/opt/my app/bin (x)/prog"},
      {12, "/tmp/a.out (deleted)", "/tmp/a.out"},
      {13, "/tmp/b (deleted) (deleted)", "/tmp/b (deleted)"}, // a file really named "b (deleted)"
      {14, "/tmp/(deleted)", "/tmp/(deleted)"},
      {15, "", ""},
      {16, longPath, longPath},
  };
  TRecordedProc proc;
  for (const auto& c : cases) proc.Add(c.pid, c.link);
  auto info = proc.Create();
  for (const auto& c : cases) EXPECT_EQ(info->GetImagePath(c.pid), c.expected) << c.pid;
  EXPECT_EQ(info->GetImagePath(99), ""); // no such process
}

TEST(Processes, ServiceFlagFromSystemdCgroup) {
  struct Case {
    const char* cgroup;
    bool expected;
  };
  const Case cases[] = {
      {"0::/system.slice/ssh.service\n", true},
      {"0::/system.slice/system-getty.slice/getty@tty1.service\n", true},
      {"0::/system.slice/containerd.service/payload\n", true}, // a sub-cgroup the service made
      {"0::/system.slice/docker-0123abcd.scope\n", false},
      {"0::/system.slice\n", false},
      {"0::/init.scope\n", false},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-foo.service\n", false},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", false},
      {"0::/\n", false},
      {"", false},
      // Hybrid layout: the named systemd hierarchy and the unified one agree.
      {"12:cpu,cpuacct:/\n1:name=systemd:/system.slice/cron.service\n0::/system.slice/cron.service\n", true},
      // Legacy layout: only the named hierarchy tells; other controllers' paths do not.
      {"4:memory:/system.slice/x.service\n1:name=systemd:/user.slice/user-0.slice/session-1.scope\n", false},
      {"4:memory:/\n1:name=systemd:/system.slice/nginx.service\n", true},
  };
  TRecordedProc proc;
  TProcessId pid = 100;
  for (const auto& c : cases) proc.Add(pid++, "/usr/bin/x", c.cgroup);
  auto info = proc.Create();
  pid = 100;
  for (const auto& c : cases) EXPECT_EQ(info->IsService(pid++), c.expected) << c.cgroup;
  EXPECT_FALSE(info->IsService(99)); // no such process
}

TEST(Processes, CriticalFlagFromPidOneAndSystemFolders) {
  struct Case {
    TProcessId pid;
    const char* link;
    bool expected;
  };
  const Case cases[] = {
      {1, "/usr/bin/tini", true}, // the init process, whatever it runs
      {2, "/usr/lib/systemd/systemd-journald", true},
      {3, "/lib/systemd/systemd-udevd", true},
      {4, "/usr/sbin/sshd", true},
      {5, "/sbin/agetty", true},
      {6, "/usr/sbin/cron (deleted)", true},
      {7, "/usr/bin/bash", false},
      {8, "/usr/sbinx/tool", false},         // a folder that only begins like one
      {9, "/usr/lib/systemd-extra/x", false},
      {10, "/home/u/usr/sbin/x", false},
      {11, "", false},                      // no image
  };
  TRecordedProc proc;
  for (const auto& c : cases) proc.Add(c.pid, c.link);
  auto info = proc.Create();
  for (const auto& c : cases) EXPECT_EQ(info->IsCritical(c.pid), c.expected) << c.link;
}

TEST(Processes, DescriptionFromTheSharedDesktopIndex) {
  TestSupport::TTempDir dir;
  fs::create_directories(dir.Path() / "bin");
  fs::create_directories(dir.Path() / "share/applications");
  const auto exe = dir.Path() / "bin/editor";
  TestSupport::WriteFile(exe, "", true);
  TestSupport::WriteFile(dir.Path() / "share/applications/editor.desktop",
                         "[Desktop Entry]\nName=Text Editor\nExec=editor %F\nIcon=accessories-text-editor\n");
  auto index = std::make_shared<Platform::TDesktopEntryIndex>(std::vector<std::string>{(dir.Path() / "share").string()},
                                                             std::vector<std::string>{(dir.Path() / "bin").string()});
  Platform::TProcessInfoOptions options;
  options.DesktopEntries = index;
  auto info = Platform::CreateSystemProcessInfo(options);
  EXPECT_EQ(info->GetDescription(exe.string()), "Text Editor");
  EXPECT_EQ(info->GetDescription("/usr/bin/unknown-program"), "");
  EXPECT_EQ(info->GetDescription(""), "");
  // The icon lookup reads the same entry through the same index.
  EXPECT_EQ(index->FindByExecutable(exe.string())->Icon, "accessories-text-editor");
}

// ---- The real /proc of this machine ----

TEST(ProcessesReal, ListsThisProcessAndInit) {
  auto info = Platform::CreateSystemProcessInfo();
  std::vector<TProcessId> ids;
  ASSERT_EQ(info->EnumerateProcessIds(ids), 0);
  EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), [](auto a, auto b) { return a >= b; }) == ids.end());
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), TProcessId(getpid())));
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), TProcessId(1)));
}

TEST(ProcessesReal, OwnImageIsTheTestProgram) {
  auto info = Platform::CreateSystemProcessInfo();
  EXPECT_EQ(info->GetImagePath(getpid()), fs::canonical(program_invocation_name).string());
  EXPECT_FALSE(info->IsCritical(getpid()));
  EXPECT_TRUE(info->IsCritical(1));
}

TEST(ProcessesReal, TerminateKillsAChild) {
  auto info = Platform::CreateSystemProcessInfo();
  TestSupport::TChildProcess child("/bin/sleep", {"60"});
  std::string error = "untouched";
  ASSERT_TRUE(info->TerminateProcess(child.Pid(), error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(child.WaitFor(std::chrono::seconds(10)), 128 + SIGKILL);
}

TEST(ProcessesReal, TerminateFailuresSayWhy) {
  auto info = Platform::CreateSystemProcessInfo();
  // An id above the system's limit never names a process.
  const TProcessId beyond = TProcessId(std::stoul(TestSupport::ReadFile("/proc/sys/kernel/pid_max"))) + 1;
  std::string error;
  EXPECT_FALSE(info->TerminateProcess(beyond, error));
  EXPECT_EQ(error, "Cannot terminate process " + std::to_string(beyond) + ": No such process (3)");
}

// Ids that kill() would read as a process group or as "every process" are refused, and an
// unprivileged caller gets the system's refusal. Run in a child of its own session and,
// when we are root, under an otherwise unused user id, so a fault cannot reach beyond it.
TEST(ProcessesReal, TerminateRefusesGroupIdsAndReportsPermission) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unused user id";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (setsid() < 0 || setgid(54321) != 0 || setuid(54321) != 0) _exit(3);
    auto info = Platform::CreateSystemProcessInfo();
    std::string report;
    for (TProcessId id : {TProcessId(0), TProcessId(INT_MAX) + 1, TProcessId(0xFFFFFFFF), TProcessId(parent)}) {
      std::string error;
      report += info->TerminateProcess(id, error) ? "killed\n" : error + "\n";
    }
    const ssize_t n = write(fds[1], report.data(), report.size());
    _exit(n == ssize_t(report.size()) ? 0 : 4);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "Cannot terminate process 0: Invalid argument (22)\n"
                    "Cannot terminate process 2147483648: Invalid argument (22)\n"
                    "Cannot terminate process 4294967295: Invalid argument (22)\n"
                    "Cannot terminate process " + std::to_string(parent) + ": Operation not permitted (1)\n");
}

TEST(ProcessesReal, DeletedExecutableKeepsItsPath) {
  TestSupport::TTempDir dir;
  const auto copy = dir.Path() / "sleeper copy";
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  TestSupport::TChildProcess child(copy.string(), {"60"});
  fs::remove(copy);

  // The kernel marks the link; the layer reports the path the program was started from.
  char raw[PATH_MAX];
  const auto link = "/proc/" + std::to_string(child.Pid()) + "/exe";
  const ssize_t n = readlink(link.c_str(), raw, sizeof raw);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(raw, size_t(n)), copy.string() + " (deleted)");
  EXPECT_EQ(Platform::CreateSystemProcessInfo()->GetImagePath(child.Pid()), copy.string());
}
