// The command handlers behind a real command server on a loopback port, driven by the
// console's client, with the engine's singletons built on a temporary database and a
// made-up set of processes.

#include "Core/Http/CommandHandlers.h"

#include "Common/Exceptions.h"
#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/Streaming/MemoryStream.h"
#include "Core/DB.h"
#include "Core/GeoLocator.h"
#include "Core/Http/Handlers/RequestValues.h"
#include "Core/Http/Handlers/UsagePeriod.h"
#include "Core/Logger.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Settings.h"
#include "Core/UsageQueue.h"
#include "Cross/PasswordHash.h"
#include "Platform/Sim/FakeProcesses.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Core;
using Common::TCommandReader;
using Common::TCommandValue;
using Common::TCommandWriter;
using Common::TXMLCommand;
using Common::TXMLDate;
using Cross::EncodeDate;
using Cross::TSQLiteLock;
using Cross::TSQLiteQuery;
using Platform::TFakeProcess;
using Platform::TProcessId;

namespace {

// ---- Date ranges (no server needed)

struct TPeriodCase {
  // The day the accounting month starts on, as stored in the settings; the cases use 0 and 200 to
  // show that such days act as 1 and 31.
  int MonthStarts;
  Cross::TDateTime Today;
  // The range type: 0 the current accounting month, 1 the one before it, 2 the calendar year, 3
  // everything up to today, 4 the dates the caller gives.
  std::int32_t Type;
  Cross::TDateTime First;
  Cross::TDateTime Last;
};

TEST(UsagePeriodTest, RangesByType) {
  // With a start day of 15 and today on 10 March, the 15th of March is still ahead, so the current
  // month runs from 15 February to 14 March and the previous one from 15 January to 14 February.
  // On 15 March itself, the month starts that day.
  const TPeriodCase cases[] = {
      {15, EncodeDate(2026, 3, 10), 0, EncodeDate(2026, 2, 15), EncodeDate(2026, 3, 14)},
      {15, EncodeDate(2026, 3, 10), 1, EncodeDate(2026, 1, 15), EncodeDate(2026, 2, 14)},
      {15, EncodeDate(2026, 3, 15), 0, EncodeDate(2026, 3, 15), EncodeDate(2026, 4, 14)},
      {31, EncodeDate(2026, 4, 30), 0, EncodeDate(2026, 4, 30), EncodeDate(2026, 5, 30)},
      // February is short: its start day is its last day, the 28th.
      {31, EncodeDate(2026, 2, 27), 0, EncodeDate(2026, 1, 31), EncodeDate(2026, 2, 27)},
      {31, EncodeDate(2024, 2, 29), 0, EncodeDate(2024, 2, 29), EncodeDate(2024, 3, 30)},
      // Previous month of 31 Mar - 29 Apr: 31 Feb does not exist.
      {31, EncodeDate(2026, 4, 1), 1, EncodeDate(2026, 2, 28), EncodeDate(2026, 3, 29)},
      {1, EncodeDate(2026, 1, 1), 0, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31)},
      {1, EncodeDate(2026, 1, 20), 1, EncodeDate(2025, 12, 1), EncodeDate(2025, 12, 31)},
      // Out-of-range stored days act as the nearest valid one.
      {0, EncodeDate(2026, 6, 5), 0, EncodeDate(2026, 6, 1), EncodeDate(2026, 6, 30)},
      {200, EncodeDate(2026, 6, 5), 0, EncodeDate(2026, 5, 31), EncodeDate(2026, 6, 29)},
      {15, EncodeDate(2026, 6, 5) + 0.75, 2, EncodeDate(2026, 1, 1), EncodeDate(2026, 12, 31)},
      {15, EncodeDate(2026, 6, 5) + 0.75, 3, 1, EncodeDate(2026, 6, 5)},
  };
  // No dates are given, so only today, the type and the start day decide each range.
  for (const auto& c : cases) {
    const TDateRange range = GetDateRange(c.Type, 0, 0, c.Today, c.MonthStarts);
    EXPECT_EQ(range.First, c.First) << "S=" << c.MonthStarts << " type " << c.Type << " today " << c.Today;
    EXPECT_EQ(range.Last, c.Last) << "S=" << c.MonthStarts << " type " << c.Type << " today " << c.Today;
    // For the current month the range must contain today; std::floor drops the time of day, as in
    // the 0.75 cases, whose ranges end on the date without the fraction.
    if (c.Type == 0) {
      EXPECT_LE(range.First, std::floor(c.Today));
      EXPECT_GE(range.Last, std::floor(c.Today));
    }
  }
  // Type 4 takes the given first and last dates as they are, even a last date of 0, and ignores
  // today and the start day.
  const TDateRange given = GetDateRange(4, EncodeDate(2020, 1, 2), 0, EncodeDate(2026, 1, 1), 1);
  EXPECT_EQ(given.First, EncodeDate(2020, 1, 2));
  EXPECT_EQ(given.Last, 0);
  // Types outside 0 to 4 throw EInvalidValue instead of giving some default range.
  EXPECT_THROW(GetDateRange(5, 0, 0, EncodeDate(2026, 1, 1), 1), EInvalidValue);
  EXPECT_THROW(GetDateRange(-1, 0, 0, EncodeDate(2026, 1, 1), 1), EInvalidValue);
}

// ---- Handlers through the server

constexpr const char* kCurl = "/usr/bin/curl";
// Two running processes, 200 and 300, share this program, so the tests can check that a setting
// reaches each instance.
constexpr const char* kFirefox = "/usr/lib/firefox/firefox";
// Never running; it appears only as a stored PROCESS row that some tests insert.
constexpr const char* kEditor = "/opt/tools/editor";

// Each test gets a fresh temporary database, the engine's objects built on it, a command server on
// a free loopback port, and a client bound to that port.
class CommandHandlersTest : public ::testing::Test {
protected:
  // The database comes first because the logger, usage queue, settings and process table are built
  // on it. The table reads FProcesses, so the fake processes are added before the table is made.
  void SetUp() override {
    FDatabase = std::make_unique<TDatabase>(FDir.Path());
    FLogger = std::make_unique<TLogger>(*FDatabase, [](int) {});
    FUsageQueue = std::make_unique<TUsageQueue>(*FDatabase);
    FSettings = std::make_unique<TSettings>(*FDatabase);
    FSettings->LoadCommonParams();
    // FFilterChanges counts calls of the filter-changed callback. It is atomic because the
    // handlers run on the server's threads.
    FSettings->SetFilterChanged([this] { ++FFilterChanges; });
    AddProcess(100, kCurl);
    AddProcess(200, kFirefox);
    AddProcess(300, kFirefox); // a second instance of the same program
    FTable = std::make_unique<TProcessDictionary>(*FDatabase, *FLogger, *FUsageQueue, FProcesses,
                                                  TProcessDictionaryOptions{.StartShapingTimer = false});
    FTable->GetRunningProcesses();
    // The Core:: pointers name the fixture's objects for the length of the test; TearDown sets
    // them back to nullptr before those objects are destroyed.
    Core::Database = FDatabase.get();
    Core::Logger = FLogger.get();
    Core::UsageQueue = FUsageQueue.get();
    Core::Settings = FSettings.get();
    Core::ProcessDictionary = FTable.get();
    // The handlers' clock returns FToday, so date ranges do not follow the real date.
    FHandlers = std::make_unique<TCommandHandlers>(&FProcesses, [this] { return FToday; });
    TPasswordCheck check;
    // Any password passes and the stored one counts as set, so every request is let through
    // whatever credentials it carries.
    check.Verify = [](const std::string&) { return true; };
    check.IsEmpty = [] { return false; };
    // Port 0 lets the system pick a free port; Port() reads back the chosen one for the client and
    // the raw requests.
    FServer = std::make_unique<THttpCommandServer>(0, true, check, FHandlers.get());
    FServer->Start();
    FClient = std::make_unique<Common::TGUIHttpClient>("127.0.0.1", "any", FServer->Port());
  }

  // Client and server go first, so no request runs while the Core:: pointers are cleared. The
  // engine objects are then freed in the reverse order of their creation.
  void TearDown() override {
    FClient.reset();
    FServer.reset();
    FHandlers.reset();
    Core::ProcessDictionary = nullptr;
    Core::Settings = nullptr;
    Core::UsageQueue = nullptr;
    Core::Logger = nullptr;
    Core::Database = nullptr;
    FTable.reset();
    FSettings.reset();
    FUsageQueue.reset();
    FLogger.reset();
    FDatabase.reset();
  }

  void AddProcess(TProcessId id, const std::string& path) {
    FProcesses.AddProcess(TFakeProcess{.ProcessId = id, .ImagePath = path, .Description = "Desc of " + path});
  }

  // SendCommand throws a Common::Exception on a failed reply. On success the returned reader
  // belongs to FClient and holds this reply only until the next command.
  TCommandReader& Send(TXMLCommand command, const std::vector<std::string>& names = {},
                       const std::vector<TCommandValue>& values = {}) {
    FClient->SendCommand(command, names, values);
    TCommandReader& reader = FClient->Reader();
    reader.GoRoot();
    return reader;
  }

  // The failure message of a command that must fail.
  std::string Failure(TXMLCommand command, const std::vector<std::string>& names = {},
                      const std::vector<TCommandValue>& values = {}) {
    // Returns the failure's message. A command that succeeds is recorded as a non-fatal test
    // failure and yields "".
    try {
      FClient->SendCommand(command, names, values);
    } catch (const Common::Exception& e) {
      return e.what();
    }
    ADD_FAILURE() << "command succeeded";
    return {};
  }

