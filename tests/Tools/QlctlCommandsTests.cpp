// qlctl's commands against a fake service: which protocol commands go out with which
// values, what is kept from the service's current settings, and what is printed.

#include "qlctl/Commands.h"

#include "Common/HttpComm/CommonHttpComm.h"
#include "Tools/ReplyBuilder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

using namespace Qlctl;
using Common::TCommandValue;
using Common::TXMLCommand;
using QlctlTest::TProcessItem;

namespace {

template <class... Ts>
struct TOverloaded : Ts... {
  using Ts::operator()...;
};
// Clang before 17 does not deduce an aggregate's template arguments by itself.
template <class... Ts>
TOverloaded(Ts...) -> TOverloaded<Ts...>;

// "name=kind:value" with the wire kind the value will be written as.
std::string Describe(const std::string& name, const TCommandValue& value) {
  // Signed types print as int, unsigned ones as card, and 64-bit ones as i64 or u64, so an
  // expected line can tell pid=card:42 from recv-limit=int:100.
  return name + "=" +
         std::visit(TOverloaded{
                        [](std::int8_t v) { return "int:" + std::to_string(v); },
                        [](std::int16_t v) { return "int:" + std::to_string(v); },
                        [](std::int32_t v) { return "int:" + std::to_string(v); },
                        [](Common::TXMLDate v) { return "date:" + Common::DateToXMLText(v.Value); },
                        [](bool v) { return std::string("bool:") + (v ? "1" : "0"); },
                        [](std::uint8_t v) { return "card:" + std::to_string(v); },
                        [](std::uint16_t v) { return "card:" + std::to_string(v); },
                        [](std::uint32_t v) { return "card:" + std::to_string(v); },
                        [](std::int64_t v) { return "i64:" + std::to_string(v); },
                        [](std::uint64_t v) { return "u64:" + std::to_string(v); },
                        [](const std::string& v) { return "text:" + v; },
                    },
                    value);
}

// A service with a process table, a device limit and empty usage lists; the setters
// change the table the way the service does, so qlctl's confirmation reads them back.
class TFakeService : public ICommandChannel {
public:
  std::vector<TProcessItem> Processes;
  QlctlTest::TProcessItem Device; // only the five shaping values are used
  std::vector<std::string> Requests;
  // Its empty state means no failure.
  std::string FailWith; // when set, every command but the process table fails with it
  // The settings of XmlSessionSetup, changed by XmlSetSettings.
  bool Filtered = true;
  std::int32_t MonthStarts = 1;
  std::string Password;
  // Rows of XmlGetProcessUsage.
  std::vector<TProgramUsageRecord> ProgramUsage;

