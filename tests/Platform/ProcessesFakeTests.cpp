// The fake process list that tests of the process table fill.

#include "Platform/Sim/FakeProcesses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

using Platform::TFakeProcess;
using Platform::TFakeProcesses;
using Platform::TProcessId;

TEST(FakeProcesses, AnswersWhatWasAdded) {
  TFakeProcesses fake;
  // The fields are id, image path, description, service and critical.
  fake.AddProcess({900, "/usr/bin/firefox", "Firefox", false, false});
  fake.AddProcess({12, "/usr/sbin/sshd", "", true, true});
  fake.AddProcess({77, "", "", false, false}); // image cannot be read
  std::vector<TProcessId> ids;
  ASSERT_EQ(fake.EnumerateProcessIds(ids), 0);
  // Ids come back sorted whatever order they were added in.
  EXPECT_EQ(ids, (std::vector<TProcessId>{12, 77, 900}));
  EXPECT_EQ(fake.GetImagePath(900), "/usr/bin/firefox");
  EXPECT_EQ(fake.GetDescription("/usr/bin/firefox"), "Firefox");
  EXPECT_EQ(fake.GetDescription("/usr/sbin/sshd"), "");
  EXPECT_TRUE(fake.IsService(12));
  EXPECT_TRUE(fake.IsCritical(12));
  EXPECT_FALSE(fake.IsService(900));
  EXPECT_EQ(fake.GetImagePath(77), "");

  // An id used again by another program; the old program's description stays with its file.
  fake.AddProcess({900, "/usr/bin/vlc", "VLC", false, false});
  EXPECT_EQ(fake.GetImagePath(900), "/usr/bin/vlc");
  fake.RemoveProcess(900);
  EXPECT_FALSE(fake.IsRunning(900));
  EXPECT_EQ(fake.GetImagePath(900), "");
  EXPECT_FALSE(fake.IsService(900));
  EXPECT_EQ(fake.GetDescription("/usr/bin/firefox"), "Firefox");
  fake.SetDescription("/opt/tool", "Tool");
  EXPECT_EQ(fake.GetDescription("/opt/tool"), "Tool");
  EXPECT_EQ(fake.ImagePathCount(), 4u);
}

TEST(FakeProcesses, EnumerationFailure) {
  TFakeProcesses fake;
  fake.AddProcess({5, "/bin/a", "", false, false});
  fake.SetEnumerateError(EACCES);
  std::vector<TProcessId> ids{1};
  // The error is returned and the output is emptied, even though it held an id before.
  // EnumerateCount counts both calls, the failed one included.
  EXPECT_EQ(fake.EnumerateProcessIds(ids), EACCES);
  EXPECT_TRUE(ids.empty());
  fake.SetEnumerateError(0);
  EXPECT_EQ(fake.EnumerateProcessIds(ids), 0);
  EXPECT_EQ(ids, std::vector<TProcessId>{5});
  EXPECT_EQ(fake.EnumerateCount(), 2u);
}

TEST(FakeProcesses, TerminationEndsAndRecords) {
  TFakeProcesses fake;
  fake.AddProcess({10, "/bin/a", "", false, false});
  fake.AddProcess({20, "/bin/b", "", false, false});
  fake.SetTerminateError(20, EPERM);

  std::string error = "untouched";
  // Success leaves the error text untouched.
  EXPECT_TRUE(fake.TerminateProcess(10, error));
  EXPECT_EQ(error, "untouched");
  EXPECT_FALSE(fake.IsRunning(10));

  EXPECT_FALSE(fake.TerminateProcess(20, error));
  // A failure message gives the strerror text followed by the errno number. A process that has
  // already ended fails with No such process.
  EXPECT_EQ(error, "Cannot terminate process 20: Operation not permitted (1)");
  EXPECT_TRUE(fake.IsRunning(20));

  EXPECT_FALSE(fake.TerminateProcess(10, error));
  EXPECT_EQ(error, "Cannot terminate process 10: No such process (3)");

  fake.SetTerminateError(20, 0);
  EXPECT_TRUE(fake.TerminateProcess(20, error));
  // Terminated lists only the successful calls, in order. Clearing the error with 0 lets process
  // 20 end.
  EXPECT_EQ(fake.Terminated(), (std::vector<TProcessId>{10, 20}));
}

TEST(FakeProcesses, ChangedWhileAnotherThreadScans) {
  TFakeProcesses fake;
  std::atomic<bool> stop{false};
  std::atomic<int> unsorted{0};
  // The scanner enumerates and looks up paths while the main thread adds 2000 ids and, at every
  // third one, removes the previous id. Every successful snapshot must still be sorted. The
  // looked-up paths are discarded; the loop only drives concurrent use.
  std::thread scanner([&] {
    std::vector<TProcessId> ids;
    while (!stop) {
      if (fake.EnumerateProcessIds(ids) == 0 && !std::is_sorted(ids.begin(), ids.end())) ++unsorted;
      for (auto id : ids) (void)fake.GetImagePath(id);
    }
  });
  for (TProcessId id = 1; id <= 2000; ++id) {
    fake.AddProcess({id, "/bin/p" + std::to_string(id), "", false, false});
    if (id % 3 == 0) fake.RemoveProcess(id - 1);
  }
  stop = true;
  scanner.join();
  EXPECT_EQ(unsorted, 0);
}