  // The raw reply body, for checks of element order.
  std::string RawReply(TXMLCommand command, const std::function<void(TCommandWriter&)>& fill) {
    // Builds the request with the console's writer and posts it through httplib, so the reply body
    // comes back as text. The basic-auth password does not matter, since the fixture's check
    // accepts any.
    Common::TMemoryStream stream;
    TCommandWriter writer(stream);
    fill(writer);
    writer.SetCommand(command);
    writer.Save();
    httplib::Client client("127.0.0.1", FServer->Port());
    client.set_basic_auth("admin", "any");
    auto result = client.Post("/", stream.Data(), "text/xml");
    EXPECT_TRUE(result);
    return result ? result->body : std::string();
  }

  // Sends a command whose one value is any bytes (the client's writer would replace the
  // bytes that are not UTF-8); true when the reply's status is success.
  bool PostRaw(TXMLCommand command, const std::string& name, const std::string& placeholder, const std::string& bytes) {
    // The writer first encodes a placeholder; the placeholder is then replaced in the serialized
    // body by the raw bytes, so the server sees them unchanged.
    Common::TMemoryStream stream;
    TCommandWriter writer(stream);
    writer.WriteString(name, placeholder);
    writer.SetCommand(command);
    writer.Save();
    std::string body = stream.Data();
    const auto at = body.find(placeholder);
    EXPECT_NE(at, std::string::npos);
    body.replace(at, placeholder.size(), bytes);
    httplib::Client client("127.0.0.1", FServer->Port());
    client.set_basic_auth("admin", "any");
    auto result = client.Post("/", body, "text/xml");
    EXPECT_TRUE(result);
    if (!result) return false;
    // Success is read from the text of the status element, since the console's reader is not used
    // here.
    return result->body.find("<status><value>1</value>") != std::string::npos;
  }

  // Element names inside the first <item> of a reply body, in order.
  static std::vector<std::string> ItemElementNames(const std::string& body) {
    // If "<item>" is missing, the search for "</item>" from npos also gives npos and the result is
    // empty; begin + 6 skips the six characters of "<item>".
    const auto begin = body.find("<item>");
    const auto end = body.find("</item>", begin);
    std::vector<std::string> names;
    if (begin == std::string::npos || end == std::string::npos) return names;
    const std::string item = body.substr(begin + 6, end - begin - 6);
    // Matches opening and empty tags made of lower-case letters and hyphens; closing tags start
    // with '/' and never match. For "<pid>5</pid><row/>" the result is pid, row.
    static const std::regex open("<([a-z-]+)(/?)>");
    for (auto it = std::sregex_iterator(item.begin(), item.end(), open); it != std::sregex_iterator(); ++it)
      names.push_back((*it)[1]);
    return names;
  }

  TProcessItem& Item(TProcessId id) {
    TProcessItem* item = FTable->GetItem(id);
    EXPECT_NE(item, nullptr);
    return *item;
  }

  TConnectionItem& AddConnection(TProcessId id, std::uint64_t hash, const char* remote = "192.0.2.1") {
    std::lock_guard guard(*FTable);
    TProcessItem* item = FTable->FindOrAddProcess(id);
    auto* connection = item->Connections().Add(
        hash, std::make_unique<TConnectionItem>(Common::TIPAddr::Create("10.0.0.1"), 40000,
                                                Common::TIPAddr::Create(remote), 443, 6, true));
    FTable->FlowHash().SetItem(hash, id);
    return *connection;
  }

  // Moves traffic through the histories: a baseline rotation, the bytes, a second rotation.
  void Traffic(TFlowableItem& item, std::uint64_t recv, std::uint64_t send) {
    FTable->ShapingTick(TProcessDictionary::SamplePeriodMs);
    {
      // The byte counts change under the table's lock, while ShapingTick is called without it.
      std::lock_guard guard(*FTable);
      item.AddRecv(recv);
      item.AddSend(send);
    }
    FTable->ShapingTick(TProcessDictionary::SamplePeriodMs);
  }

  void Exec(const std::string& sql) {
    TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL(sql);
  }