  // Records each request as one line and then answers the way the service does, with a reply whose
  // status is true and whose body depends on the command. Setters change the fake's state, so a
  // later read sees the change.
  Common::TCommandReader& Send(TXMLCommand command, const std::vector<std::string>& names,
                               const std::vector<TCommandValue>& values) override {
    std::string line(Common::XMLCommandName(command));
    for (std::size_t i = 0; i < names.size(); ++i) line += " " + Describe(names[i], values[i]);
    Requests.push_back(line);
    // The request is recorded before the failure, so tests still see what was sent; the process
    // table keeps working, so a command can get as far as its own service call.
    if (!FailWith.empty() && command != TXMLCommand::XmlGetProcessTable) throw Common::EHttpException(FailWith);

    Common::TCommandWriter writer(FStream);
    // The one stream is cleared before each reply, so the reader returned earlier shows only the
    // latest reply after the next Send.
    FStream.Clear();
    writer.SetCommand(command);
    writer.SetStatus(true);
    // Looks up a value by name and widens it to int64. An absent name, or a text or date value,
    // gives 0, so a setter request that leaves out a field sets that field to 0.
    const auto number = [&](const char* name) {
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
          return std::visit([](auto v) -> std::int64_t {
            if constexpr (std::is_arithmetic_v<decltype(v)>) return static_cast<std::int64_t>(v);
            else return 0;
          }, values[i]);
      return std::int64_t{0};
    };
    switch (command) {
    case TXMLCommand::XmlGetProcessTable:
      writer.OpenNode("process");
      for (const auto& p : Processes) QlctlTest::WriteProcessItem(writer, p);
      break;
    case TXMLCommand::XmlSetProcessLimit:
    case TXMLCommand::XmlSetProcessPriority:
      for (auto& p : Processes) {
        // Only the process with the named pid changes; an unknown pid changes nothing, and the
        // reply is still a success.
        if (p.Pid != number("pid")) continue;
        // A priority request changes only the priority; a limit request rewrites the control type
        // and all four limit and delay values.
        if (command == TXMLCommand::XmlSetProcessPriority) {
          p.Priority = static_cast<std::int32_t>(number("priority"));
          continue;
        }
        p.CtrlType = static_cast<std::int32_t>(number("ctrl-type"));
        p.RecvLimit = static_cast<std::int32_t>(number("recv-limit"));
        p.SendLimit = static_cast<std::int32_t>(number("send-limit"));
        p.RecvDelay = static_cast<std::int32_t>(number("recv-delay"));
        p.SendDelay = static_cast<std::int32_t>(number("send-delay"));
      }
      break;
    case TXMLCommand::XmlSetDeviceLimit:
      Device.CtrlType = static_cast<std::int32_t>(number("ctrl-type"));
      Device.RecvLimit = static_cast<std::int32_t>(number("recv-limit"));
      Device.SendLimit = static_cast<std::int32_t>(number("send-limit"));
      Device.RecvDelay = static_cast<std::int32_t>(number("recv-delay"));
      Device.SendDelay = static_cast<std::int32_t>(number("send-delay"));
      break;
    case TXMLCommand::XmlSetSettings:
      Filtered = number("filtered") != 0;
      MonthStarts = static_cast<std::int32_t>(number("mstarts"));
      // The stored password changes only when the request carries one.
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == "password") Password = std::get<std::string>(values[i]);
      break;
    // Answers with the version, the node name, the current settings and the device limit, all of
    // which qlctl reads back to confirm a change.
    case TXMLCommand::XmlSessionSetup:
      writer.WriteString("version", "1.0.0");
      writer.WriteString("nodename", "FAKE");
      writer.PushNode();
      writer.OpenNode("settings");
      writer.WriteBool("filtered", Filtered);
      writer.WriteInteger("mstarts", MonthStarts);
      writer.WriteBool("password-set", !Password.empty());
      writer.PopNode();
      writer.OpenNode("limits");
      writer.WriteInteger("ctrl-type", Device.CtrlType);
      writer.WriteInteger("recv-limit", Device.RecvLimit);
      writer.WriteInteger("send-limit", Device.SendLimit);
      writer.WriteInteger("recv-delay", Device.RecvDelay);
      writer.WriteInteger("send-delay", Device.SendDelay);
      break;
    case TXMLCommand::XmlGetConnections: writer.OpenNode("connection"); break;
    case TXMLCommand::XmlGetAutoBlock: writer.OpenNode("autoblock"); break;
    case TXMLCommand::XmlGetProcessUsage:
      writer.OpenNode("usage");
      for (const auto& u : ProgramUsage) {
        writer.PushNode();
        writer.OpenNode("item");
        writer.WriteUInt64("row", u.Row);
        writer.WriteInteger("flags", u.Flags);
        writer.WriteString("filename", u.FileName);
        writer.WriteString("filedesc", u.FileDesc);
        writer.WriteUInt64("recv-total", u.RecvTotal);
        writer.WriteUInt64("send-total", u.SendTotal);
        writer.PopNode();
      }
      break;
    case TXMLCommand::XmlGetUsageByDate:
    case TXMLCommand::XmlGetUsageByHour: writer.OpenNode("usage"); break;
    default: break;
    }
    writer.Save();
    // Loads the saved reply into the reader that the caller gets back.
    FReader.Load();
    return FReader;
  }

private:
  Common::TMemoryStream FStream;
  // Declared after FStream, so the stream is already built when the reader is built on it, because
  // members are initialised in declaration order.
  Common::TCommandReader FReader{FStream};
};

class QlctlCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // Pid 42 has every shaping value set, so a setter that keeps unnamed values shows them; pid 43
    // has them all at zero.
    FService.Processes = {
        {.Pid = 42, .Name = "/usr/bin/curl", .CtrlType = 2, .RecvLimit = 11, .SendLimit = 12, .RecvDelay = 13, .SendDelay = 14},
        {.Pid = 43, .Name = "/usr/bin/curl"},
    };
    FService.Device.CtrlType = 2;
    FService.Device.RecvLimit = 21;
    FService.Device.SendLimit = 22;
    FService.Device.RecvDelay = 23;
    FService.Device.SendDelay = 24;
    FContext.Out = &FOut;
    // The clock is fixed, so any output built from the time is the same on every run.
    FContext.Now = [] { return std::string("2025-01-01 00:00:00"); };
  }

  // Runs the words as qlctl's arguments.
  void Run(const std::vector<std::string>& args) {
    // Only this call's requests and output are compared; the context, with any callbacks a test
    // has set, is kept.
    FService.Requests.clear();
    FOut.str("");
    RunCommand(ParseArgs(args, nullptr), FService, FContext);
  }

  TFakeService FService;
  std::ostringstream FOut;
  TRunContext FContext;
};

TEST_F(QlctlCommands, SettersSendTheConsolesValuesKeepingWhatTheyDoNotName) {
  // Each setter reads the process table, sends its change, and reads the table again to print the
  // confirmation.
  const std::string table = "XmlGetProcessTable online=bool:0";
  const std::string limitNames = "XmlSetProcessLimit pid=card:42 recv-limit=int:";
  struct Case {
    std::vector<std::string> args;
    std::string request;
    std::string printed;
  };
  // The ctrl-type values follow the command: limit 1, delay 2, block 3 and unblock 0. "limit 42
  // --recv 100" replaces only the receive limit and keeps send 12 and delays 13/14, so it prints
  // 100/12, while a limit or delay of 0 prints as "-".
  const Case cases[] = {
      {{"limit", "42", "--recv", "100"}, limitNames + "100 send-limit=int:12 recv-delay=int:13 send-delay=int:14 ctrl-type=int:1",
       "curl (pid 42): limited 100/12 KiB/s, priority normal\n"},
      {{"limit", "42", "--send", "0"}, limitNames + "11 send-limit=int:0 recv-delay=int:13 send-delay=int:14 ctrl-type=int:1",
       "curl (pid 42): limited 11/- KiB/s, priority normal\n"},
      {{"delay", "42", "--recv", "250", "--send", "0"},
       limitNames + "11 send-limit=int:12 recv-delay=int:250 send-delay=int:0 ctrl-type=int:2",
       "curl (pid 42): delayed 250/- ms, priority normal\n"},
      {{"block", "42"}, limitNames + "11 send-limit=int:12 recv-delay=int:13 send-delay=int:14 ctrl-type=int:3",
       "curl (pid 42): blocked, priority normal\n"},
      {{"unblock", "42"}, limitNames + "11 send-limit=int:12 recv-delay=int:13 send-delay=int:14 ctrl-type=int:0",
       "curl (pid 42): regular, priority normal\n"},
      {{"priority", "42", "low"}, "XmlSetProcessPriority pid=card:42 priority=int:2", "curl (pid 42): delayed 13/14 ms, priority low\n"},
  };
  // SetUp runs again for each case because the previous setter changed the fake's process table.
  for (const auto& c : cases) {
    SetUp();
    Run(c.args);
    EXPECT_EQ(FService.Requests, (std::vector<std::string>{table, c.request, table})) << c.args[0];
    EXPECT_EQ(FOut.str(), c.printed) << c.args[0];
  }
}

