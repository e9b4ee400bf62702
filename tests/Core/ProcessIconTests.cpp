// The service's icon cache, over an icon source that records what it is asked.

#include "Core/ProcessIcon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Core::TIconData;
using Core::TProcessIcon;

namespace {

// Answers with made-up bytes that name the file and size, or nothing for files named
// "missing..."; counts calls per file and notices calls that overlap.
class TRecordingIcons : public Platform::IProgramIcons {
public:
  // Shared by the fixture and the source: Calls counts requests per file under Lock, Running
  // counts calls in progress, and Overlapped latches once any call begins while another is still
  // inside.
  struct TLog {
    std::mutex Lock;
    std::map<std::string, int> Calls; // guarded by Lock
    std::atomic<int> Running{0};
    std::atomic<bool> Overlapped{false};
  };

  explicit TRecordingIcons(TLog& log) : FLog(log) {}

  std::vector<std::uint8_t> GetIconFile(const std::string& fileName, int size) override {
    // fetch_add returns the count from before this call, so a non-zero value means another thread
    // is inside GetIconFile at the same moment; the yield widens that window so overlapping calls
    // are more likely to be caught.
    if (FLog.Running.fetch_add(1) != 0) FLog.Overlapped = true;
    std::this_thread::yield();
    {
      std::lock_guard guard(FLog.Lock);
      ++FLog.Calls[fileName];
    }
    FLog.Running.fetch_sub(1);
    if (fileName.starts_with("missing")) return {};
    // The bytes record the asked size, e.g. "/usr/bin/app" at 16 gives "/usr/bin/app@16", so a
    // test can tell which request reached the source.
    const std::string text = fileName + "@" + std::to_string(size);
    return {text.begin(), text.end()};
  }

private:
  TLog& FLog;
};

TIconData Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class ProcessIconCache : public testing::Test {
protected:
  // Holds the cache's own lock around GetIconData, as the tests do for Count, ContainsKey and
  // Remove; IconFor is called without it.
  TIconData Get(const std::string& fileName, int size) {
    std::lock_guard guard(*FCache);
    return FCache->GetIconData(fileName, size);
  }
  // operator[] inserts a zero for a file never asked for, so such files read as 0 calls.
  int Calls(const std::string& fileName) {
    std::lock_guard guard(FLog.Lock);
    return FLog.Calls[fileName];
  }

  TRecordingIcons::TLog FLog;
  // Declared after FLog so it is destroyed first, while the log its source refers to still exists.
  std::unique_ptr<TProcessIcon> FCache = std::make_unique<TProcessIcon>(std::make_unique<TRecordingIcons>(FLog));
};

} // namespace

TEST_F(ProcessIconCache, FirstRequestDecidesTheSize) {
  EXPECT_EQ(Get("/usr/bin/app", 16), Bytes("/usr/bin/app@16"));
  EXPECT_EQ(Get("/usr/bin/app", 32), Bytes("/usr/bin/app@16"));
  EXPECT_EQ(Get("/usr/bin/app", 0), Bytes("/usr/bin/app@16"));
  EXPECT_EQ(Calls("/usr/bin/app"), 1);
}

TEST_F(ProcessIconCache, NoIconIsKeptToo) {
  EXPECT_TRUE(Get("missing/app", 16).empty());
  EXPECT_TRUE(Get("missing/app", 48).empty());
  EXPECT_EQ(Calls("missing/app"), 1);
  std::lock_guard guard(*FCache);
  EXPECT_EQ(FCache->Count(), 1);
  EXPECT_TRUE(FCache->ContainsKey("missing/app"));
}

TEST_F(ProcessIconCache, FileNamesCompareExactly) {
  EXPECT_EQ(Get("/opt/App", 16), Bytes("/opt/App@16"));
  EXPECT_EQ(Get("/opt/app", 32), Bytes("/opt/app@32"));
  EXPECT_EQ(Get("/opt/app ", 24), Bytes("/opt/app @24"));
  EXPECT_EQ(Calls("/opt/App"), 1);
  EXPECT_EQ(Calls("/opt/app"), 1);
  std::lock_guard guard(*FCache);
  EXPECT_EQ(FCache->Count(), 3);
}