  // Joins each row's columns with '|', the form every expected row in this file uses, for example
  // "1|64|32|5|6|0|0|0". The query is freed while the database lock is still held.
  std::vector<std::string> Rows(const std::string& sql) {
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

  std::string ProcessRow(const std::string& fileName) {
    const auto rows = Rows("SELECT CTRL_TYPE, RECV_LIMIT, SEND_LIMIT, RECV_DELAY, SEND_DELAY, PRIORITY, PINNED, "
                           "SKIPPED FROM PROCESS WHERE FILE_NAME = '" + fileName + "'");
    return rows.empty() ? "<none>" : rows[0];
  }

  // The pids listed by XmlGetProcessTable.
  std::vector<TProcessId> ListedPids(bool online) {
    TCommandReader& reader = Send(TXMLCommand::XmlGetProcessTable, {"online"}, {online});
    reader.EnterNode("process");
    std::vector<TProcessId> pids;
    for (int i = 0; i < reader.ChildCount(); ++i) {
      // PushNode and PopNode bring the reader back to the list after each child, so the next index
      // is found.
      reader.PushNode();
      reader.EnterNodeByIndex(i);
      pids.push_back(static_cast<TProcessId>(reader.ReadInt64("pid")));
      reader.PopNode();
    }
    return pids;
  }

  // Declared first, so destroyed last, after every object whose files lie in it.
  TestSupport::TTempDir FDir;
  std::unique_ptr<TDatabase> FDatabase;
  std::unique_ptr<TLogger> FLogger;
  std::unique_ptr<TUsageQueue> FUsageQueue;
  std::unique_ptr<TSettings> FSettings;
  // Declared before FTable, so the fake processes outlive the table that reads them.
  Platform::TFakeProcesses FProcesses;
  std::unique_ptr<TProcessDictionary> FTable;
  std::unique_ptr<TCommandHandlers> FHandlers;
  std::unique_ptr<THttpCommandServer> FServer;
  std::unique_ptr<Common::TGUIHttpClient> FClient;
  std::atomic<int> FFilterChanges{0};
  Cross::TDateTime FToday = EncodeDate(2026, 3, 10);
};

// ---- Process table

TEST_F(CommandHandlersTest, ProcessTableListsEveryProcessInPidOrderWithItsValues) {
  EXPECT_EQ(ListedPids(false), (std::vector<TProcessId>{100, 200, 300}));

  TCommandReader& reader = Send(TXMLCommand::XmlGetProcessTable, {"online"}, {false});
  reader.EnterNode("process");
  reader.EnterNodeByIndex(1);
  EXPECT_EQ(reader.ReadInt64("pid"), 200);
  // The row element is the id of the item's PROCESS row.
  EXPECT_EQ(reader.ReadUInt64("row"), static_cast<std::uint64_t>(Item(200).RowId()));
  EXPECT_EQ(reader.ReadString("name"), kFirefox);
  EXPECT_EQ(reader.ReadString("desc"), std::string("Desc of ") + kFirefox);
  // No connection has been added yet, so the process is not connected.
  EXPECT_FALSE(reader.ReadBool("connected"));
  EXPECT_EQ(reader.ReadInteger("ctrl-type"), 0);
}

TEST_F(CommandHandlersTest, ProcessTableOnlineListsPinnedAndConnectedOnly) {
  // Process 300 gets a connection and 100 is pinned. 200 has neither, so it drops out of the
  // online list but stays in the full one.
  AddConnection(300, 0xABC);
  {
    std::lock_guard guard(*FTable);
    Item(100).SetPinned(true);
  }
  EXPECT_EQ(ListedPids(true), (std::vector<TProcessId>{100, 300}));
  EXPECT_EQ(ListedPids(false), (std::vector<TProcessId>{100, 200, 300}));
}

TEST_F(CommandHandlersTest, ProcessItemElementsInOrderAndFlowsOnlyWithTraffic) {
  const std::vector<std::string> idle = {"pid", "row", "name", "desc", "service", "critical", "connected",
                                         "recv-bytes", "send-bytes", "ctrl-type", "priority", "recv-limit",
                                         "send-limit", "recv-delay", "send-delay", "pinned", "skipped"};
  auto online = [](TCommandWriter& w) { w.WriteBool("online", false); };
  EXPECT_EQ(ItemElementNames(RawReply(TXMLCommand::XmlGetProcessTable, online)), idle);

  Traffic(Item(100), 0, 700); // send only: both histories are still sent
  std::vector<std::string> busy = idle;
  // The two flow elements come at index 9, after send-bytes and before ctrl-type.
  busy.insert(busy.begin() + 9, {"recv-flow", "send-flow"});
  EXPECT_EQ(ItemElementNames(RawReply(TXMLCommand::XmlGetProcessTable, online)), busy);

  TCommandReader& reader = Send(TXMLCommand::XmlGetProcessTable, {"online"}, {false});
  reader.EnterNode("process");
  reader.EnterNodeByIndex(0);
  EXPECT_EQ(reader.ReadUInt64("send-bytes"), 700u);
  EXPECT_EQ(reader.ReadUInt64("recv-bytes"), 0u);
  // The reply's send history is read back into a small flow record. Its first item holds the 700
  // bytes of the rotated sample, and the sum matches.
  Common::TFlowInfo send = Common::TFlowInfo::CreateSmall();
  send.SetAsString(reader.ReadString("send-flow"));
  EXPECT_EQ(send.Item(0), 700u);
  EXPECT_EQ(send.GetSum(), 700u);
}

// ---- Connections

TEST_F(CommandHandlersTest, ConnectionsInHashOrderWithValues) {
  // The connection with hash 0x30 is added first, yet 0x10 is listed first: the order follows the
  // hash, not insertion.
  AddConnection(200, 0x30, "198.51.100.7");
  TConnectionItem& busy = AddConnection(200, 0x10, "192.0.2.9");
  Traffic(busy, 1000, 20);
  const std::string body =
      RawReply(TXMLCommand::XmlGetConnections, [](TCommandWriter& w) { w.WriteCardinal("pid", 200); });
  EXPECT_EQ(ItemElementNames(body), (std::vector<std::string>{"hash", "remote", "location", "address", "outbound",
                                                               "recv-flow", "send-flow", "recv-bytes", "send-bytes"}));

  TCommandReader& reader = Send(TXMLCommand::XmlGetConnections, {"pid"}, {std::uint32_t(200)});
  reader.EnterNode("connection");
  ASSERT_EQ(reader.ChildCount(), 2);
  reader.PushNode();
  reader.EnterNodeByIndex(0);
  EXPECT_EQ(reader.ReadUInt64("hash"), 0x10u);
  // The port's service name where the system knows it.
  const std::string remote = reader.ReadString("remote");
  EXPECT_TRUE(remote == "192.0.2.9: https" || remote == "192.0.2.9: 443") << remote;
  // This fixture sets no country database, and the location reads "XX".
  EXPECT_EQ(reader.ReadString("location"), "XX");
  EXPECT_EQ(reader.ReadString("address"), "192.0.2.9");
  EXPECT_TRUE(reader.ReadBool("outbound"));
  EXPECT_EQ(reader.ReadUInt64("recv-bytes"), 1000u);
  EXPECT_EQ(reader.ReadUInt64("send-bytes"), 20u);
  reader.PopNode();
  reader.EnterNodeByIndex(1);
  EXPECT_EQ(reader.ReadUInt64("hash"), 0x30u);
  EXPECT_EQ(reader.ReadString("recv-flow"), ""); // idle: no histories
}

TEST_F(CommandHandlersTest, ConnectionsOfUnknownOrSkippedProcessAreEmpty) {
  // A skipped process is listed with no connections, like a pid the table does not know; both
  // replies still succeed.
  AddConnection(100, 0x10);
  {
    std::lock_guard guard(*FTable);
    Item(100).SetSkipped(true);
  }
  for (std::uint32_t pid : {100u, 4242u}) {
    TCommandReader& reader = Send(TXMLCommand::XmlGetConnections, {"pid"}, {pid});
    reader.EnterNode("connection");
    EXPECT_EQ(reader.ChildCount(), 0) << pid;
  }
}

// ---- Process setters

struct TSetterCase {
  TXMLCommand Command;
  std::vector<std::string> Names;
  std::vector<TCommandValue> Values;
  std::string Row; // CTRL_TYPE|RECV_LIMIT|SEND_LIMIT|RECV_DELAY|SEND_DELAY|PRIORITY|PINNED|SKIPPED
};

TEST_F(CommandHandlersTest, SettersSaveTheRowAndEveryInstanceFollows) {
  // The cases run in order on the same program, and each Row is the state so far. Priority, pinned
  // and skipped, set earlier, survive the fifth case's limit reset, which clears only the five
  // limit fields.
  const TSetterCase cases[] = {
      {TXMLCommand::XmlSetProcessLimit,
       {"pid", "ctrl-type", "recv-limit", "send-limit", "recv-delay", "send-delay"},
       {std::uint32_t(200), 1, 64, 32, 5, 6},
       "1|64|32|5|6|0|0|0"},
      {TXMLCommand::XmlSetProcessPriority, {"pid", "priority"}, {std::uint32_t(200), 1}, "1|64|32|5|6|1|0|0"},
      {TXMLCommand::XmlSetProcessPinned, {"pid", "pinned"}, {std::uint32_t(200), true}, "1|64|32|5|6|1|1|0"},
      {TXMLCommand::XmlSetProcessSkipped, {"pid", "skipped"}, {std::uint32_t(200), true}, "1|64|32|5|6|1|1|1"},
      // Missing values store 0 and false.
      {TXMLCommand::XmlSetProcessLimit, {"pid"}, {std::uint32_t(200)}, "0|0|0|0|0|1|1|1"},
      {TXMLCommand::XmlSetProcessPinned, {"pid"}, {std::uint32_t(200)}, "0|0|0|0|0|1|0|1"},
  };
  for (const auto& c : cases) {
    Send(c.Command, c.Names, c.Values);
    EXPECT_EQ(ProcessRow(kFirefox), c.Row) << Common::XMLCommandName(c.Command);
    // The other instance of firefox reports the same values in the next process table.
    TCommandReader& reader = Send(TXMLCommand::XmlGetProcessTable, {"online"}, {false});
    reader.EnterNode("process");
    // Indexes 1 and 2 of the pid-ordered list are 200 and 300, the two firefox instances.
    for (int index : {1, 2}) {
      reader.PushNode();
      reader.EnterNodeByIndex(index);
      const std::string listed = std::to_string(reader.ReadInteger("ctrl-type")) + "|" +
                                 std::to_string(reader.ReadInteger("recv-limit")) + "|" +
                                 std::to_string(reader.ReadInteger("send-limit")) + "|" +
                                 std::to_string(reader.ReadInteger("recv-delay")) + "|" +
                                 std::to_string(reader.ReadInteger("send-delay")) + "|" +
                                 std::to_string(reader.ReadInteger("priority")) + "|" +
                                 (reader.ReadBool("pinned") ? "1" : "0") + "|" +
                                 (reader.ReadBool("skipped") ? "1" : "0");
      EXPECT_EQ(listed, c.Row) << Common::XMLCommandName(c.Command) << " item " << index;
      reader.PopNode();
    }
  }
  EXPECT_EQ(ProcessRow(kCurl), "0|0|0|0|0|0|0|0"); // another program is untouched
}

TEST_F(CommandHandlersTest, LimitKeepsTokensAndSurvivesANewInstance) {
  {
    std::lock_guard guard(*FTable);
    // A token put in before the limit is set must survive the setter; 1234 is just a value to find
    // again.
    Item(100).ShapingParams().SetRecvToken(1234);
  }
  Send(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(100), 1, 10});
  {
    std::lock_guard guard(*FTable);
    EXPECT_EQ(Item(100).ShapingParams().RecvToken(), 1234);
  }
  AddProcess(400, kCurl); // started later: loads the stored limit
  FTable->GetRunningProcesses();
  std::lock_guard guard(*FTable);
  EXPECT_EQ(Item(400).ShapingParams().CtrlType(), Common::ctLimited);
  EXPECT_EQ(Item(400).ShapingParams().RecvLimit(), 10);
}

// A process met before its file could be read (its first moments) has no program row. A
// rule set on it must still reach the program's later starts once the file can be read;
// while it cannot, the rule holds for the running process.
TEST_F(CommandHandlersTest, RuleOnAProcessMetBeforeItsFileWasReadBelongsToItsProgram) {
  // An empty image path makes these processes unreadable to the table, so their items have no file
  // name and RowId 0.
  AddProcess(500, "");
  AddProcess(510, "");
  FTable->GetRunningProcesses();
  {
    std::lock_guard guard(*FTable);
    ASSERT_TRUE(Item(500).FileName().empty());
    ASSERT_EQ(Item(500).RowId(), 0);
  }
  AddProcess(500, kCurl); // the file is readable now; the table has not looked again
  // The setter looks at the process again. 500 now has its file name, so the rule goes to the curl
  // row and reaches pid 100 too. 510 is still unreadable, so only its running item gets 44.
  Send(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(500), 1, 33});
  Send(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(510), 1, 44});
  {
    std::lock_guard guard(*FTable);
    EXPECT_EQ(Item(500).FileName(), kCurl);
    EXPECT_EQ(Item(500).ShapingParams().RecvLimit(), 33);
    EXPECT_EQ(Item(100).ShapingParams().RecvLimit(), 33); // the program's other instance
    EXPECT_TRUE(Item(510).FileName().empty());
    EXPECT_EQ(Item(510).ShapingParams().RecvLimit(), 44);
  }
  AddProcess(600, kCurl); // a later start
  FTable->GetRunningProcesses();
  std::lock_guard guard(*FTable);
  EXPECT_EQ(Item(600).ShapingParams().CtrlType(), Common::ctLimited);
  // 600 started after the rule and loads 33 from the curl row.
  EXPECT_EQ(Item(600).ShapingParams().RecvLimit(), 33);
}

// Pid 999 is not in the table; setters for it succeed and write nothing.
TEST_F(CommandHandlersTest, SettersForAnEndedProcessSucceedAndChangeNothing) {
  const std::string before = ProcessRow(kCurl);
  Send(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(999), 3, 10});
  Send(TXMLCommand::XmlSetProcessPriority, {"pid", "priority"}, {std::uint32_t(999), 2});
  Send(TXMLCommand::XmlSetProcessPinned, {}, {}); // pid 0
  // The status is success even with no values at all; an explicit bad pid is refused, as
  // RefusedValuesChangeNothing shows.
  EXPECT_TRUE(FClient->Reader().Status());
  EXPECT_EQ(ProcessRow(kCurl), before);
  // No PROCESS row may have gained a non-zero control type, priority or pin.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM PROCESS WHERE CTRL_TYPE <> 0 OR PRIORITY <> 0 OR PINNED <> 0")[0], "0");
}

TEST_F(CommandHandlersTest, BadValuesFailClearlyAndChangeNothing) {
  // Control types 7 and 4 and priority -1 lie outside what the setters take. A text where a number
  // belongs fails too; only its message is left open here.
  EXPECT_EQ(Failure(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(100), 7, 10}),
            "Invalid control type 7");
  EXPECT_EQ(Failure(TXMLCommand::XmlSetProcessPriority, {"pid", "priority"}, {std::uint32_t(100), -1}),
            "Invalid priority -1");
  EXPECT_EQ(Failure(TXMLCommand::XmlSetDeviceLimit, {"ctrl-type"}, {4}), "Invalid control type 4");
  EXPECT_NE(Failure(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"},
                    {std::uint32_t(100), 1, std::string("many")}),
            "");
  // After the failures nothing is stored or applied, neither for the program nor for the device.
  EXPECT_EQ(ProcessRow(kCurl), "0|0|0|0|0|0|0|0");
  std::lock_guard guard(*FTable);
  EXPECT_EQ(Item(100).ShapingParams().RecvLimit(), 0);
  EXPECT_EQ(FTable->ShapingParams().CtrlType(), Common::ctRegular);
}

