// Helper process of the storage crash tests: works on a real database folder until it is
// killed or ends itself.
//
//   StorageCrashChild loop <dataDir> <programs> <messages>
//     Flushes usage and events back to back, forever: every round submits 1 received and
//     2 sent bytes for each of <programs> programs (PROCESS rows 1..programs), writes them
//     with DequeueDatabase, logs <messages> messages and flushes them, then reports the
//     round's number on standard output. "ready" on standard error once the file is open.
//
//   StorageCrashChild upgrade <dataDir> <from>
//     Opens the database and ends the process (exit code 9) inside the upgrade step that
//     starts from version <from>, after the step and before its version is stored.
//
//   StorageCrashChild fatal <dataDir>
//     Runs the engine's wiring on a 10 ms timer: the logger's Flush as a job, the logger's
//     Fatal as the timer's fatal handler, and a job that throws "disk on fire". The
//     process must end by itself with the logger's exit code.

#include "Core/DB.h"
#include "Core/Logger.h"
#include "Core/Timer.h"
#include "Core/UsageQueue.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

void Report(const std::string& line, int fd) {
  const std::string text = line + "\n";
  // One write per line, so a kill never leaves half a line behind.
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(2);
}

int Loop(const std::string& dataDir, int programs, int messages) {
  Core::TDatabase database(dataDir);
  {
    Cross::TSQLiteLock lock(database);
    for (int k = 1; k <= programs; ++k)
      database.ExecSQL("INSERT OR IGNORE INTO PROCESS (ID, FILE_NAME) VALUES (" + std::to_string(k) +
                       ", '/usr/bin/program" + std::to_string(k) + "')");
  }
  Core::TUsageQueue usage(database);
  Core::TLogger logger(database);
  Report("ready", STDERR_FILENO);
  for (unsigned round = 0;; ++round) {
    for (int k = 1; k <= programs; ++k) usage.Submit(k, 1, 2);
    usage.DequeueDatabase();
    for (int m = 0; m < messages; ++m) logger.LogInfoFmt("round %u message %d", round, m);
    logger.Flush();
    Report(std::to_string(round), STDOUT_FILENO);
  }
}

class TFailingJob {
public:
  void Run() { throw std::runtime_error("disk on fire"); }
};

int Fatal(const std::string& dataDir) {
  Core::TDatabase database(dataDir);
  Core::TTimer timer(std::chrono::milliseconds(10));
  Core::TLogger logger(database);
  TFailingJob job;
  timer.SetOnFatal([&logger](const std::string& text) { logger.Fatal(text); });
  timer.Register<&Core::TLogger::Flush>(1, &logger);
  timer.Register<&TFailingJob::Run>(1, &job);
  // The logger ends the process; reaching the end of this wait is the failure.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::fprintf(stderr, "still running\n");
  std::_Exit(1);
}

} // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "loop" && argc == 5) return Loop(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    if (mode == "fatal" && argc == 3) return Fatal(argv[2]);
    if (mode == "upgrade" && argc == 4) {
      const int from = std::stoi(argv[3]);
      Core::TDatabase database(argv[2], [from](int step) {
        if (step == from) std::_Exit(9);
      });
      std::fprintf(stderr, "the upgrade step from version %d never ran\n", from);
      return 1;
    }
    std::fprintf(stderr, "usage: StorageCrashChild loop <dataDir> <programs> <messages> | fatal <dataDir> | upgrade <dataDir> <from>\n");
    return 64;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "StorageCrashChild: %s\n", e.what());
    return 1;
  }
}