TEST_F(QlctlCommands, SettingsChangeWhatIsNamedAndSendTheRestBack) {
  const std::string newPasswordFile = ::testing::TempDir() + "qlctl-new-password";
  std::ofstream(newPasswordFile) << "n3w secret\r\nsecond line\n";
  const std::string emptyFile = ::testing::TempDir() + "qlctl-empty-password";
  std::ofstream(emptyFile) << "\n";
  const std::string setup = "XmlSessionSetup";
  struct Case {
    std::vector<std::string> args;
    std::string loggedInWith; // the stored password before
    std::string request;      // the XmlSetSettings sent, "" for none
    std::string printed;
    std::string usedPassword; // what the session switched to, "-" for no switch
  };
  const Case cases[] = {
      {{"settings"}, "", "", "LAN filter    on\nMonth starts  day 1\nPassword      not set\n", "-"},
      {{"settings", "--json"}, "pw", "", "{\"lan_filter\":true,\"month_start\":1,\"password_set\":true}\n", "-"},
      {{"settings", "--month-start", "15"}, "pw",
       "XmlSetSettings filtered=bool:1 mstarts=int:15 password=text:pw",
       "LAN filter    on\nMonth starts  day 15\nPassword      set\n", "-"},
      {{"settings", "--lan-filter", "off"}, "",
       "XmlSetSettings filtered=bool:0 mstarts=int:1 password=text:",
       "LAN filter    off\nMonth starts  day 1\nPassword      not set\n", "-"},
      {{"settings", "--new-password-file", newPasswordFile}, "old",
       "XmlSetSettings filtered=bool:1 mstarts=int:1 password=text:n3w secret",
       "LAN filter    on\nMonth starts  day 1\nPassword      set\n", "n3w secret"},
      {{"settings", "--new-password-file", "-", "--month-start", "3"}, "",
       "XmlSetSettings filtered=bool:1 mstarts=int:3 password=text:from stdin",
       "LAN filter    on\nMonth starts  day 3\nPassword      set\n", "from stdin"},
      {{"settings", "--clear-password"}, "old",
       "XmlSetSettings filtered=bool:1 mstarts=int:1 password=text:",
       "LAN filter    on\nMonth starts  day 1\nPassword      not set\n", ""},
  };
  for (const auto& c : cases) {
    // Each case starts from the same settings and a stored password that the session also uses.
    FService.Filtered = true;
    FService.MonthStarts = 1;
    FService.Password = c.loggedInWith;
    FContext.Password = c.loggedInWith;
    std::istringstream in("from stdin\nrest\n");
    FContext.In = &in;
    std::string used = "-";
    // Records the password the command switches the session to; it stays "-" when no switch
    // happens.
    FContext.UsePassword = [&used](const std::string& p) { used = p; };
    Run(c.args);
    std::vector<std::string> expected{setup};
    // A change adds the set request and a second setup, which reads the new settings back for
    // printing.
    if (!c.request.empty()) expected.insert(expected.end(), {c.request, setup});
    EXPECT_EQ(FService.Requests, expected) << c.args.back();
    EXPECT_EQ(FOut.str(), c.printed) << c.args.back();
    EXPECT_EQ(used, c.usedPassword) << c.args.back();
  }

  // An empty new password is refused before anything is changed.
  FService.Password = "kept";
  FContext.Password = "kept";
  // A file that holds only a line break gives an empty password, which is refused after the first
  // setup and before any XmlSetSettings.
  EXPECT_THROW(Run({"settings", "--new-password-file", emptyFile}), Common::Exception);
  EXPECT_EQ(FService.Requests, std::vector<std::string>{setup});
  EXPECT_EQ(FService.Password, "kept");
  std::remove(newPasswordFile.c_str());
  std::remove(emptyFile.c_str());
}

// An unknown PID fails on the process table lookup, so the command's own request never goes out.
TEST_F(QlctlCommands, UnknownProcessFailsBeforeAnythingIsSent) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"limit", "99", "--recv", "1"},
                                              {"connections", "99"}, {"priority", "99", "high"}}) {
    try {
      Run(args);
      ADD_FAILURE() << args[0];
    } catch (const Common::Exception& e) {
      EXPECT_STREQ(e.what(), "no process with PID 99");
    }
    EXPECT_EQ(FService.Requests, std::vector<std::string>{"XmlGetProcessTable online=bool:0"}) << args[0];
  }
}