TEST_F(CommandHandlersTest, DeviceLimitIsSavedAndReportedBySessionSetup) {
  // The device's values are stored in DEVICE under ID 0.
  Send(TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-limit", "send-limit", "recv-delay", "send-delay"},
       {1, 500, 250, 0, 9});
  EXPECT_EQ(Rows("SELECT CTRL_TYPE, RECV_LIMIT, SEND_LIMIT, RECV_DELAY, SEND_DELAY FROM DEVICE WHERE ID = 0"),
            std::vector<std::string>{"1|500|250|0|9"});
  // XmlSessionSetup reports the stored device limits in its limits node.
  TCommandReader& reader = Send(TXMLCommand::XmlSessionSetup);
  reader.EnterNode("limits");
  EXPECT_EQ(reader.ReadInteger("ctrl-type"), 1);
  EXPECT_EQ(reader.ReadInteger("recv-limit"), 500);
  EXPECT_EQ(reader.ReadInteger("send-delay"), 9);
}

// ---- Settings

TEST_F(CommandHandlersTest, SetSettingsSavesAndCallsFilterChangedOnlyOnASwitch) {
  ASSERT_TRUE(FSettings->FilterUsed()); // the default
  // Filtering stays on: no switch, so the callback is not called.
  Send(TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"}, {true, 15, std::string("pw1")});
  EXPECT_EQ(FFilterChanges, 0);
  // From on to off is a switch: one call.
  Send(TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"}, {false, 20, std::string("pw2")});
  EXPECT_EQ(FFilterChanges, 1);

  TSettings stored(*FDatabase); // what the next start reads
  stored.LoadCommonParams();
  {
    TSettingsLock lock(stored);
    EXPECT_FALSE(stored.FilterUsed());
    EXPECT_EQ(stored.MonthStarts(), 20);
    EXPECT_NE(stored.Password(), "pw2"); // only the hash is kept
  }
  // Both the fresh object and the running one accept the new password through its hash.
  EXPECT_TRUE(stored.CheckPassword("pw2"));
  EXPECT_TRUE(FSettings->CheckPassword("pw2"));

  // No password in the request clears it.
  Send(TXMLCommand::XmlSetSettings, {"filtered", "mstarts"}, {true, 1});
  // The last request turned filtering back on, a second switch. With no password sent, the empty
  // one is now accepted.
  EXPECT_EQ(FFilterChanges, 2);
  EXPECT_TRUE(FSettings->CheckPassword(""));
}

// ---- Usage queries

class UsageHandlersTest : public CommandHandlersTest {
protected:
  // Builds on the base fixture and stops if that failed. PROCESS rows 1001 (flags 0) and 1002
  // (flags 1) carry the usage below, and a start day of 15 with today on 10 March makes the
  // accounting month run from 15 February to 14 March.
  void SetUp() override {
    CommandHandlersTest::SetUp();
    if (HasFatalFailure()) return;
    Exec("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, FLAGS) VALUES (1001, '/bin/a', 'App A', 0), "
         "(1002, '/bin/b', 'App B', 1)");
    // (date, hour, program, recv, send)
    Exec("INSERT INTO USAGE (DATE, HOUR, PROCESS_ID, RECV_BYTES, SEND_BYTES) VALUES "
         "('2026-02-14', 10, 1001, 999999, 0), "  // before the accounting month
         "('2026-02-15', 0, 1001, 100, 10), ('2026-02-15', 23, 1001, 50, 5), "
         "('2026-03-01', 7, 1002, 5000, 1000), ('2026-03-01', 7, 1001, 1, 2), "
         "('2026-03-14', 12, 1001, 300, 30)");
    FSettings->Lock();
    FSettings->SetMonthStarts(15);
    FSettings->Unlock();
  }

  // One usage row as read back. Key is the date, the hour or the program row as text; PrintTo lets
  // gtest show rows in failure messages.
  struct TRow {
    std::string Key;
    std::uint64_t Recv, Send;
    bool operator==(const TRow&) const = default;
    friend void PrintTo(const TRow& row, std::ostream* os) { *os << row.Key << ":" << row.Recv << "/" << row.Send; }
  };

  // key picks which element becomes Key: "date", "hour", or otherwise "row".
  std::vector<TRow> Usage(TXMLCommand command, const std::vector<std::string>& names,
                          const std::vector<TCommandValue>& values, const std::string& key) {
    TCommandReader& reader = Send(command, names, values);
    reader.EnterNode("usage");
    std::vector<TRow> rows;
    for (int i = 0; i < reader.ChildCount(); ++i) {
      reader.PushNode();
      reader.EnterNodeByIndex(i);
      std::string keyText;
      if (key == "date") keyText = Common::DateToXMLText(reader.ReadDate("date"));
      else if (key == "hour") keyText = std::to_string(reader.ReadInteger("hour"));
      else keyText = std::to_string(reader.ReadUInt64("row"));
      rows.push_back({keyText, reader.ReadUInt64("recv-total"), reader.ReadUInt64("send-total")});
      reader.PopNode();
    }
    return rows;
  }
};

TEST_F(UsageHandlersTest, ProcessUsageOverTheAccountingMonthLargestFirst) {
  // Type 0 leaves out the 14 February row. 1001 sums 100 + 50 + 1 + 300 = 451 received and 10 + 5
  // + 2 + 30 = 47 sent; 1002's 5000 is larger, so 1002 comes first.
  EXPECT_EQ(Usage(TXMLCommand::XmlGetProcessUsage, {"type"}, {0}, "row"),
            (std::vector<TRow>{{"1002", 5000, 1000}, {"1001", 451, 47}}));
  TCommandReader& reader = Send(TXMLCommand::XmlGetProcessUsage, {"type"}, {0});
  reader.EnterNode("usage");
  reader.EnterNodeByIndex(0);
  // flags, filedesc and filename come from 1002's PROCESS row.
  EXPECT_EQ(reader.ReadInteger("flags"), 1);
  EXPECT_EQ(reader.ReadString("filedesc"), "App B");
  EXPECT_EQ(reader.ReadString("filename"), "/bin/b");
}

// Type 3 sums 1001 up to 10 March: 999999 + 100 + 50 + 1 = 1000150 received and 0 + 10 + 5 + 2 =
// 17 sent, which puts it ahead of 1002.
TEST_F(UsageHandlersTest, ProcessUsageByTypeAndExplicitRange) {
  // Everything up to today (10 March): the 14 March row is not in yet.
  EXPECT_EQ(Usage(TXMLCommand::XmlGetProcessUsage, {"type"}, {3}, "row"),
            (std::vector<TRow>{{"1001", 1000150, 17}, {"1002", 5000, 1000}}));
  // Type 1 is 15 January to 14 February, which holds only 1001's 999999 row.
  EXPECT_EQ(Usage(TXMLCommand::XmlGetProcessUsage, {"type"}, {1}, "row"),
            (std::vector<TRow>{{"1001", 999999, 0}}));
  // Type 4 with 1 March as both ends gives that day's two rows.
  EXPECT_EQ(Usage(TXMLCommand::XmlGetProcessUsage, {"type", "df", "dt"},
                  {4, TXMLDate{EncodeDate(2026, 3, 1)}, TXMLDate{EncodeDate(2026, 3, 1)}}, "row"),
            (std::vector<TRow>{{"1002", 5000, 1000}, {"1001", 1, 2}}));
  // A missing dt matches nothing.
  EXPECT_TRUE(Usage(TXMLCommand::XmlGetProcessUsage, {"type", "df"}, {4, TXMLDate{EncodeDate(2026, 1, 1)}}, "row")
                  .empty());
  // Type 9 lies outside 0 to 4, and the message says so.
  EXPECT_EQ(Failure(TXMLCommand::XmlGetProcessUsage, {"type"}, {9}), "Invalid type 9: must be 0 to 4");
}

TEST_F(UsageHandlersTest, UsageByDateNewestFirstForAllOrOneProgram) {
  // Row 0 means all programs. 1 March sums both programs' rows, 5000 + 1 = 5001 and 1000 + 2 =
  // 1002, and the newest date comes first.
  EXPECT_EQ(Usage(TXMLCommand::XmlGetUsageByDate, {"row", "type"}, {std::uint64_t(0), 0}, "date"),
            (std::vector<TRow>{{"2026-03-14", 300, 30}, {"2026-03-01", 5001, 1002}, {"2026-02-15", 150, 15}}));
  EXPECT_EQ(Usage(TXMLCommand::XmlGetUsageByDate, {"row", "type"}, {std::uint64_t(1002), 0}, "date"),
            (std::vector<TRow>{{"2026-03-01", 5000, 1000}}));
}

TEST_F(UsageHandlersTest, UsageByHourOnlyHoursWithData) {
  // Hours with no row are left out instead of being listed as zeros.
  EXPECT_EQ(Usage(TXMLCommand::XmlGetUsageByHour, {"date", "row"},
                  {TXMLDate{EncodeDate(2026, 2, 15)}, std::uint64_t(0)}, "hour"),
            (std::vector<TRow>{{"0", 100, 10}, {"23", 50, 5}}));
  EXPECT_EQ(Usage(TXMLCommand::XmlGetUsageByHour, {"date", "row"},
                  {TXMLDate{EncodeDate(2026, 3, 1)}, std::uint64_t(1001)}, "hour"),
            (std::vector<TRow>{{"7", 1, 2}}));
  // With no date and no row, the reply holds no usage.
  EXPECT_TRUE(Usage(TXMLCommand::XmlGetUsageByHour, {}, {}, "hour").empty());
}

TEST_F(UsageHandlersTest, ResetUsageKeepsProgramsAndSettings) {
  // The PROCESS rows are compared in full before and after, so the reset must leave every column
  // as it was.
  const auto programs = Rows("SELECT * FROM PROCESS ORDER BY ID");
  Send(TXMLCommand::XmlResetUsage);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM USAGE")[0], "0");
  EXPECT_EQ(Rows("SELECT * FROM PROCESS ORDER BY ID"), programs);
  EXPECT_TRUE(Usage(TXMLCommand::XmlGetProcessUsage, {"type"}, {3}, "row").empty());
}

// ---- Large flows

TEST_F(CommandHandlersTest, LargeFlowByHostProcessAndConnection) {
  TConnectionItem& connection = AddConnection(100, 0x77);
  Traffic(Item(100), 10, 1);
  Traffic(Item(200), 5, 0);
  Traffic(connection, 3, 4);
  auto flows = [this](const std::vector<std::string>& names, const std::vector<TCommandValue>& values) {
    TCommandReader& reader = Send(TXMLCommand::XmlGetLargeFlow, names, values);
    Common::TFlowInfo recv = Common::TFlowInfo::CreateLarge(), send = Common::TFlowInfo::CreateLarge();
    recv.SetAsString(reader.ReadString("recv-flow"));
    send.SetAsString(reader.ReadString("send-flow"));
    return std::pair{recv.GetSum(), send.GetSum()};
  };
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // The host figures are the processes' sums, 10 + 5 received and 1 + 0 sent; the connection's 3
  // and 4 show only under its own hash.
  EXPECT_EQ(flows({"type"}, {std::string("h")}), P(15, 1));
  EXPECT_EQ(flows({"type", "pid"}, {std::string("p"), std::uint32_t(200)}), P(5, 0));
  // An unknown pid or hash gives empty histories, not a failure.
  EXPECT_EQ(flows({"type", "pid"}, {std::string("p"), std::uint32_t(999)}), P(0, 0));
  EXPECT_EQ(flows({"type", "hash"}, {std::string("c"), std::uint64_t(0x77)}), P(3, 4));
  EXPECT_EQ(flows({"type", "hash"}, {std::string("c"), std::uint64_t(0x78)}), P(0, 0));
  // The type must be exactly one of the lower-case letters; upper case, an empty text and two
  // letters are refused.
  for (const char* bad : {"H", "", "hp"})
    EXPECT_EQ(Failure(TXMLCommand::XmlGetLargeFlow, {"type"}, {std::string(bad)}),
              "Invalid type \"" + std::string(bad) + "\": must be h, p or c");
}

// ---- End process

TEST_F(CommandHandlersTest, EndProcessTerminatesOnlyATableProcess) {
  AddProcess(500, kCurl); // running, but not yet in the table
  // Only processes in the table can be ended; 500 runs but has not been scanned in.
  EXPECT_EQ(Failure(TXMLCommand::XmlEndProcess, {"pid"}, {std::uint32_t(500)}), "No process with id 500");
  Send(TXMLCommand::XmlEndProcess, {"pid"}, {std::uint32_t(200)});
  // The fake refuses to end 100 with EPERM.
  FProcesses.SetTerminateError(100, EPERM);
  // The system's refusal is the reply's failure.
  EXPECT_EQ(Failure(TXMLCommand::XmlEndProcess, {"pid"}, {std::uint32_t(100)}).rfind("Cannot terminate process 100", 0),
            0u);
  // Only 200 was ended, and 100 still runs after the refusal.
  EXPECT_EQ(FProcesses.Terminated(), std::vector<TProcessId>{200});
  EXPECT_TRUE(FProcesses.IsRunning(100));
}

TEST_F(CommandHandlersTest, EndProcessRefusesIdsItMustNotEnd) {
  // In the table, so that only the refusal keeps them alive.
  AddProcess(1, "/sbin/init");
  // The service's own pid is entered as a process too.
  AddProcess(static_cast<TProcessId>(getpid()), "/usr/bin/qlcore");
  FTable->GetRunningProcesses();
  const std::string range = ": must be 1 to 2147483647";
  // 2^32 | 100 is 4294967396. It is refused instead of being cut to 32 bits, which would name
  // process 100; INT_MAX + 1 is the first value above the range.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "Invalid pid 0" + range},
      {-1, "Invalid pid -1" + range},
      {std::int64_t(1) << 32 | 100, "Invalid pid 4294967396" + range}, // not process 100
      {std::int64_t(INT_MAX) + 1, "Invalid pid 2147483648" + range},
      {1, "Process 1 is the system's init process and cannot be ended"},
      {getpid(), "Process " + std::to_string(getpid()) + " is this service and cannot be ended"},
      {777, "No process with id 777"},
  };
  for (const auto& [pid, message] : cases)
    EXPECT_EQ(Failure(TXMLCommand::XmlEndProcess, {"pid"}, {pid}), message) << pid;
  // None of the refused ids reached the fake's terminate.
  EXPECT_TRUE(FProcesses.Terminated().empty());
}

// ---- Auto-block

TEST_F(CommandHandlersTest, AddAutoBlockBlocksRunningAndStoredPrograms) {
  // A program known only from the database, not running.
  Exec("INSERT INTO PROCESS (FILE_NAME) VALUES ('/usr/lib/firefox/updater')");
  Send(TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string("/usr/lib/firefox/*")});
  // The pattern reaches stored rows as well as running ones: firefox and updater get control type
  // 3, and curl stays 0.
  EXPECT_EQ(Rows("SELECT FILE_NAME, CTRL_TYPE FROM PROCESS ORDER BY FILE_NAME"),
            (std::vector<std::string>{"/usr/bin/curl|0", "/usr/lib/firefox/firefox|3", "/usr/lib/firefox/updater|3"}));
  {
    std::lock_guard guard(*FTable);
    EXPECT_EQ(Item(200).ShapingParams().CtrlType(), Common::ctBlocked);
    EXPECT_EQ(Item(300).ShapingParams().CtrlType(), Common::ctBlocked);
    EXPECT_EQ(Item(100).ShapingParams().CtrlType(), Common::ctRegular);
  }
  // Adding the same pattern again fails with the database's constraint message; memory keeps one
  // pattern, matching the one stored row.
  const std::string message = Failure(TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string("/usr/lib/firefox/*")});
  EXPECT_EQ(message.rfind("Abort due to constraint violation", 0), 0u) << message;
  std::lock_guard guard(*FTable);
  EXPECT_EQ(FTable->AutoBlock().Count(), 1);
  EXPECT_EQ(Rows("SELECT FILE_NAME FROM AUTOBLOCK"), std::vector<std::string>{"/usr/lib/firefox/*"});
}