// Every thread asks for each of the 20 files three times; wrong counts passes whose answers differ
// or are empty, and Overlapped shows whether the source was ever entered by two threads at once.
TEST_F(ProcessIconCache, ConcurrentRequestsExtractEachFileOnce) {
  constexpr int kThreads = 4, kFiles = 20;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        // Staggers the start: thread 3 at pass 17 asks for file (17 + 15) % 20 = 12, so threads
        // begin on different files and later meet on the same ones.
        const int file = (i + t * 5) % kFiles;
        const std::string name = "/bin/p" + std::to_string(file);
        if (Get(name, 16 + t) != Get(name, 99) || Get(name, 1).empty()) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(FLog.Overlapped);
  for (int file = 0; file < kFiles; ++file) EXPECT_EQ(Calls("/bin/p" + std::to_string(file)), 1) << file;
}

TEST_F(ProcessIconCache, OnlyKnownProgramsAreKeptAndBadSizesFail) {
  // Only names the predicate accepts are kept; any other name goes to the source on every request,
  // at the size asked.
  FCache->SetKnownProgram([](const std::string& fileName) { return fileName.starts_with("/usr/bin/"); });
  EXPECT_EQ(FCache->IconFor("/usr/bin/app", 16), Bytes("/usr/bin/app@16"));
  EXPECT_EQ(FCache->IconFor("/tmp/made-up", 16), Bytes("/tmp/made-up@16"));
  EXPECT_EQ(FCache->IconFor("/tmp/made-up", 24), Bytes("/tmp/made-up@24")); // asked again: not kept
  EXPECT_EQ(Calls("/tmp/made-up"), 2);
  // Sizes 0, -5 and 257 throw for a file not yet kept, and the throw leaves no entry behind, so
  // the next request fetches at 32; Remove clears that entry so each round starts without one.
  for (const int size : {0, -5, 257}) {
    EXPECT_THROW(FCache->IconFor("/usr/bin/other", size), Common::Exception) << size;
    EXPECT_EQ(FCache->IconFor("/usr/bin/other", 32), Bytes("/usr/bin/other@32")) << size;
    std::lock_guard guard(*FCache);
    FCache->Remove("/usr/bin/other");
  }
  EXPECT_EQ(FCache->IconFor("/usr/bin/app", 0), Bytes("/usr/bin/app@16")); // a kept answer needs no size
  std::lock_guard guard(*FCache);
  EXPECT_EQ(FCache->Count(), 1);
  EXPECT_FALSE(FCache->ContainsKey("/tmp/made-up"));
}

TEST_F(ProcessIconCache, BoundedInEntriesAndBytesOldestGoFirst) {
  for (std::size_t i = 0; i < TProcessIcon::MaxEntries + 10; ++i) FCache->IconFor("/bin/n" + std::to_string(i), 16);
  {
    std::lock_guard guard(*FCache);
    EXPECT_EQ(static_cast<std::size_t>(FCache->Count()), TProcessIcon::MaxEntries);
    EXPECT_FALSE(FCache->ContainsKey("/bin/n0"));
    EXPECT_TRUE(FCache->ContainsKey("/bin/n" + std::to_string(TProcessIcon::MaxEntries + 9)));
  }
  // Long names: the byte bound holds before the entry bound is reached.
  const std::string longName(TProcessIcon::MaxBytes / 100, 'L');
  // 300 names of MaxBytes / 100 characters each carry about three times MaxBytes in names alone,
  // so the byte bound has to evict, oldest first.
  for (int i = 0; i < 300; ++i) FCache->IconFor(longName + std::to_string(i), 16);
  std::lock_guard guard(*FCache);
  EXPECT_LE(FCache->ByteCount(), TProcessIcon::MaxBytes);
  EXPECT_TRUE(FCache->ContainsKey(longName + "299"));
  EXPECT_FALSE(FCache->ContainsKey(longName + "0"));
}
