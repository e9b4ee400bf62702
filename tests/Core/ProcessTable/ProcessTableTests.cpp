// The process table against a temporary database and a made-up set of processes. The
// shaping tick is driven by hand (ShapingTick) unless a test is about the timer itself.

#include "Core/Buffers.h"
#include "Core/ProcessTable/ProcessDictionary.h"

#include "Common/Types/NamedEvent.h"
#include "Core/DB.h"
#include "Core/Logger.h"
#include "Core/UsageQueue.h"
#include "Platform/Sim/FakeProcesses.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Core;
using namespace std::chrono_literals;
using Common::ctBlocked;
using Common::ctLimited;
using Common::ctRegular;
using Cross::TSQLiteLock;
using Cross::TSQLiteQuery;
using Platform::TFakeProcess;
using Platform::TProcessId;
using TestSupport::TTempDir;

namespace {

constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kFirefox = "/usr/lib/firefox/firefox";

class ProcessTableTest : public ::testing::Test {
protected:
  // Each test gets a fresh database in a temporary directory, a logger whose callback does
  // nothing, and a usage queue whose clock is fixed at one hour, so every USAGE row shares the
  // same DATE and HOUR.
  void SetUp() override {
    FDatabase = std::make_unique<TDatabase>(FDir.Path());
    FLogger = std::make_unique<TLogger>(*FDatabase, [](int) {});
    FUsageQueue = std::make_unique<TUsageQueue>(*FDatabase, [] { return Cross::EncodeDateTime(2024, 5, 6, 13, 0, 0, 0); });
  }

  // The table goes first because it was built on references to the database, logger and usage
  // queue, and its destruction hands the remaining usage to the queue; the rest go in reverse
  // order of creation.
  void TearDown() override {
    FTable.reset();
    FUsageQueue.reset();
    FLogger.reset();
    FDatabase.reset();
  }

  // Built only after a test's processes and rows are in place, because construction reads the
  // DEVICE and AUTOBLOCK tables; the shaping timer stays off unless a test asks for it.
  void MakeTable(bool startTimer = false) {
    FTable = std::make_unique<TProcessDictionary>(*FDatabase, *FLogger, *FUsageQueue, FProcesses,
                                                  TProcessDictionaryOptions{.StartShapingTimer = startTimer});
  }

  void AddProcess(TProcessId id, const std::string& path, bool isService = false) {
    FProcesses.AddProcess(TFakeProcess{.ProcessId = id, .ImagePath = path, .Description = "Desc of " + path,
                                       .IsService = isService});
  }

  // Runs one statement under the database lock.
  void Exec(const std::string& sql) {
    TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL(sql);
  }

  // All rows of a query as "a|b|c" texts.
  std::vector<std::string> Rows(const std::string& sql) {
    // Holds the database lock for the whole query and frees the query before releasing the lock;
    // each row's columns are joined with "|".
    TSQLiteLock lock(*FDatabase);
    std::vector<std::string> rows;
    TSQLiteQuery query(*FDatabase, sql);
    while (FDatabase->Next()) {
      std::string row;
      for (int i = 0; i < int(FDatabase->Columns().size()); ++i) row += (i ? "|" : "") + FDatabase->GetFieldAsString(i);
      rows.push_back(row);
    }
    query.Free();
    return rows;
  }

  // Copies the keys under the table's lock; the tests compare them in ascending order, e.g. {100,
  // 150, 200} after 150 joined last.
  std::vector<TProcessId> Keys() {
    std::lock_guard lock(*FTable);
    return {FTable->Keys().begin(), FTable->Keys().end()};
  }

  TProcessItem& Item(TProcessId id) {
    // Takes no lock of its own; tests that may race with other threads hold the table lock around
    // it.
    TProcessItem* item = FTable->GetItem(id);
    EXPECT_NE(item, nullptr) << "no item for process " << id;
    return *item;
  }

  // Registers a connection the way the flow thread does.
  TConnectionItem& AddConnection(TProcessId id, std::uint64_t hash) {
    // The caller holds the table lock. FindOrAddProcess creates an item even for an id no scan has
    // seen, and the FlowHash entry maps the hash back to that id; the zombie test and the
    // concurrent test both check this pairing.
    TProcessItem* item = FTable->FindOrAddProcess(id);
    auto* connection = item->Connections().Add(
        hash, std::make_unique<TConnectionItem>(Common::TIPAddr::Create("10.0.0.1"), 40000,
                                                Common::TIPAddr::Create("192.0.2.1"), 443, 6, true));
    FTable->FlowHash().SetItem(hash, id);
    return *connection;
  }