TEST_F(CommandHandlersTest, GetAutoBlockReportsWhetherPatternsExist) {
  const std::filesystem::path file = FDir.Path() / "tool";
  std::ofstream(file) << "x";
  const std::vector<std::pair<std::string, bool>> patterns = {
      {file.string(), true},
      {(FDir.Path() / "missing").string(), false},
      {FDir.Path().string() + "/*", true},
      {(FDir.Path() / "nofolder").string() + "/*", false},
      {file.string() + "*", false}, // a file is not a folder
  };
  for (const auto& [pattern, exists] : patterns) Send(TXMLCommand::XmlAddAutoBlock, {"filename"}, {pattern});
  TCommandReader& reader = Send(TXMLCommand::XmlGetAutoBlock);
  reader.EnterNode("autoblock");
  ASSERT_EQ(reader.ChildCount(), int(patterns.size()));
  // The patterns come back in the order they were added.
  for (int i = 0; i < reader.ChildCount(); ++i) {
    reader.PushNode();
    reader.EnterNodeByIndex(i);
    EXPECT_EQ(reader.ReadString("filename"), patterns[i].first);
    EXPECT_EQ(reader.ReadBool("status"), patterns[i].second) << patterns[i].first;
    reader.PopNode();
  }
}

TEST_F(CommandHandlersTest, DelAutoBlockReleasesToRegularAndKeepsLimits) {
  // The limit set first is kept through block and release. The row goes to type 3 with 77 kept,
  // then to type 0 with 77 still there, not back to type 1.
  Send(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(200), 1, 77});
  Send(TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string(kFirefox)});
  EXPECT_EQ(ProcessRow(kFirefox), "3|77|0|0|0|0|0|0");
  Send(TXMLCommand::XmlDelAutoBlock, {"filename"}, {std::string(kFirefox)});
  EXPECT_EQ(ProcessRow(kFirefox), "0|77|0|0|0|0|0|0");
  EXPECT_TRUE(Rows("SELECT * FROM AUTOBLOCK").empty());
  std::lock_guard guard(*FTable);
  EXPECT_EQ(FTable->AutoBlock().Count(), 0);
  // The other instance is released in memory too and keeps the limit.
  EXPECT_EQ(Item(300).ShapingParams().CtrlType(), Common::ctRegular);
  EXPECT_EQ(Item(300).ShapingParams().RecvLimit(), 77);
}

TEST_F(CommandHandlersTest, DelAutoBlockLeavesWhatOtherRulesAndLaterSettingsSay) {
  // Matching ignores case, so "/usr/lib/firefox/FIREFOX" still blocks firefox after the "*"
  // pattern is deleted. Updater and tmate, held only by deleted patterns, are released; curl keeps
  // the limit it was given by hand after its block.
  Exec("INSERT INTO PROCESS (FILE_NAME) VALUES ('/usr/lib/firefox/updater'), ('/usr/bin/tmate')");
  for (const char* pattern : {"/usr/lib/firefox/*", "/usr/lib/firefox/FIREFOX", "/usr/bin/*"})
    Send(TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string(pattern)});
  // curl, blocked by "/usr/bin/*", is limited by hand afterwards.
  Send(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(100), 1, 9});
  Send(TXMLCommand::XmlDelAutoBlock, {"filename"}, {std::string("/usr/lib/firefox/*")});
  Send(TXMLCommand::XmlDelAutoBlock, {"filename"}, {std::string("/usr/bin/*")});
  EXPECT_EQ(Rows("SELECT FILE_NAME, CTRL_TYPE FROM PROCESS ORDER BY FILE_NAME"),
            (std::vector<std::string>{"/usr/bin/curl|1", "/usr/bin/tmate|0", "/usr/lib/firefox/firefox|3",
                                      "/usr/lib/firefox/updater|0"}));
  std::lock_guard guard(*FTable);
  EXPECT_EQ(Item(200).ShapingParams().CtrlType(), Common::ctBlocked);
  EXPECT_EQ(Item(300).ShapingParams().CtrlType(), Common::ctBlocked);
  EXPECT_EQ(Item(100).ShapingParams().CtrlType(), Common::ctLimited);
  EXPECT_EQ(Item(100).ShapingParams().RecvLimit(), 9);
}