TEST_F(QlctlCommands, QueriesAndTheirValues) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {{"connections", "43"}, {"XmlGetProcessTable online=bool:0", "XmlGetConnections pid=card:43"}},
      {{"usage"}, {"XmlGetProcessUsage type=int:0"}},
      {{"usage", "--period", "all"}, {"XmlGetProcessUsage type=int:3"}},
      {{"usage", "--from", "2024-12-30", "--to", "2025-01-02"},
       {"XmlGetProcessUsage type=int:4 df=date:2024-12-30 dt=date:2025-01-02"}},
      {{"usage", "--by-date", "0", "--period", "last-month"}, {"XmlGetUsageByDate row=u64:0 type=int:1"}},
      {{"usage", "--by-date", "7", "--from", "2025-01-01", "--to", "2025-01-01"},
       {"XmlGetUsageByDate row=u64:7 type=int:4 df=date:2025-01-01 dt=date:2025-01-01"}},
      {{"usage", "--by-hour", "2025-02-03", "--row", "5"}, {"XmlGetUsageByHour date=date:2025-02-03 row=u64:5"}},
      {{"autoblock", "list"}, {"XmlGetAutoBlock"}},
      {{"autoblock", "add", "/opt/x/*"}, {"XmlAddAutoBlock filename=text:/opt/x/*"}},
      {{"autoblock", "remove", "/opt/x/*"}, {"XmlDelAutoBlock filename=text:/opt/x/*"}},
      // Bytes that are not UTF-8 are named as the service lists them.
      {{"autoblock", "remove", "/opt/g\xFFmes/*"}, {"XmlDelAutoBlock filename=text:/opt/g\\xFFmes/*"}},
      {{"device-limit"}, {"XmlSessionSetup"}},
      {{"device-limit", "--send", "64"},
       {"XmlSessionSetup",
        "XmlSetDeviceLimit recv-limit=int:21 send-limit=int:64 recv-delay=int:23 send-delay=int:24 ctrl-type=int:1",
        "XmlSessionSetup"}},
      {{"device-limit", "--off"},
       {"XmlSessionSetup",
        "XmlSetDeviceLimit recv-limit=int:21 send-limit=int:22 recv-delay=int:23 send-delay=int:24 ctrl-type=int:0",
        "XmlSessionSetup"}},
  };
  for (const auto& c : cases) {
    SetUp();
    Run(c.args);
    EXPECT_EQ(FService.Requests, c.requests) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
  SetUp();
  Run({"device-limit", "--recv", "5"});
  // The confirmation starts with the node name and version from the session setup; receive 5 is
  // the new value and send 22 is kept.
  EXPECT_EQ(FOut.str(), "FAKE (Quillon 1.0.0)  device control: limited 5/22 KiB/s\n");
}

TEST_F(QlctlCommands, UsageReportIntoAFileOrOntoStandardOutput) {
  FService.ProgramUsage = {{.Row = 5, .Flags = 0, .FileDesc = "", .FileName = "/usr/bin/wget", .RecvTotal = 1000, .SendTotal = 24}};
  // A byte-order mark, the node name, CRLF line ends and a Total row, where 1000 downloaded plus
  // 24 uploaded gives 1024. The program appears by its last path part.
  const std::string expected = "\xEF\xBB\xBF" "FAKE\r\n\"Name\",\"Downloaded\",\"Uploaded\",\"Total\"\r\n"
                               "Total,1000,24,1024\r\nwget,1000,24,1024\r\n";
  char folder[] = "/tmp/qlctl-report-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/usage.csv";
  Run({"usage", "--period", "all", "--report", "csv", "-o", path});
  // A report starts with a session setup, which gives the node name in the report's first line.
  EXPECT_EQ(FService.Requests, (std::vector<std::string>{"XmlSessionSetup", "XmlGetProcessUsage type=int:3"}));
  // With -o the report goes only into the file, and standard output stays empty.
  EXPECT_EQ(FOut.str(), "");
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), expected);
  std::remove(path.c_str());

  // The same bytes on standard output; the locale's decimal comma makes it ";"-separated.
  Run({"usage", "--period", "all", "--report", "csv"});
  EXPECT_EQ(FOut.str(), expected);
  // "-o -" means standard output, the same as leaving out -o.
  Run({"usage", "--period", "all", "--report", "csv", "-o", "-"});
  EXPECT_EQ(FOut.str(), expected);
  // With a decimal comma in the locale the fields are joined by ";" instead.
  FContext.LocaleDecimalSeparator = ",";
  Run({"usage", "--period", "all", "--report", "csv"});
  EXPECT_NE(FOut.str().find("Total;1000;24;1024\r\n"), std::string::npos) << FOut.str();

  // A failed query leaves no file behind; an unwritable place fails with its reason.
  FService.FailWith = "database is locked";
  EXPECT_THROW(Run({"usage", "--report", "html", "-o", path}), Common::EHttpException);
  // The query fails before anything is written, so no file with that name exists afterwards.
  EXPECT_FALSE(std::ifstream(path).good());
  FService.FailWith.clear();
  try {
    Run({"usage", "--report", "txt", "-o", std::string(folder) + "/missing/usage.txt"});
    ADD_FAILURE();
  } catch (const Common::Exception& e) {
    // The message names the path and the system's reason.
    EXPECT_EQ(std::string(e.what()), "cannot write report " + std::string(folder) + "/missing/usage.txt: No such file or directory");
  }
  rmdir(folder);
}