  // Tries the database lock from another thread and reports whether it was obtained within one
  // second.
  bool DatabaseLockIsFree() {
    auto other = std::async(std::launch::async, [this] { TSQLiteLock lock(*FDatabase); });
    return other.wait_for(1s) == std::future_status::ready;
  }

  TTempDir FDir;
  std::unique_ptr<TDatabase> FDatabase;
  std::unique_ptr<TLogger> FLogger;
  std::unique_ptr<TUsageQueue> FUsageQueue;
  Platform::TFakeProcesses FProcesses;
  std::unique_ptr<TProcessDictionary> FTable;
};

// ---- Running-process scan and zombie removal

TEST_F(ProcessTableTest, ScanAddsRunningProcessesButNeverIdsZeroAndFour) {
  // Ids 0 and 4 are listed by the fake enumeration, but the scan leaves them out.
  AddProcess(0, "");
  AddProcess(4, "/kernel");
  AddProcess(100, kCurl);
  AddProcess(200, kFirefox);
  MakeTable();
  FTable->GetRunningProcesses();
  EXPECT_EQ(Keys(), (std::vector<TProcessId>{100, 200}));
  EXPECT_EQ(Item(100).FileName(), kCurl);
  EXPECT_EQ(Item(100).Description(), std::string("Desc of ") + kCurl);

  // A second scan adds only the newcomer and keeps the existing items (and their counts).
  Item(100).AddRecv(10);
  AddProcess(150, kCurl);
  FTable->GetRunningProcesses();
  EXPECT_EQ(Keys(), (std::vector<TProcessId>{100, 150, 200}));
  EXPECT_EQ(Item(100).RecvFlow().ByteCount(), 10u);
}

TEST_F(ProcessTableTest, ZombieRemovalDropsEndedProcessesWithTheirFlows) {
  AddProcess(100, kCurl);
  AddProcess(200, kFirefox);
  MakeTable();
  FTable->GetRunningProcesses();
  {
    std::lock_guard lock(*FTable);
    AddConnection(100, 0x11);
    AddConnection(100, 0x33);
    AddConnection(200, 0x22);
    AddConnection(300, 0x44); // a process the flow thread saw that ends before any scan
  }
  // Only 100 leaves the process list, yet 300 goes as well because it is not in the list either;
  // their hashes 0x11, 0x33 and 0x44 leave FlowHash, so only 0x22 remains.
  FProcesses.RemoveProcess(100);
  FTable->DeleteZombies();
  EXPECT_EQ(Keys(), (std::vector<TProcessId>{200}));
  std::lock_guard lock(*FTable);
  ASSERT_EQ(FTable->FlowHash().Count(), 1);
  EXPECT_EQ(FTable->FlowHash().GetItem(0x22), 200u);
}

TEST_F(ProcessTableTest, FailedEnumerationLeavesTheTableAndWarns) {
  AddProcess(100, kCurl);
  MakeTable();
  FTable->GetRunningProcesses();
  FProcesses.RemoveProcess(100);
  AddProcess(200, kFirefox);
  // While enumeration fails, the scan does not add 200 and DeleteZombies does not remove 100; each
  // failed call writes one warning, so Flush yields two EVENT rows of MESSAGE_TYPE 1.
  FProcesses.SetEnumerateError(13);
  FTable->GetRunningProcesses();
  FTable->DeleteZombies();
  EXPECT_EQ(Keys(), (std::vector<TProcessId>{100}));
  FLogger->Flush();
  EXPECT_EQ(Rows("SELECT MESSAGE_TYPE, MESSAGE_TEXT FROM EVENT ORDER BY ID"),
            (std::vector<std::string>{"1|EnumProcesses() failed with error 13", "1|EnumProcesses() failed with error 13"}));
}

TEST_F(ProcessTableTest, ProcessFourAndUnreadableProcessesHaveNoRow) {
  AddProcess(4, "/kernel");
  AddProcess(77, ""); // access refused
  MakeTable();
  std::lock_guard lock(*FTable);
  for (TProcessId id : {4u, 77u}) {
    // FindOrAddProcess still returns an item, but it has no file name, RowId 0 and is not Loaded,
    // and no PROCESS row is written for it.
    TProcessItem* item = FTable->FindOrAddProcess(id);
    EXPECT_EQ(item->FileName(), "");
    EXPECT_EQ(item->RowId(), 0);
    EXPECT_FALSE(item->Loaded());
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM PROCESS"), std::vector<std::string>{"0"});
}

// ---- Settings by image path

TEST_F(ProcessTableTest, StoredSettingsApplyToEveryProcessOfThePath) {
  // The stored codes map PRIORITY 2 to prLow and CTRL_TYPE 1 to ctLimited; both processes of the
  // path load the same row 7.
  Exec(std::string("INSERT INTO PROCESS (ID, FILE_NAME, PRIORITY, CTRL_TYPE, RECV_LIMIT, SEND_LIMIT, RECV_DELAY, "
                   "SEND_DELAY, PINNED, SKIPPED) VALUES (7, '") + kCurl + "', 2, 1, 10, 20, 30, 40, 1, 1)");
  AddProcess(100, kCurl);
  AddProcess(101, kCurl);
  MakeTable();
  FTable->GetRunningProcesses();
  std::lock_guard lock(*FTable);
  for (TProcessId id : {100u, 101u}) {
    SCOPED_TRACE(id);
    const TProcessItem& item = Item(id);
    EXPECT_TRUE(item.Loaded());
    EXPECT_EQ(item.RowId(), 7);
    EXPECT_EQ(item.Priority(), Common::prLow);
    EXPECT_TRUE(item.Pinned());
    EXPECT_TRUE(item.Skipped());
    EXPECT_EQ(item.ShapingParams().CtrlType(), ctLimited);
    EXPECT_EQ(item.ShapingParams().RecvLimit(), 10);
    EXPECT_EQ(item.ShapingParams().SendLimit(), 20);
    EXPECT_EQ(item.ShapingParams().RecvDelay(), 30);
    EXPECT_EQ(item.ShapingParams().SendDelay(), 40);
  }
  // Shared row, separate counters and queues.
  Item(100).AddSend(5);
  EXPECT_EQ(Item(101).SendFlow().ByteCount(), 0u);
  EXPECT_NE(&Item(100).SendQueue(), &Item(101).SendQueue());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM PROCESS"), std::vector<std::string>{"1"});
}

TEST_F(ProcessTableTest, NewPathGetsARowAndChangesComeBackForTheNextProcess) {
  AddProcess(100, kFirefox, /*isService=*/true);
  MakeTable();
  FTable->GetRunningProcesses();
  std::int64_t rowId;
  {
    std::lock_guard lock(*FTable);
    TProcessItem& item = Item(100);
    EXPECT_FALSE(item.Loaded());
    EXPECT_TRUE(item.IsService());
    rowId = item.RowId();
    // A path with no row is not Loaded, yet the process still gets a fresh row id, and
    // UpdateProcessParams writes its changes back to that row.
    EXPECT_GT(rowId, 0);
    item.ShapingParams().SetCtrlType(Common::ctDelayed);
    item.ShapingParams().SetRecvDelay(500);
    item.SetPriority(Common::prHigh);
    item.SetPinned(true);
    item.UpdateProcessParams();
  }
  // FLAGS 1 marks the service, CTRL_TYPE 2 is ctDelayed and PRIORITY 1 is prHigh; FILE_DESC comes
  // from the process description.
  EXPECT_EQ(Rows("SELECT ID, FILE_NAME, FILE_DESC, FLAGS, CTRL_TYPE, RECV_DELAY, PRIORITY, PINNED, SKIPPED FROM PROCESS"),
            std::vector<std::string>{std::to_string(rowId) + "|" + kFirefox + "|Desc of " + kFirefox + "|1|2|500|1|1|0"});

  // A second process of the same path finds the stored row and loads the changed settings.
  AddProcess(101, kFirefox);
  FTable->GetRunningProcesses();
  std::lock_guard lock(*FTable);
  EXPECT_TRUE(Item(101).Loaded());
  EXPECT_EQ(Item(101).RowId(), rowId);
  EXPECT_EQ(Item(101).ShapingParams().CtrlType(), Common::ctDelayed);
  EXPECT_EQ(Item(101).ShapingParams().RecvDelay(), 500);
  EXPECT_EQ(Item(101).Priority(), Common::prHigh);
}

TEST_F(ProcessTableTest, DeviceWideParametersLoadAndStore) {
  Exec("INSERT INTO DEVICE (ID, CTRL_TYPE, RECV_LIMIT, SEND_LIMIT, RECV_DELAY, SEND_DELAY) VALUES (0, 1, 64, 32, 0, 0)");
  MakeTable();
  std::lock_guard lock(*FTable);
  TShapingParams& device = FTable->ShapingParams();
  EXPECT_EQ(device.CtrlType(), ctLimited);
  EXPECT_EQ(device.RecvLimit(), 64);
  EXPECT_EQ(device.SendLimit(), 32);
  device.SetCtrlType(ctBlocked);
  device.SetSendDelay(9);
  // The device row has ID 0; after ctBlocked it stores CTRL_TYPE 3 and keeps the limits it loaded.
  FTable->UpdateShapingParams();
  EXPECT_EQ(Rows("SELECT ID, CTRL_TYPE, RECV_LIMIT, SEND_LIMIT, RECV_DELAY, SEND_DELAY FROM DEVICE"),
            std::vector<std::string>{"0|3|64|32|0|9"});
}

TEST_F(ProcessTableTest, EffectiveParametersFollowTheControlType) {
  AddProcess(100, kCurl);
  MakeTable();
  std::lock_guard lock(*FTable);
  TProcessItem* item = FTable->FindOrAddProcess(100);
  // While the process's own control type is still ctRegular, the device parameters shape it; once
  // it has a type of its own, ctLimited here, its own parameters apply.
  EXPECT_EQ(&FTable->EffectiveParams(*item), &FTable->ShapingParams());
  item->ShapingParams().SetCtrlType(ctLimited);
  EXPECT_EQ(&FTable->EffectiveParams(*item), &item->ShapingParams());
}

// ---- Auto-block on first sight

TEST_F(ProcessTableTest, AutoBlockAppliesToNewPathsOnlyAndIsStored) {
  Exec("INSERT INTO AUTOBLOCK (FILE_NAME) VALUES ('/opt/Games/*')");
  Exec("INSERT INTO AUTOBLOCK (FILE_NAME) VALUES ('/usr/bin/nc')");
  Exec("INSERT INTO PROCESS (ID, FILE_NAME, CTRL_TYPE) VALUES (3, '/opt/games/known', 1)");
  struct TCase {
    TProcessId Id;
    const char* Path;
    Common::TCtrlType Expected;
  };
  const TCase cases[] = {
      {100, "/OPT/GAMES/doom", ctBlocked},  // prefix rule, any case
      {101, "/usr/bin/nc", ctBlocked},      // exact rule
      {102, "/usr/bin/ncat", ctRegular},    // not matched
      {103, "/opt/games/known", ctLimited}, // has a row: keeps it
  };
  for (const TCase& c : cases) AddProcess(c.Id, c.Path);
  MakeTable();
  // The rules are read when the table is built, before any scan runs.
  EXPECT_EQ(FTable->AutoBlock().Count(), 2);
  FTable->GetRunningProcesses();
  {
    std::lock_guard lock(*FTable);
    for (const TCase& c : cases) EXPECT_EQ(Item(c.Id).ShapingParams().CtrlType(), c.Expected) << c.Path;
  }
  // Each new path gets a row holding its outcome: CTRL_TYPE 3 when blocked, 0 when regular.
  EXPECT_EQ(Rows("SELECT FILE_NAME, CTRL_TYPE FROM PROCESS ORDER BY FILE_NAME"),
            (std::vector<std::string>{"/OPT/GAMES/doom|3", "/opt/games/known|1", "/usr/bin/nc|3", "/usr/bin/ncat|0"}));
  // The flow thread's way in applies the rules as well.
  AddProcess(104, "/opt/games/quake");
  std::lock_guard lock(*FTable);
  EXPECT_EQ(FTable->FindOrAddProcess(104)->ShapingParams().CtrlType(), ctBlocked);
}

// ---- Usage hand-over

TEST_F(ProcessTableTest, UsageGoesOutEveryMinuteAndWhenTheProcessEnds) {
  AddProcess(100, kCurl);
  AddProcess(200, kFirefox);
  MakeTable();
  FTable->GetRunningProcesses();
  std::int64_t curlRow, firefoxRow;
  {
    std::lock_guard lock(*FTable);
    curlRow = Item(100).RowId();
    firefoxRow = Item(200).RowId();
    Item(100).AddRecv(1000);
    Item(100).AddSend(500);
  }
  FTable->QueueUsage();
  EXPECT_EQ(FUsageQueue->Count(), 1); // firefox moved nothing: no record
  FTable->QueueUsage();
  EXPECT_EQ(FUsageQueue->Count(), 1); // nothing new since the last minute
  // Writes the queued record to USAGE and empties the queue, which is why the count is 1 again
  // after DeleteZombies.
  FUsageQueue->DequeueDatabase();
  {
    std::lock_guard lock(*FTable);
    Item(100).AddRecv(24);
    Item(200).AddSend(7);
  }
  FProcesses.RemoveProcess(100);
  FTable->DeleteZombies(); // curl's last slice goes with its item
  EXPECT_EQ(FUsageQueue->Count(), 1);
  FTable.reset(); // the table's end hands over firefox's slice
  FUsageQueue->DequeueDatabase();
  const std::string day = "2024-05-06|13|";
  // curl's two records add up in one row for the hour, 1000 + 24 = 1024 received and 500 sent;
  // firefox's only slice is 0 received and 7 sent.
  EXPECT_EQ(Rows("SELECT DATE, HOUR, PROCESS_ID, RECV_BYTES, SEND_BYTES FROM USAGE ORDER BY PROCESS_ID"),
            (std::vector<std::string>{day + std::to_string(curlRow) + "|1024|500",
                                      day + std::to_string(firefoxRow) + "|0|7"}));
}

// ---- Shaping tick

TEST_F(ProcessTableTest, TickRefillsDeviceAndProcessTokensAndSetsTheEvent) {
  AddProcess(100, kCurl);
  MakeTable();
  auto newTokens = Common::OpenNamedEvent(NewTokensEventName);
  newTokens->Reset();
  {
    std::lock_guard lock(*FTable);
    FTable->ShapingParams().SetCtrlType(ctLimited);
    FTable->ShapingParams().SetRecvLimit(100); // 102,400 B/s: 102 bytes per ms
    TProcessItem* item = FTable->FindOrAddProcess(100);
    item->ShapingParams().SetCtrlType(ctLimited);
    item->ShapingParams().SetSendLimit(10); // 10,240 B/s: 10 bytes per ms
  }
  for (int i = 0; i < 10; ++i) FTable->ShapingTick(1);
  // Nothing waits to be released: the re-inject thread is left alone (until 100 ms of
  // ticks have gone by)...
  EXPECT_EQ(newTokens->WaitFor(0), Common::TWaitResult::Timeout);
  {
    std::lock_guard lock(*FTable);
    Item(100).SendQueue().Enqueue(TDataBuffer::Allocate(300));
  }
  // ...nor while the packet that waits lacks tokens (300 at 10 per ms)...
  FTable->ShapingTick(1);
  EXPECT_EQ(newTokens->WaitFor(0), Common::TWaitResult::Timeout);
  FTable->ShapingTick(5); // a longer period brings five periods' worth
  EXPECT_EQ(newTokens->WaitFor(0), Common::TWaitResult::Timeout);
  // Before the next tick, the send tokens total 11 × 10 + 51 + 133 = 294, short of the 300-byte
  // packet. A tick of n ms adds limit × 1,024 × n / 1,000, truncated: 10 per ms, 51 for 5 ms and
  // 133 for 13 ms at a limit of 10.
  FTable->ShapingTick(13);
  EXPECT_EQ(newTokens->WaitFor(0), Common::TWaitResult::Timeout);
  // ...but by the tick that lets it go.
  FTable->ShapingTick(1);
  // This tick brings the total to 304, which covers the packet, so the event is set.
  EXPECT_EQ(newTokens->WaitFor(0), Common::TWaitResult::Signaled);
  {
    std::lock_guard lock(*FTable);
    Item(100).SendQueue().Clear();
    // The device's receive tokens follow the same rule at a limit of 100: 102 for each 1-ms tick,
    // 512 for the 5-ms tick and 1331 for the 13-ms tick.
    EXPECT_EQ(FTable->ShapingParams().RecvToken(), 12 * 102 + 512 + 1331);
    EXPECT_EQ(Item(100).ShapingParams().SendToken(), 12 * 10 + 51 + 133);
  }
  // With nothing queued, the event is still set once QuietTickMs ticks of 1 ms have gone by.
  for (int i = 0; i < TProcessDictionary::QuietTickMs; ++i) FTable->ShapingTick(1);
  EXPECT_EQ(newTokens->WaitFor(0), Common::TWaitResult::Signaled);
}

TEST_F(ProcessTableTest, TickRotatesEveryHistoryOncePerSecondOfTicks) {
  AddProcess(100, kCurl);
  MakeTable();
  TConnectionItem* connection;
  {
    std::lock_guard lock(*FTable);
    connection = &AddConnection(100, 0x55);
  }
  const auto tick = [this](int count, int period = 1) {
    for (int i = 0; i < count; ++i) FTable->ShapingTick(period);
  };
  tick(1000); // first rotation: the baseline
  {
    std::lock_guard lock(*FTable);
    Item(100).AddRecv(300);
    Item(100).AddSend(30);
    connection->AddRecv(200);
    connection->AddSend(20);
  }
  // After 999 more ms, SampleTimer stands at 999 and nothing has rotated; the next tick reaches
  // 1,000, rotates the process and connection histories alike and restarts the timer at 0.
  tick(999);
  {
    std::lock_guard lock(*FTable);
    EXPECT_EQ(FTable->SampleTimer(), 999);
    EXPECT_EQ(Item(100).RecvFlow().SmallFlow().Item(0), 0u);
  }
  tick(1);
  {
    std::lock_guard lock(*FTable);
    EXPECT_EQ(FTable->SampleTimer(), 0);
    EXPECT_EQ(Item(100).RecvFlow().SmallFlow().Item(0), 300u);
    EXPECT_EQ(Item(100).SendFlow().SmallFlow().Item(0), 30u);
    EXPECT_EQ(Item(100).RecvFlow().LargeFlow().Item(0), 300u);
    EXPECT_EQ(connection->RecvFlow().SmallFlow().Item(0), 200u);
    EXPECT_EQ(connection->SendFlow().SmallFlow().Item(0), 20u);
    connection->AddRecv(1);
  }
  // A period that does not divide 1,000: the rotation comes at the first tick reaching it
  // and the remainder is dropped, not carried.
  tick(142, 7);
  // 142 × 7 = 994 ms is short of 1,000, so the history is unchanged; the next 7-ms tick reaches
  // 1,001, rotates, and SampleTimer restarts at 0, not 1.
  EXPECT_EQ(connection->RecvFlow().SmallFlow().Item(0), 200u);
  tick(1, 7);
  std::lock_guard lock(*FTable);
  EXPECT_EQ(FTable->SampleTimer(), 0);
  EXPECT_EQ(connection->RecvFlow().SmallFlow().Item(0), 1u);
  EXPECT_EQ(connection->RecvFlow().SmallFlow().Item(1), 200u);
}

TEST_F(ProcessTableTest, TheTimerTicksOnItsOwnAndStopsWithTheTable) {
  auto newTokens = Common::OpenNamedEvent(NewTokensEventName);
  // With the real timer running, the device limit makes tokens arrive, and the event must fire
  // within 5 s.
  MakeTable(/*startTimer=*/true);
  {
    std::lock_guard lock(*FTable);
    FTable->ShapingParams().SetCtrlType(ctLimited);
    FTable->ShapingParams().SetRecvLimit(1000);
  }
  newTokens->Reset();
  EXPECT_EQ(newTokens->WaitFor(5000), Common::TWaitResult::Signaled);
  {
    std::lock_guard lock(*FTable);
    EXPECT_GT(FTable->ShapingParams().RecvToken(), 0);
  }
  // Destroying the table stops the timer, so no tick sets the event afterwards.
  FTable.reset();
  newTokens->Reset();
  EXPECT_EQ(newTokens->WaitFor(20), Common::TWaitResult::Timeout);
}

// ---- Locks

TEST_F(ProcessTableTest, TimerJobsAndTheTickWaitForTheTableLock) {
  AddProcess(100, kCurl);
  MakeTable();
  // The test holds the table lock, so the four calls in the other thread block, and Count reads 0
  // because the scan has not run yet.
  FTable->Lock();
  auto scan = std::async(std::launch::async, [this] {
    FTable->GetRunningProcesses();
    FTable->ShapingTick(1);
    FTable->QueueUsage();
    FTable->DeleteZombies();
  });
  EXPECT_EQ(scan.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(FTable->Count(), 0);
  FTable->Unlock();
  scan.get();
  // Once the lock is released, all four calls complete and the scan has added 100.
  EXPECT_EQ(Keys(), std::vector<TProcessId>{100});
  // None of them left the Database lock behind.
  EXPECT_TRUE(DatabaseLockIsFree());
}

// Scans with process churn, the 1-ms tick, and flow-thread-like registration and
// packet-path lookups all at once; ThreadSanitizer checks the locking, the end state
// checks the flow-map invariant.
TEST_F(ProcessTableTest, ConcurrentScanTickAndLookupsKeepTheTableConsistent) {
  // Twenty processes share five paths, so several processes share a row.
  for (TProcessId id = 100; id < 120; ++id) AddProcess(id, "/usr/bin/app" + std::to_string(id % 5));
  MakeTable(/*startTimer=*/true);
  std::atomic<bool> stop{false};
  std::thread scanner([&] {
    std::mt19937 random(1);
    while (!stop) {
      // Each pass stops or starts one random process, then scans, reaps and hands usage over while
      // the timer ticks.
      const TProcessId id = 100 + random() % 20;
      if (FProcesses.IsRunning(id))
        FProcesses.RemoveProcess(id);
      else
        AddProcess(id, "/usr/bin/app" + std::to_string(id % 5));
      FTable->GetRunningProcesses();
      FTable->DeleteZombies();
      FTable->QueueUsage();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread flows([&] {
    std::mt19937 random(2);
    while (!stop) {
      std::lock_guard lock(*FTable);
      const std::uint64_t hash = 1 + random() % 5000;
      // A hash with a live owner is treated as a closing flow: it leaves both the owner's
      // connections and FlowHash, keeping the two in step.
      if (TProcessItem* owner = FTable->GetItem(FTable->FlowHash().GetItem(hash))) {
        // Flow deleted.
        owner->Connections().Remove(hash);
        FTable->FlowHash().Remove(hash);
        continue;
      }
      // Flow established.
      const TProcessId id = 100 + random() % 20;
      // Otherwise the flow opens under a random id that may not be running, so FindOrAddProcess
      // may create an item that no scan knows about.
      TProcessItem* item = FTable->FindOrAddProcess(id);
      if (!item->Connections().ContainsKey(hash)) {
        item->Connections().Add(hash, std::make_unique<TConnectionItem>(Common::TIPAddr::Create("10.0.0.1"), 1,
                                                                         Common::TIPAddr::Create("10.0.0.2"), 2, 17,
                                                                         false));
        FTable->FlowHash().SetItem(hash, id);
      }
    }
  });
  std::thread packets([&] {
    std::mt19937 random(3);
    while (!stop) {
      std::lock_guard lock(*FTable);
      const std::uint64_t hash = 1 + random() % 5000;
      // The packet path looks the hash up, then charges the owner, its connection if there is one,
      // and the tokens of whichever parameters EffectiveParams picks.
      const TProcessId id = FTable->FlowHash().GetItem(hash);
      if (TProcessItem* item = FTable->GetItem(id)) {
        item->AddRecv(100);
        if (TConnectionItem* connection = item->Connections().GetItem(hash)) connection->AddRecv(100);
        FTable->EffectiveParams(*item).LowerRecvTokens(100);
      }
    }
  });
  std::this_thread::sleep_for(1500ms);
  stop = true;
  scanner.join();
  flows.join();
  packets.join();
  std::lock_guard lock(*FTable);
  // Every process id left in FlowHash must still be a key of the table.
  for (const TProcessId id : FTable->FlowHash().Values()) EXPECT_TRUE(FTable->ContainsKey(id)) << id;
}

} // namespace