TEST_F(CommandHandlersTest, PatternOfAnyBytesIsStoredAsGivenShownEscapedAndRemovedByThatText) {
  struct TCase {
    std::string Bytes;
    std::string Shown;
  };
  const TCase cases[] = {
      {"/opt/g\xFFmes/*", "/opt/g\\xFFmes/*"},
      // A truncated sequence; a backslash of an escaped text is doubled.
      {"/opt/\xC3(\\x", "/opt/\\xC3(\\\\x"},
      // UTF-8 is shown as it is, backslash and all.
      {"/opt/back\\slash", "/opt/back\\slash"},
  };
  for (const TCase& c : cases) {
    // The console's writer would make the stray bytes U+FFFD: the bytes go in by hand.
    ASSERT_TRUE(PostRaw(TXMLCommand::XmlAddAutoBlock, "filename", "PATTERN-PLACEHOLDER", c.Bytes)) << c.Shown;
  }
  // The database keeps the bytes as they were sent; the query sorts them, so they are compared
  // sorted.
  std::vector<std::string> stored;
  for (const TCase& c : cases) stored.push_back(c.Bytes);
  std::ranges::sort(stored);
  EXPECT_EQ(Rows("SELECT FILE_NAME FROM AUTOBLOCK ORDER BY FILE_NAME"), stored);
  // The list shows invalid bytes as \x escapes and comes back in the order of adding.
  TCommandReader& reader = Send(TXMLCommand::XmlGetAutoBlock);
  reader.EnterNode("autoblock");
  ASSERT_EQ(reader.ChildCount(), int(std::size(cases)));
  for (int i = 0; i < reader.ChildCount(); ++i) {
    reader.PushNode();
    reader.EnterNodeByIndex(i);
    EXPECT_EQ(reader.ReadString("filename"), cases[i].Shown);
    reader.PopNode();
  }
  // Deleting by the shown text reaches the stored bytes, so both the rows and the in-memory list
  // end up empty.
  for (const TCase& c : cases) Send(TXMLCommand::XmlDelAutoBlock, {"filename"}, {c.Shown});
  EXPECT_TRUE(Rows("SELECT FILE_NAME FROM AUTOBLOCK").empty());
  std::lock_guard guard(*FTable);
  EXPECT_EQ(FTable->AutoBlock().Count(), 0);
}

TEST_F(CommandHandlersTest, DelAutoBlockOfANeverAddedPatternChangesNoProgram) {
  // Blocked and limited by hand, not by a rule.
  Exec("INSERT INTO PROCESS (FILE_NAME, CTRL_TYPE) VALUES ('/opt/tools/editor', 3)");
  Send(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(100), 1, 5});
  // A pattern differing in case, SQL wildcards and a bare "*" were never added; deleting them must
  // release neither program.
  for (const char* pattern : {"/OPT/tools/*", "%", "_%", "*"})
    Send(TXMLCommand::XmlDelAutoBlock, {"filename"}, {std::string(pattern)});
  EXPECT_EQ(ProcessRow(kEditor), "3|0|0|0|0|0|0|0");
  EXPECT_EQ(ProcessRow(kCurl), "1|5|0|0|0|0|0|0");
  std::lock_guard guard(*FTable);
  EXPECT_EQ(Item(100).ShapingParams().CtrlType(), Common::ctLimited);
}

// ---- Several consoles at once

TEST_F(CommandHandlersTest, ConsolesWorkConcurrentlyWithTheEngineThreads) {
  AddConnection(100, 0x10);
  std::atomic<bool> stop{false};
  // The engine thread runs ticks, scans and zombie removal in a loop until the consoles are done,
  // so the handlers always race with it.
  std::thread engine([&] {
    while (!stop) {
      FTable->ShapingTick(TProcessDictionary::SamplePeriodMs);
      FTable->GetRunningProcesses();
      FTable->DeleteZombies();
    }
  });
  std::atomic<int> failures{0};
  // Each console has its own client and sends 15 rounds of eight commands; the first exception
  // ends that console and is counted.
  auto console = [&](int id) {
    Common::TGUIHttpClient client("127.0.0.1", "any", FServer->Port());
    try {
      for (int i = 0; i < 15; ++i) {
        client.SendCommand(TXMLCommand::XmlGetProcessTable, {"online"}, {i % 2 == 0});
        client.SendCommand(TXMLCommand::XmlSetProcessPriority, {"pid", "priority"}, {std::uint32_t(200), i % 3});
        client.SendCommand(TXMLCommand::XmlGetConnections, {"pid"}, {std::uint32_t(100)});
        // Consoles with an even id ask for filtering and odd ones do not, so the setting keeps
        // switching.
        client.SendCommand(TXMLCommand::XmlSetSettings, {"filtered", "mstarts"}, {id % 2 == 0, 1 + i});
        client.SendCommand(TXMLCommand::XmlGetUsageByDate, {"row", "type"}, {std::uint64_t(0), 0});
        client.SendCommand(TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-limit"}, {1, 10 * id});
        client.SendCommand(TXMLCommand::XmlGetAutoBlock);
        client.SendCommand(TXMLCommand::XmlGetLargeFlow, {"type"}, {std::string("h")});
      }
    } catch (const std::exception& e) {
      ++failures;
      ADD_FAILURE() << "console " << id << ": " << e.what();
    }
  };
  std::vector<std::thread> consoles;
  for (int id = 0; id < 3; ++id) consoles.emplace_back(console, id);
  for (auto& t : consoles) t.join();
  // The engine is stopped only after every console has joined.
  stop = true;
  engine.join();
  EXPECT_EQ(failures, 0);
  // Both firefox instances ended on the same priority, whichever console was last.
  std::lock_guard guard(*FTable);
  // The priority setter reaches both instances together, so the last console's value holds for
  // both.
  EXPECT_EQ(Item(200).Priority(), Item(300).Priority());
}

} // namespace

// ---- Refused values: a failed reply, nothing changed, the field and value named

TEST_F(CommandHandlersTest, RefusedValuesChangeNothing) {
  // A known password and month start, set before the refused commands.
  Send(TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"}, {true, 15, std::string("before")});
  // The rows of the four tables the setters write.
  const auto stateBefore = [this] {
    std::vector<std::string> rows;
    for (const char* sql : {"SELECT * FROM PROCESS ORDER BY ID", "SELECT * FROM DEVICE", "SELECT * FROM CONFIG ORDER BY 1",
                            "SELECT * FROM AUTOBLOCK"})
      for (auto& row : Rows(sql)) rows.push_back(std::move(row));
    return rows;
  };
  // The in-memory state: the device's control type, recv limit and delay, the pattern count, each
  // item's settings, the month start and the stored password text. The table's lock is taken
  // before the settings' lock.
  const auto memory = [this] {
    std::lock_guard guard(*FTable);
    const TShapingParams& d = FTable->ShapingParams();
    std::string text = std::to_string(d.CtrlType()) + "," + std::to_string(d.RecvLimit()) + "," +
                       std::to_string(d.RecvDelay()) + ";" + std::to_string(FTable->AutoBlock().Count());
    for (const TProcessItem* item : FTable->Values()) {
      const TProcessSettings s = item->Settings();
      text += ";" + std::to_string(s.CtrlType) + "," + std::to_string(s.RecvLimit) + "," + std::to_string(s.SendLimit) +
              "," + std::to_string(s.RecvDelay) + "," + std::to_string(s.SendDelay) + "," + std::to_string(s.Priority);
    }
    TSettingsLock lock(*FSettings);
    return text + ";" + std::to_string(FSettings->MonthStarts()) + "," + FSettings->Password();
  };
  const auto before = stateBefore();
  const auto memoryBefore = memory();
  using N = std::vector<std::string>;
  using V = std::vector<TCommandValue>;
  const std::uint32_t pid = 100;
  struct TCase {
    TXMLCommand Command;
    N Names;
    V Values;
    std::string Message;
  };
  // One byte over the 4096 named in the message; the message quotes the first 64 bytes followed by
  // "...".
  const std::string longPattern(MaxAutoBlockPatternBytes + 1, 'a');
  // Each message names the field and the refused value. 1 << 32 | pid would be process 100 if cut
  // to 32 bits, and it is still refused.
  const TCase cases[] = {
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {pid, 1, -1},
       "Invalid recv-limit -1: must not be negative"},
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "send-limit"}, {pid, 1, INT_MIN},
       "Invalid send-limit -2147483648: must not be negative"},
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-delay"}, {pid, 2, -5},
       "Invalid recv-delay -5: must be 0 to 60000 ms"},
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "send-delay"}, {pid, 2, 60001},
       "Invalid send-delay 60001: must be 0 to 60000 ms"},
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type"}, {pid, 256}, "Invalid control type 256"},
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type"}, {std::int64_t(1) << 32 | pid, 1},
       "Invalid pid 4294967396: must be 1 to 2147483647"},
      {TXMLCommand::XmlSetProcessPriority, {"pid", "priority"}, {pid, 3}, "Invalid priority 3"},
      {TXMLCommand::XmlSetProcessPinned, {"pid", "pinned"}, {std::int64_t(-7), true},
       "Invalid pid -7: must be 1 to 2147483647"},
      {TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-limit"}, {1, -10}, "Invalid recv-limit -10: must not be negative"},
      {TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-delay"}, {2, 70000},
       "Invalid recv-delay 70000: must be 0 to 60000 ms"},
      {TXMLCommand::XmlSetSettings, {"filtered", "mstarts"}, {false, 0}, "Invalid mstarts 0: must be a day of the month, 1 to 31"},
      {TXMLCommand::XmlSetSettings, {"filtered", "mstarts"}, {false, 32}, "Invalid mstarts 32: must be a day of the month, 1 to 31"},
      {TXMLCommand::XmlSetSettings, {"filtered", "mstarts"}, {false, 257}, "Invalid mstarts 257: must be a day of the month, 1 to 31"},
      {TXMLCommand::XmlSetSettings, {"mstarts", "password"}, {1, std::string(MaxPasswordBytes + 1, 'p')},
       "Invalid password: longer than 1024 bytes"},
      {TXMLCommand::XmlSetSettings, {"mstarts", "password"}, {1, std::string("a\tb")},
       "Invalid password: control characters are not allowed"},
      {TXMLCommand::XmlGetProcessUsage, {"type"}, {5}, "Invalid type 5: must be 0 to 4"},
      {TXMLCommand::XmlGetUsageByDate, {"type"}, {-1}, "Invalid type -1: must be 0 to 4"},
      {TXMLCommand::XmlGetLargeFlow, {"type"}, {std::string("x")}, "Invalid type \"x\": must be h, p or c"},
      {TXMLCommand::XmlGetLargeFlow, {"type", "pid"}, {std::string("p"), std::int64_t(1) << 32},
       "Invalid pid 4294967296: must be 1 to 2147483647"},
      {TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string()},
       "Invalid filename \"\": an auto-block pattern must not be empty"},
      {TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string("/usr/bin/\tx")},
       "Invalid filename: control characters are not allowed in an auto-block pattern"},
      {TXMLCommand::XmlAddAutoBlock, {"filename"}, {longPattern},
       "Invalid filename \"" + longPattern.substr(0, 64) + "...\": longer than 4096 bytes"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Failure(c.Command, c.Names, c.Values), c.Message) << Common::XMLCommandName(c.Command);
  // Neither the four tables nor memory changed, and the old password still works.
  EXPECT_EQ(stateBefore(), before);
  EXPECT_EQ(memory(), memoryBefore);
  EXPECT_TRUE(FSettings->CheckPassword("before"));
}