TEST_F(QlctlCommands, ServiceFailurePassesItsMessageOn) {
  FService.FailWith = "Abort due to constraint violation";
  try {
    Run({"autoblock", "add", "/usr/bin/curl"});
    ADD_FAILURE();
  } catch (const Common::EHttpException& e) {
    EXPECT_STREQ(e.what(), "Abort due to constraint violation");
  }
  // Nothing is printed when the service call fails.
  EXPECT_EQ(FOut.str(), "");
}

TEST_F(QlctlCommands, TopOnceAndLiveRefreshes) {
  // Pid 43 gets the higher receive rate, so it is listed first.
  FService.Processes[1].RecvRate = 5000;
  Run({"top", "--once"});
  EXPECT_EQ(FService.Requests.size(), 1u);
  const std::string once = FOut.str();
  // With --once there is a single table read and one printout.
  EXPECT_LT(once.find("43  curl"), once.find("42  curl")) << once; // busiest first

  // Live: refreshes until the wait says stop; JSON gives one document per refresh.
  int waits = 0;
  // The wait returns true twice and then false, so there are three refreshes, each with one table
  // read.
  FContext.WaitNextRefresh = [&] { return ++waits < 3; };
  Run({"top", "--json"});
  EXPECT_EQ(FService.Requests.size(), 3u);
  // Each refresh must be one line holding a whole JSON document with both processes.
  std::istringstream lines(FOut.str());
  int documents = 0;
  for (std::string line; std::getline(lines, line); ++documents)
    EXPECT_EQ(nlohmann::json::parse(line)["processes"].size(), 2u);
  EXPECT_EQ(documents, 3);

  // On a terminal each refresh redraws the screen and fits its height.
  waits = 0;
  // A screen five lines high leaves room for only one of the two processes, so the listing says
  // one is not shown.
  FContext.Terminal = [] { return TTerminal{true, 100, 5}; };
  Run({"top"});
  const std::string screen = FOut.str();
  // The output must start with the escape sequence that moves the cursor home and clears the
  // screen.
  EXPECT_EQ(screen.rfind("\x1b[H\x1b[2J", 0), 0u);
  EXPECT_NE(screen.find("2 processes (1 not shown)"), std::string::npos) << screen;
}

TEST(QlctlPasswordFileTest, FirstLineWithoutItsLineBreak) {
  const std::string dir = ::testing::TempDir();
  const struct {
    const char* content;
    const char* password;
  } cases[] = {{"s3cret\n", "s3cret"}, {"s3cret\r\nsecond\n", "s3cret"}, {"no newline", "no newline"}, {"", ""},
               {" spaced \n", " spaced "}};
  int i = 0;
  for (const auto& c : cases) {
    // The process id and the case number give each case a file of its own.
    const std::string path = dir + "/qlctl-pw-" + std::to_string(::getpid()) + "-" + std::to_string(i++);
    {
      // The stream is closed at the end of this scope, so the content is on disk before it is
      // read.
      std::ofstream(path, std::ios::binary) << c.content;
    }
    EXPECT_EQ(ReadPasswordFile(path), c.password) << c.content;
    std::remove(path.c_str());
  }
  try {
    ReadPasswordFile(dir + "/qlctl-no-such-file");
    ADD_FAILURE();
  } catch (const Common::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("cannot read password file"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
  // A folder cannot be read as a password file, so this also throws.
  EXPECT_THROW(ReadPasswordFile(dir), Common::Exception);
}

} // namespace
