// The event log and the usage queue on a disk that really runs full: a small tmpfs the
// test mounts itself (root only; skipped elsewhere).

#include "DBRows.h"
#include "Core/DB.h"
#include "Core/Logger.h"
#include "Core/ProcessTable/ProcessItem.h"
#include "Core/UsageQueue.h"
#include "Platform/Sim/FakeProcesses.h"

#include "Support/SmallDisk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Core;
using Cross::TSQLiteDB;
using Cross::TSQLiteLock;
using Cross::TSQLiteQuery;
using TestSupport::TSmallDisk;

namespace {

using CoreTest::Rows;

TEST(FullDisk, QueuesKeepEverythingUntilSpaceReturns) {
  TSmallDisk disk(512 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
  const auto dataDir = disk.Path() / "data";
  auto database = std::make_unique<TDatabase>(dataDir);
  {
    TSQLiteLock lock(*database);
    database->ExecSQL("INSERT INTO PROCESS (ID, FILE_NAME) VALUES (1, '/usr/bin/a'), (2, '/usr/bin/b')");
  }
  std::vector<int> exits;
  auto logger = std::make_unique<TLogger>(*database, [&exits](int code) { exits.push_back(code); });
  const Cross::TDateTime at = Cross::EncodeDateTime(2024, 5, 1, 9, 30, 0);
  auto usage = std::make_unique<TUsageQueue>(*database, [at] { return at; });

  disk.Fill();
  // Enough rows that the write-ahead log must grow, whatever room it had.
  constexpr int kMessages = 400;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kMessages / 3 + 1; ++i)
      logger->LogInfoFmt("%s message %d of round %d on a full disk", std::string(200, 'x'), i, round);
    usage->Submit(1, 100, 10);
    usage->Submit(2, 5, 50);
    ASSERT_NO_THROW(logger->Flush());
    ASSERT_NO_THROW(usage->DequeueDatabase());
  }
  EXPECT_TRUE(database->Outage().Failing()) << "the disk never refused a write";
  EXPECT_EQ(logger->Count(), 3 * (kMessages / 3 + 1));
  EXPECT_EQ(usage->Count(), 2); // merged per program and hour
  EXPECT_TRUE(exits.empty());

  disk.Free();
  logger->Flush();
  usage->DequeueDatabase();
  EXPECT_FALSE(database->Outage().Failing());
  EXPECT_EQ(logger->Count(), 0);
  EXPECT_EQ(usage->Count(), 0);
  {
    TSQLiteLock lock(*database);
    EXPECT_EQ(Rows(*database, "SELECT COUNT(*) FROM EVENT"),
              std::vector<std::string>{std::to_string(3 * (kMessages / 3 + 1))});
    EXPECT_EQ(Rows(*database, "SELECT DATE, HOUR, PROCESS_ID, RECV_BYTES, SEND_BYTES FROM USAGE ORDER BY PROCESS_ID"),
              (std::vector<std::string>{"2024-05-01|9|1|300|30", "2024-05-01|9|2|15|150"}));
    database->FetchTable("PRAGMA integrity_check");
    EXPECT_EQ(database->GetResultSet(1), "ok");
    database->CloseTable();
  }
  usage.reset();
  logger.reset();
  database.reset();
}

// A program first seen on a full disk has no PROCESS row yet: it is monitored all the same,
// its usage adds up, and row and usage go in once the disk takes them.
TEST(FullDisk, NewProgramGetsItsRowAndUsageWhenSpaceReturns) {
  TSmallDisk disk(512 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
  TDatabase database(disk.Path() / "data");
  const Cross::TDateTime at = Cross::EncodeDateTime(2024, 5, 1, 9, 30, 0);
  TUsageQueue usage(database, [at] { return at; });
  Platform::TFakeProcesses processes;
  processes.AddProcess({4242, "/opt/new/program", "New", false, false});

  disk.Fill();
  // Taken up to the page the insert needs: a write-ahead log left with room would hide the full disk.
  {
    TSQLiteLock lock(database);
    try {
      for (int i = 0; i < 200; ++i) database.ExecSQL("INSERT INTO EVENT VALUES (NULL, randomblob(2000), 'x', 0)");
    } catch (const Cross::ESQLiteException&) {
    }
  }
  auto item = std::make_unique<TProcessItem>(4242, database, usage, processes);
  EXPECT_EQ(item->RowId(), 0);
  item->AddRecv(700);
  item->SubmitUsageQueue();
  item->AddSend(30);
  item->SubmitUsageQueue();
  EXPECT_EQ(usage.Count(), 0) << "usage without a row would be dropped";

  disk.Free();
  item->AddRecv(300);
  item->SubmitUsageQueue();
  EXPECT_NE(item->RowId(), 0);
  usage.DequeueDatabase();
  TSQLiteLock lock(database);
  EXPECT_EQ(Rows(database, "SELECT FILE_NAME, FILE_DESC, RECV_BYTES, SEND_BYTES FROM USAGE JOIN PROCESS ON "
                           "USAGE.PROCESS_ID = PROCESS.ID"),
            std::vector<std::string>{"/opt/new/program|New|1000|30"});
}

} // namespace