TEST_F(CommandHandlersTest, PasswordsAreAlwaysHashed) {
  // A text shaped like a stored hash is a password like any other.
  const std::string hashShaped = Cross::TPasswordHash::Hash("preimage", 1000);
  Send(TXMLCommand::XmlSetSettings, {"mstarts", "password"}, {1, hashShaped});
  EXPECT_TRUE(FSettings->CheckPassword(hashShaped));
  // The text hashed to make hashShaped is not accepted as the password.
  EXPECT_FALSE(FSettings->CheckPassword("preimage"));
  {
    TSettingsLock lock(*FSettings);
    EXPECT_NE(FSettings->Password(), hashShaped);
  }
  // Blanks only: the empty password. Other blanks are kept.
  Send(TXMLCommand::XmlSetSettings, {"mstarts", "password"}, {1, std::string("   ")});
  // Three blanks count as no password.
  EXPECT_TRUE(FSettings->CheckPassword(""));
  Send(TXMLCommand::XmlSetSettings, {"mstarts", "password"}, {1, std::string(" pw ")});
  EXPECT_TRUE(FSettings->CheckPassword(" pw "));
  // Exactly MaxPasswordBytes is accepted; one byte more is refused in RefusedValuesChangeNothing.
  Send(TXMLCommand::XmlSetSettings, {"mstarts", "password"}, {1, std::string(MaxPasswordBytes, 'x')});
  EXPECT_TRUE(FSettings->CheckPassword(std::string(MaxPasswordBytes, 'x')));
}

// ---- Auto-block: the database and memory agree on what a pattern matches

TEST_F(CommandHandlersTest, AutoBlockWildcardsMeanTheSameInTheDatabaseAndInMemory) {
  // Stored programs whose names a SQL wildcard would wrongly match.
  Exec("INSERT INTO PROCESS (FILE_NAME) VALUES ('/opt/a_b'), ('/opt/axb'), ('/opt/50%off'), ('/opt/50xoff'), "
       "('/opt/st*r/x'), ('/opt/stXr/x'), ('/opt/star/deep/x'), ('/OPT/CASE')");
  for (const char* pattern : {"/opt/a_b", "/opt/50%off", "/opt/st*r/*", "/opt/case"})
    Send(TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string(pattern)});
  EXPECT_EQ(Rows("SELECT FILE_NAME FROM PROCESS WHERE CTRL_TYPE = 3 ORDER BY FILE_NAME"),
            (std::vector<std::string>{"/OPT/CASE", "/opt/50%off", "/opt/a_b", "/opt/st*r/x"}));
  // Memory: the same rules give the same answers.
  std::lock_guard guard(*FTable);
  // Each stored name must be matched in memory exactly when its row was blocked.
  for (const auto& name : Rows("SELECT FILE_NAME FROM PROCESS")) {
    const bool blocked = ProcessRow(name).starts_with("3|");
    bool matched = FTable->AutoBlock().FindMatch(name) != nullptr;
    EXPECT_EQ(matched, blocked) << name;
  }
}

TEST_F(CommandHandlersTest, ConcurrentAddAndDeleteOfOnePatternKeepDatabaseAndMemoryEqual) {
  const std::string pattern = "/usr/lib/firefox/*";
  std::vector<std::thread> threads;
  // Eight clients add and delete the same pattern twelve times each; (i + t) % 2 makes half of
  // them start by adding, so adds and deletes interleave.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t, &pattern] {
      Common::TGUIHttpClient client("127.0.0.1", "any", FServer->Port());
      for (int i = 0; i < 12; ++i) {
        try {
          client.SendCommand((i + t) % 2 == 0 ? TXMLCommand::XmlAddAutoBlock : TXMLCommand::XmlDelAutoBlock,
                             {"filename"}, {pattern});
        } catch (const Common::Exception&) {
          // A second add fails on the constraint; that is part of the race.
        }
      }
    });
  for (auto& t : threads) t.join();
  const auto stored = Rows("SELECT FILE_NAME FROM AUTOBLOCK");
  std::lock_guard guard(*FTable);
  // Whatever order the race ended in, memory holds the same patterns as the table, in the same
  // order.
  ASSERT_EQ(FTable->AutoBlock().Count(), int(stored.size()));
  for (int i = 0; i < FTable->AutoBlock().Count(); ++i) EXPECT_EQ(FTable->AutoBlock().Items(i)->FileName(), stored[i]);
  // The firefox row and both of its running items must agree with whether the pattern survived: 3
  // if it did, 0 if not.
  const std::string expected = stored.empty() ? "0" : "3";
  EXPECT_EQ(ProcessRow(kFirefox).substr(0, 1), expected);
  EXPECT_EQ(std::to_string(Item(200).ShapingParams().CtrlType()), expected);
  EXPECT_EQ(std::to_string(Item(300).ShapingParams().CtrlType()), expected);
}

// ---- A save that fails changes nothing in memory

class FailedSaveTest : public CommandHandlersTest {
protected:
  // Settings of the service before the saves start failing.
  void Prepare() { Send(TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"}, {true, 3, std::string("old")}); }

  // Every setter fails with a message holding failure.
  void SettersFail(const std::string& failure) {
    using N = std::vector<std::string>;
    using V = std::vector<TCommandValue>;
    // One request per setter, each with values that would change something ExpectNothingChanged
    // checks.
    const std::pair<TXMLCommand, std::pair<N, V>> commands[] = {
        {TXMLCommand::XmlSetSettings, {{"filtered", "mstarts", "password"}, {false, 20, std::string("new")}}},
        {TXMLCommand::XmlSetDeviceLimit, {{"ctrl-type", "recv-limit"}, {1, 100}}},
        {TXMLCommand::XmlSetProcessLimit, {{"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(200), 1, 50}}},
        {TXMLCommand::XmlSetProcessPriority, {{"pid", "priority"}, {std::uint32_t(200), 1}}},
        {TXMLCommand::XmlSetProcessPinned, {{"pid", "pinned"}, {std::uint32_t(200), true}}},
        {TXMLCommand::XmlSetProcessSkipped, {{"pid", "skipped"}, {std::uint32_t(200), true}}},
        {TXMLCommand::XmlAddAutoBlock, {{"filename"}, {std::string(kCurl)}}},
    };
    // Each failure must carry the given text in its message; a command that succeeds fails the
    // test.
    for (const auto& [command, request] : commands)
      EXPECT_NE(Failure(command, request.first, request.second).find(failure), std::string::npos)
          << Common::XMLCommandName(command);
  }

  // Memory as the database has it: what the next start would load.
  void ExpectNothingChanged() {
    // Prepare keeps filtering at its default, so any call of the filter callback would have come
    // from a failed save.
    EXPECT_TRUE(FSettings->CheckPassword("old"));
    // A fresh settings object reads what was stored, so memory and the database are both checked
    // against the old values.
    TSettings stored(*FDatabase);
    stored.LoadCommonParams();
    EXPECT_TRUE(stored.CheckPassword("old"));
    {
      TSettingsLock lock(*FSettings);
      EXPECT_EQ(FSettings->MonthStarts(), 3);
      EXPECT_TRUE(FSettings->FilterUsed());
      TSettingsLock storedLock(stored);
      EXPECT_EQ(stored.MonthStarts(), 3);
    }
    EXPECT_EQ(FFilterChanges, 0);
    std::lock_guard guard(*FTable);
    EXPECT_EQ(FTable->ShapingParams().CtrlType(), Common::ctRegular);
    EXPECT_EQ(FTable->AutoBlock().Count(), 0);
    // Each item must still hold the default settings.
    for (TProcessId id : {100u, 200u, 300u}) EXPECT_EQ(Item(id).Settings(), TProcessSettings{}) << id;
    EXPECT_EQ(ProcessRow(kFirefox), "0|0|0|0|0|0|0|0");
    EXPECT_TRUE(Rows("SELECT * FROM AUTOBLOCK").empty());
    // No device row was written.
    EXPECT_TRUE(Rows("SELECT * FROM DEVICE").empty());
  }
};

TEST_F(FailedSaveTest, OnAReadOnlyDatabase) {
  Prepare();
  {
    // The database refuses every write from here on.
    TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL("PRAGMA query_only = ON");
  }
  SettersFail("readonly");
  {
    TSQLiteLock lock(*FDatabase);
    // Writes are allowed again before the checks.
    FDatabase->ExecSQL("PRAGMA query_only = OFF");
  }
  ExpectNothingChanged();
}

// The data folder on a small file system of its own, filled up.
class FullDiskTest : public FailedSaveTest {
protected:
  // The mount comes before the base SetUp, so the database is created on the 2 MiB tmpfs laid over
  // the temporary folder. Without root, or when the mount fails, the test is skipped.
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    if (mount("tmpfs", FDir.Path().c_str(), "tmpfs", 0, "size=2m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    FMounted = true;
    FailedSaveTest::SetUp();
  }
  // The base TearDown closes the database before the tmpfs is detached with MNT_DETACH, and only a
  // mount made here is undone.
  void TearDown() override {
    FailedSaveTest::TearDown();
    if (FMounted) umount2(FDir.Path().c_str(), MNT_DETACH);
  }
  // Takes every free byte, after emptying the log, so the next write must grow a file.
  void FillDisk() {
    {
      TSQLiteLock lock(*FDatabase);
      // TRUNCATE checkpoints the write-ahead log and cuts its file to nothing, so the next write
      // needs new space.
      FDatabase->ExecSQL("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::ofstream filler(FDir.Path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writes 4 KiB blocks until a write or a flush fails, which leaves the tmpfs full.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  void FreeDisk() { std::filesystem::remove(FDir.Path() / "filler"); }

  bool FMounted = false;
};

TEST_F(FullDiskTest, SettersFailAndKeepTheOldValues) {
  Prepare();
  FillDisk();
  // SQLite reports a full disk as "database or disk is full".
  SettersFail("database or disk is full");
  FreeDisk();
  ExpectNothingChanged();
  // With room again the same commands work.
  Send(TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-limit"}, {1, 100});
  // With room again, the device row is written.
  EXPECT_EQ(Rows("SELECT CTRL_TYPE, RECV_LIMIT FROM DEVICE"), std::vector<std::string>{"1|100"});
}

// ---- A handler failing inside an open item

TEST_F(CommandHandlersTest, FailureInsideAnItemIsAFailedReplyWithItsMessage) {
  // An IPv4-only country database cannot look up an IPv6 address: the lookup throws while
  // the connection's item is open.
  const std::filesystem::path geo = FDir.Path() / "geo";
  std::filesystem::create_directories(geo);
  // The IPv4-only test database, copied into a folder of its own for the locator to search.
  std::filesystem::copy_file(QUILLON_MMDB_TESTDATA "/MaxMind-DB-test-ipv4-24.mmdb", geo / "country.mmdb");
  TGeoLocator locator(geo.string());
  // Core::GeoLocator is set only for these two requests and cleared before the checks, while the
  // locator is still alive.
  Core::GeoLocator = &locator;
  // The IPv6 remote address makes the country lookup throw while the connection's item is being
  // written.
  AddConnection(100, 0x42, "2a00:1450:4001::1");
  const std::string message = Failure(TXMLCommand::XmlGetConnections, {"pid"}, {std::uint32_t(100)});
  const std::string body =
      RawReply(TXMLCommand::XmlGetConnections, [](TCommandWriter& writer) { writer.WriteCardinal("pid", 100); });
  Core::GeoLocator = nullptr;
  // The lookup exception's message becomes the reply's message.
  EXPECT_EQ(message, "Cannot lookup IPv6 in IPv4 database");
  // What was written before the failure stays, closed, with the status after it.
  EXPECT_NE(body.find("<connection><item><hash>66</hash><remote>"), std::string::npos) << body;
  // Hash 0x42 shows as 66. The open item and list are closed ahead of the command name and a
  // status of 0 with the message.
  EXPECT_NE(body.find("</item></connection><command>XmlGetConnections</command><status><value>0</value>"
                      "<message>Cannot lookup IPv6 in IPv4 database</message>"),
            std::string::npos)
      << body;
  // The service goes on answering.
  EXPECT_EQ(ListedPids(false).size(), 3u);
}

// ---- Long database work beside shaping and commands

TEST_F(UsageHandlersTest, ShapingAndCommandsGoOnBesideLongUsageReports) {
  // Enough hourly rows that one report over all data takes a while.
  Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) "
       "INSERT OR IGNORE INTO USAGE (DATE, HOUR, PROCESS_ID, RECV_BYTES, SEND_BYTES) "
       "SELECT date('2025-01-01', '-' || (i / 48) || ' days'), (i / 2) % 24, 1001 + i % 2, i, i FROM n");
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto start = Clock::now();
  // In the rows just inserted, row i lies i / 48 days before the first date, at hour (i / 2) % 24,
  // for 1001 when i is even and 1002 when it is odd, so each day holds 48 rows; i = 49 is one day
  // earlier than i = 0, hour 0, program 1002. One report over all of them is first timed alone.
  Send(TXMLCommand::XmlGetProcessUsage, {"type"}, {3});
  const double reportMs = ms(Clock::now() - start);

  std::atomic<bool> stop{false};
  std::vector<std::thread> reports;
  // Two clients send the same report without pause until stop.
  for (int i = 0; i < 2; ++i)
    reports.emplace_back([&] {
      Common::TGUIHttpClient client("127.0.0.1", "any", FServer->Port());
      while (!stop) client.SendCommand(TXMLCommand::XmlGetProcessUsage, {"type"}, {3});
    });
  // The shaping tick as the engine's timer runs it, every millisecond. What counts is the
  // time inside each tick (where a wait for the report's locks would show); the gaps
  // between ticks belong to the scheduler of a loaded machine.
  double tickMs = 0;
  // tickMs is written only by this thread and read after the join.
  std::thread ticker([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto begin = Clock::now();
      FTable->ShapingTick(1);
      tickMs = std::max(tickMs, ms(Clock::now() - begin));
    }
  });
  double commandMs = 0;
  // Commands run for at least 1.5 s or three lone reports, whichever is longer.
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(std::max(1500.0, 3 * reportMs)));
  for (int i = 0; Clock::now() < end; ++i) {
    start = Clock::now();
    // Each round is a device setter, a priority setter and a process table; commandMs keeps the
    // slowest round.
    Send(TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-limit"}, {1, 100 + i});
    Send(TXMLCommand::XmlSetProcessPriority, {"pid", "priority"}, {std::uint32_t(100), i % 3});
    Send(TXMLCommand::XmlGetProcessTable, {"online"}, {false});
    commandMs = std::max(commandMs, ms(Clock::now() - start));
  }
  stop = true;
  for (auto& t : reports) t.join();
  ticker.join();
  // Generous bounds for loaded, sanitized builds; the benchmark measures the real figures.
  // A report alone takes reportMs: neither the tick nor a command may wait for one.
  RecordProperty("report_ms", std::to_string(reportMs));
  RecordProperty("tick_ms", std::to_string(tickMs));
  RecordProperty("command_ms", std::to_string(commandMs));
  // Neither a tick nor a round may take half a lone report, with floors of 100 ms and 300 ms.
  EXPECT_LT(tickMs, std::max(100.0, reportMs / 2)) << "report " << reportMs << " ms";
  EXPECT_LT(commandMs, std::max(300.0, reportMs / 2)) << "report " << reportMs << " ms";
}

TEST_F(UsageHandlersTest, ResetUsageLetsCommandsThroughAndEmptiesTheLog) {
  // 200000 rows in the same pattern as in the test above, so the reset has real work to do.
  Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999) "
       "INSERT OR IGNORE INTO USAGE (DATE, HOUR, PROCESS_ID, RECV_BYTES, SEND_BYTES) "
       "SELECT date('2025-01-01', '-' || (i / 48) || ' days'), (i / 2) % 24, 1001 + i % 2, i, i FROM n");
  std::atomic<bool> done{false};
  // The reset runs on its own client; done turns true once its reply arrives.
  std::thread reset([&] {
    Common::TGUIHttpClient client("127.0.0.1", "any", FServer->Port());
    client.SendCommand(TXMLCommand::XmlResetUsage);
    done = true;
  });
  int commands = 0;
  while (!done) {
    // Pins and unpins process 100 in turn for as long as the reset runs.
    Send(TXMLCommand::XmlSetProcessPinned, {"pid", "pinned"}, {std::uint32_t(100), commands % 2 == 0});
    ++commands;
  }
  reset.join();
  EXPECT_GT(commands, 1) << "commands ran while the reset was under way";
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM USAGE")[0], "0");
  // The log was emptied after the compaction: only what the last commands wrote since
  // remains, not the deleted rows' pages.
  std::error_code ec;
  // On an error, the error_code overload returns -1 as an unsigned size, so a missing log file
  // also fails this check.
  EXPECT_LT(std::filesystem::file_size(FDir.Path() / "Quillon.DB-wal", ec), 64u * 1024);
}
