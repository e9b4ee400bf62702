// qlctl's reply records and what it prints from them: tables, JSON, CSV.

#include "qlctl/Json.h"
#include "qlctl/Records.h"
#include "qlctl/Table.h"
#include "qlctl/Views.h"

#include "Tools/ReplyBuilder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace Qlctl;
using QlctlTest::TProcessItem;
using QlctlTest::TReply;

namespace {

// Splits on '\n' with getline, so a final newline adds no empty line and the size counts printed
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Wraps the items in a "process" node in the given order; TReply then returns the writer to root,
// saves the reply and loads it.
TReply ProcessReply(const std::vector<TProcessItem>& items) {
  return TReply([&](Common::TCommandWriter& w) {
    w.OpenNode("process");
    for (const auto& item : items) QlctlTest::WriteProcessItem(w, item);
  });
}

TEST(QlctlRecordsTest, ProcessTableItemsWithAndWithoutHistories) {
  TProcessItem busy{.Pid = 42, .Name = "/usr/lib/firefox/firefox", .RecvBytes = 5'000'000, .SendBytes = 300,
                    .RecvRate = 150'000, .SendRate = 2'000, .CtrlType = 1, .Priority = 1, .RecvLimit = 100,
                    .SendLimit = 50, .RecvDelay = 7, .SendDelay = 8};
  TProcessItem idle{.Pid = 7, .Name = "", .RecvBytes = 0, .SendBytes = 0};
  // Idle goes first, and the records come back in reply order, not sorted.
  TReply reply = ProcessReply({idle, busy});
  const auto records = ReadProcessTable(reply.Reader());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Pid, 7u);
  // The builder writes flow histories only when a rate is not 0, and without them the rate reads
  // as 0.
  EXPECT_EQ(records[0].RecvRate, 0u); // no histories sent
  EXPECT_EQ(ShownName(records[0]), "[pid 7]");
  const TProcessRecord& p = records[1];
  EXPECT_EQ(p.Pid, 42u);
  // WriteProcessItem sends row as pid + 1000, so 42 + 1000 = 1042.
  EXPECT_EQ(p.Row, 1042u);
  EXPECT_EQ(p.ExeName(), "firefox");
  EXPECT_EQ(p.RecvBytes, 5'000'000u);
  // Read from the history: the builder fills its last five seconds with 150000, and their average
  // is the rate.
  EXPECT_EQ(p.RecvRate, 150'000u);
  EXPECT_EQ(p.SendRate, 2'000u);
  EXPECT_EQ(p.CtrlType, 1);
  EXPECT_EQ(p.Priority, 1);
  EXPECT_EQ(p.RecvLimit, 100);
  EXPECT_EQ(p.SendDelay, 8);
  // Set because the builder writes connected when the two rates add up to more than 0.
  EXPECT_TRUE(p.Connected);
  // The readers leave the cursor at root: a second read sees the same list.
  EXPECT_EQ(ReadProcessTable(reply.Reader()).size(), 2u);
}

TEST(QlctlRecordsTest, ListsOfTheOtherQueries) {
  TReply usage([](Common::TCommandWriter& w) {
    w.OpenNode("usage");
    w.PushNode();
    w.OpenNode("item");
    w.WriteDate("date", Common::XMLTextToDate("2025-03-04"));
    w.WriteUInt64("recv-total", 10);
    w.WriteUInt64("send-total", 20);
    w.PopNode();
  });
  const auto days = ReadUsageByDate(usage.Reader());
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(Common::DateToXMLText(days[0].Date), "2025-03-04");
  EXPECT_EQ(days[0].SendTotal, 20u);

  TReply setup([](Common::TCommandWriter& w) {
    w.WriteString("version", "1.0.0");
    w.WriteString("nodename", "BOX");
    w.PushNode();
    w.OpenNode("settings");
    w.WriteBool("filtered", false);
    w.PopNode();
    w.PushNode();
    w.OpenNode("limits");
    w.WriteInteger("ctrl-type", 1);
    w.WriteInteger("recv-limit", 300);
    w.WriteInteger("send-limit", 0);
    w.PopNode();
  });
  // Version and node name are read at root, and the control type and limits come from the "limits"
  // node.
  const TDeviceRecord device = ReadSessionSetup(setup.Reader());
  EXPECT_EQ(device.NodeName, "BOX");
  EXPECT_EQ(device.CtrlType, 1);
  EXPECT_EQ(device.RecvLimit, 300);
  // A send limit of 0 prints as '-', the same rule ControlText follows below.
  EXPECT_EQ(RenderDevice(device, TOutputFormat::Table), "BOX (Quillon 1.0.0)  device control: limited 300/- KiB/s\n");

  // A reply without the list is an error, not an empty list.
  TReply empty([](Common::TCommandWriter&) {});
  // ReadAutoBlock throws Common::Exception when the reply has no list node at all.
  EXPECT_THROW(ReadAutoBlock(empty.Reader()), Common::Exception);
}

TEST(QlctlRecordsTest, BusiestFirstThenSessionTotalThenPid) {
  std::vector<TProcessRecord> records(5);
  const std::uint64_t rows[5][5] = {
      // pid, recv rate, send rate, recv bytes, send bytes
      {10, 0, 0, 0, 0}, {3, 0, 0, 500, 0}, {8, 100, 900, 0, 0}, {2, 1000, 0, 0, 0}, {5, 0, 0, 0, 0}};
  for (int i = 0; i < 5; ++i) {
    records[i].Pid = static_cast<std::uint32_t>(rows[i][0]);
    records[i].RecvRate = rows[i][1];
    records[i].SendRate = rows[i][2];
    records[i].RecvBytes = rows[i][3];
    records[i].SendBytes = rows[i][4];
  }
  // Expected order: the two with rates first (pid 2, then 8), then pid 3 for its 500 session
  // bytes, then the fully idle 5 and 10 by ascending pid.
  SortBusiestFirst(records);
  std::vector<std::uint32_t> pids;
  for (const auto& r : records) pids.push_back(r.Pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{2, 8, 3, 5, 10}));
}

TEST(QlctlRecordsTest, ControlTexts) {
  struct Case {
    std::int32_t ctrl, recvLimit, sendLimit, recvDelay, sendDelay;
    const char* text;
  };
  const Case cases[] = {
      {0, 100, 100, 5, 5, "regular"},
      {1, 100, 0, 5, 5, "limited 100/- KiB/s"},
      {1, 0, 64, 0, 0, "limited -/64 KiB/s"},
      {2, 100, 100, 20, 0, "delayed 20/- ms"},
      {3, 1, 1, 1, 1, "blocked"},
      {9, 0, 0, 0, 0, "9"},
  };
  // Type 0 prints "regular" and type 3 "blocked" whatever the numbers. Type 1 shows the limits in
  // KiB/s and type 2 the delays in ms, receive/send, with a 0 shown as '-'. An unknown type prints
  // as its number.
  for (const auto& c : cases)
    EXPECT_EQ(ControlText(c.ctrl, c.recvLimit, c.sendLimit, c.recvDelay, c.sendDelay), c.text);
}

TEST(QlctlTableTest, AlignsColumnsAndCutsTheElasticOne) {
  // The third field marks NAME as elastic, the column Render cuts when given a width.
  TTextTable table({{"PID", TAlign::Right}, {"NAME", TAlign::Left, true}, {"RATE", TAlign::Right}});
  table.AddRow({"1", "systemd-resolved", "1.5 KB/s"});
  table.AddRow({"31337", "zsh", ""});
  // Each column is as wide as its widest text, with two blanks between columns, and PID and RATE
  // align right. Trailing blanks are dropped, so the row with an empty RATE ends after "zsh".
  EXPECT_EQ(table.Render(),
            "  PID  NAME                  RATE\n"
            "    1  systemd-resolved  1.5 KB/s\n"
            "31337  zsh\n");
  // 33 columns wide; at 30 the name gives up 3 of its 16 characters.
  const auto lines = Lines(table.Render(30));
  EXPECT_EQ(lines[1], "    1  systemd-reso\xE2\x80\xA6  1.5 KB/s");
  EXPECT_EQ(DisplayWidth(lines[1]), 30u);
  // It never gets narrower than 8 characters, even if the table then stays too wide.
  EXPECT_EQ(Lines(table.Render(10))[1], "    1  systemd\xE2\x80\xA6  1.5 KB/s");
}

TEST(QlctlTableTest, WidthsCountCodePoints) {
  // Counts code points, not bytes. ö and ß take two bytes each, so these 7 bytes count as 5.
  EXPECT_EQ(DisplayWidth("Größe"), 5u);
  // Fitting to 5 keeps 4 code points and the ellipsis. Text that already fits is unchanged, and
  // width 0 gives empty text with no ellipsis.
  EXPECT_EQ(FitText("Größenänderung", 5), "Größ\xE2\x80\xA6");
  EXPECT_EQ(FitText("abc", 3), "abc");
  EXPECT_EQ(FitText("abc", 0), "");
}

TEST(QlctlTableTest, TerminalSafeLeavesNothingForTheTerminalToAct) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"/usr/bin/curl", "/usr/bin/curl"},
      {"/opt/\xC3\xA9t\xC3\xA9 app", "/opt/\xC3\xA9t\xC3\xA9 app"},
      {"evil\x1b]0;owned\x07name", "evil" + fffd + "]0;owned" + fffd + "name"},
      {"two\nlines\rand\ttab", "two?lines?and?tab"},
      {"del\x7f", "del?"},
      {"csi\xC2\x9B" "31m", "csi?31m"},
      {"nbsp\xC2\xA0kept", "nbsp\xC2\xA0kept"},
      {"raw\x9B" "31m", "raw" + fffd + "31m"},
      // Characters that turn or break the line: RLO, LRI ... PDI, RLM, ALM, LINE SEPARATOR.
      {"/tmp/\xE2\x80\xAEgpj.exe", "/tmp/?gpj.exe"},
      {"a\xE2\x81\xA6" "b\xE2\x81\xA9" "c\xE2\x80\x8F" "d\xD8\x9C" "e\xE2\x80\xA8" "f", "a?b?c?d?e?f"},
      // Their neighbours stay: EN DASH, WORD JOINER.
      {"a\xE2\x80\x93" "b\xE2\x81\xA0" "c", "a\xE2\x80\x93" "b\xE2\x81\xA0" "c"},
  };
  // The cases show two replacements. U+FFFD stands in for ESC, BEL and a byte that is not valid
  // UTF-8. '?' stands in for line breaks, tab, DEL, the code point U+009B and the direction and
  // line-separator marks. Other valid UTF-8, NO-BREAK SPACE included, passes through.
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in;

  // Texts from a reply are made safe as they are read, whatever the output format.
  QlctlTest::TReply reply([](Common::TCommandWriter& w) {
    w.OpenNode("process");
    QlctlTest::WriteProcessItem(w, {.Pid = 7, .Name = "/tmp/\x1b[2Jx"});
  });
  const auto records = ReadProcessTable(reply.Reader());
  ASSERT_EQ(records.size(), 1u);
  // ReadProcessTable replaces such characters while reading, so the ESC is gone from FileName
  // before any rendering.
  EXPECT_EQ(records[0].FileName.find('\x1b'), std::string::npos) << records[0].FileName;
}

TEST(QlctlTableTest, CsvQuoting) {
  // Headings quoted; a field with a blank, a quote, a comma or a line break quoted.
  EXPECT_EQ(CsvTable({"x", "y", "z"}, {{"a", "b c", ""}}), "\"x\",\"y\",\"z\"\na,\"b c\",\n");
  EXPECT_EQ(CsvTable({"a", "b", "c", "d", "e"}, {{"x,y", "say \"hi\"", "two\nlines", " pad", "semi;colon"}}),
            "\"a\",\"b\",\"c\",\"d\",\"e\"\n\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\",\" pad\",semi;colon\n");
  EXPECT_EQ(CsvTable({"only"}, {}), "\"only\"\n");
}

TEST(QlctlJsonTest, QuotingKeepsAnyTextValid) {
  const std::string text = std::string("quote\" back\\ tab\t nl\n ctl\x01 del\x7F ok é bad\xFF\xC3 end");
  // The result must parse as a JSON string. Control characters come back as they went in, and each
  // invalid byte, 0xFF and the unfinished 0xC3, becomes its own U+FFFD.
  const std::string quoted = JsonQuote(text);
  const auto parsed = nlohmann::json::parse(quoted);
  EXPECT_EQ(parsed.get<std::string>(), "quote\" back\\ tab\t nl\n ctl\x01 del\x7F ok é bad\xEF\xBF\xBD\xEF\xBF\xBD end");
  // Overlong and surrogate encodings are replaced too.
  EXPECT_EQ(JsonQuote("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // An encoded surrogate also gives one U+FFFD per byte, three here, while a valid four-byte
  // sequence passes unchanged.
  EXPECT_EQ(JsonQuote("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(JsonQuote("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");
}

// Two processes: pid 100 is busy and limited to 64 KiB/s receive, and pid 7 is idle with priority
// 1.
TTopSnapshot Snapshot() {
  TTopSnapshot s;
  s.Host = "127.0.0.1:8702";
  s.Time = "2025-06-01 12:00:00";
  TProcessRecord a;
  a.Pid = 100;
  a.FileName = "/usr/bin/curl";
  a.RecvRate = 1536;
  a.SendRate = 1024; // the tree's threshold: blank
  a.RecvBytes = 150000;
  a.CtrlType = 1;
  a.RecvLimit = 64;
  TProcessRecord b;
  b.Pid = 7;
  b.FileName = "/usr/sbin/sshd";
  b.Priority = 1;
  s.Processes = {a, b};
  return s;
}

TEST(QlctlTopTest, TableShowsRatesSizesAndControlLikeTheConsole) {
  const auto lines = Lines(RenderTopTable(Snapshot(), Common::TFormatSettings{}));
  ASSERT_EQ(lines.size(), 5u);
  // A 1536 B/s download shows as 1.5 KB/s, and a 1024 B/s upload as an even 1 KB/s.
  EXPECT_EQ(lines[0], "127.0.0.1:8702  2025-06-01 12:00:00  download 1.5 KB/s  upload 1 KB/s  2 processes");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "PID  NAME  DOWNLOAD  UPLOAD  RECEIVED  SENT  PRIORITY  CONTROL");
  // Zero values, and the 1024 B/s upload, show as blank cells. 150000 / 1024 = 146.5 shows as "146
  // KB". Priority 0 reads "normal" and 1 reads "high".
  EXPECT_EQ(lines[3], "100  curl  1.5 KB/s            146 KB        normal    limited 64/- KiB/s");
  EXPECT_EQ(lines[4], "  7  sshd                                    high      regular");

  Common::TFormatSettings bits;
  bits.RateValue = Common::rvBits;
  // In bits the download is 1536 * 8 = 12288 b/s, and 12288 / 1000 gives "12.3 Kb/s".
  EXPECT_NE(RenderTopTable(Snapshot(), bits).find("12.3 Kb/s"), std::string::npos);
}

TEST(QlctlTopTest, RowLimitIsSaidInTheSummary) {
  // The last argument caps the process rows at 1, and the summary says how many were left out.
  const auto lines = Lines(RenderTopTable(Snapshot(), Common::TFormatSettings{}, 0, 1));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("2 processes (1 not shown)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[3].substr(0, 9), "100  curl");
}

TEST(QlctlTopTest, JsonIsOneParsableLinePerRefresh) {
  TTopSnapshot snapshot = Snapshot();
  // A byte that is not valid UTF-8 in the path, to show the JSON still parses.
  snapshot.Processes[1].FileName = "/opt/odd\xFFname";
  const std::string text = RenderTopJson(snapshot);
  ASSERT_EQ(text.back(), '\n');
  // The only newline is the last character, so each refresh is one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["host"], "127.0.0.1:8702");
  ASSERT_EQ(doc["processes"].size(), 2u);
  const auto& curl = doc["processes"][0];
  EXPECT_EQ(curl["pid"], 100);
  EXPECT_EQ(curl["name"], "curl");
  EXPECT_EQ(curl["path"], "/usr/bin/curl");
  EXPECT_EQ(curl["recv_rate"], 1536);
  EXPECT_EQ(curl["send_rate"], 1024);
  EXPECT_EQ(curl["recv_bytes"], 150000);
  // Control type and priority are written as words, and the receive limit as a number in KiB.
  EXPECT_EQ(curl["ctrl_type"], "limited");
  EXPECT_EQ(curl["recv_limit_kib"], 64);
  EXPECT_EQ(curl["priority"], "normal");
  // The name is taken from the path, with the bad byte replaced by U+FFFD.
  EXPECT_EQ(doc["processes"][1]["name"], "odd\xEF\xBF\xBDname");
}

TEST(QlctlUsageViewTest, ProgramsAsTableCsvAndJson) {
  const std::vector<TProgramUsageRecord> records = {
      {.Row = 3, .Flags = 0, .FileDesc = "Web, browser", .FileName = "/usr/bin/firefox", .RecvTotal = 2048, .SendTotal = 1000},
      {.Row = 9, .Flags = 1, .FileDesc = "", .FileName = "/usr/bin/curl", .RecvTotal = 0, .SendTotal = 5}};
  const Common::TFormatSettings format;
  // The table shows the path, not the description. Unlike the reports, zero sizes print as "0 B".
  const auto table = Lines(RenderProgramUsage(records, TOutputFormat::Table, format));
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0], "ROW  PROGRAM           DOWNLOAD  UPLOAD   TOTAL");
  // 1000 / 1024 = 0.98 rounds to "1.0 KB", and the total 3048 / 1024 = 2.98 gives "3.0 KB", while
  // exactly 2048 gives "2 KB".
  EXPECT_EQ(table[1], "  3  /usr/bin/firefox      2 KB  1.0 KB  3.0 KB");
  EXPECT_EQ(table[2], "  9  /usr/bin/curl          0 B     5 B     5 B");
  // The last line sums all records under "(all programs)" with an empty ROW cell.
  EXPECT_EQ(table[3], "     (all programs)        2 KB  1.0 KB  3.0 KB");

  // CSV keeps raw values under lowercase, quoted headings. The description with a comma is quoted,
  // and the empty one is an empty field.
  EXPECT_EQ(RenderProgramUsage(records, TOutputFormat::Csv, format),
            "\"row\",\"flags\",\"description\",\"path\",\"recv_bytes\",\"send_bytes\"\n"
            "3,0,\"Web, browser\",/usr/bin/firefox,2048,1000\n"
            "9,1,,/usr/bin/curl,0,5\n");

  const auto json = nlohmann::json::parse(RenderProgramUsage(records, TOutputFormat::Json, format));
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["description"], "Web, browser");
  EXPECT_EQ(json[1]["send_bytes"], 5);
}

TEST(QlctlUsageViewTest, DaysAndHours) {
  const Common::TFormatSettings format;
  const std::vector<TUsageSliceRecord> days = {{Common::XMLTextToDate("2025-03-05"), 0, 1536, 0}};
  EXPECT_EQ(RenderUsageSlices(days, false, TOutputFormat::Table, format),
            "DATE        DOWNLOAD  UPLOAD   TOTAL\n"
            "2025-03-05    1.5 KB     0 B  1.5 KB\n");
  // The CSV form leaves out the total, which the table adds up.
  EXPECT_EQ(RenderUsageSlices(days, false, TOutputFormat::Csv, format),
            "\"date\",\"recv_bytes\",\"send_bytes\"\n2025-03-05,1536,0\n");
  const std::vector<TUsageSliceRecord> hours = {{0, 7, 10, 20}};
  // Hour 7 prints as "07:00", and the total is 10 + 20 = 30 B.
  EXPECT_EQ(RenderUsageSlices(hours, true, TOutputFormat::Table, format),
            "HOUR   DOWNLOAD  UPLOAD  TOTAL\n"
            "07:00      10 B    20 B   30 B\n");
  const auto json = nlohmann::json::parse(RenderUsageSlices(hours, true, TOutputFormat::Json, format));
  EXPECT_EQ(json[0]["hour"], 7);
}

TEST(QlctlConnectionsViewTest, HeaderNamesTheProcessAndItsControl) {
  TProcessRecord p;
  p.Pid = 55;
  p.FileName = "/usr/bin/wget";
  p.CtrlType = 3;
  const std::vector<TConnectionRecord> connections = {
      {.Hash = 1, .Remote = "example.org: https", .Location = "US", .Address = "93.184.216.34", .Outbound = true,
       .RecvRate = 4096, .SendRate = 0, .RecvBytes = 4096, .SendBytes = 0}};
  const auto lines = Lines(RenderConnections(p, connections, TOutputFormat::Table, Common::TFormatSettings{}));
  ASSERT_EQ(lines.size(), 4u);
  // The header uses ExeName and the pid. CtrlType 3 reads "blocked" and priority 0 reads "normal".
  EXPECT_EQ(lines[0], "wget (pid 55)  control: blocked  priority: normal  1 connections");
  // Zero rates and byte counts are blank cells here. 4096 shows as "4 KB/s" and "4 KB", and an
  // outbound connection as "out".
  EXPECT_EQ(lines[3], "example.org: https  93.184.216.34  US        out    4 KB/s              4 KB");
  const auto json = nlohmann::json::parse(RenderConnections(p, connections, TOutputFormat::Json, Common::TFormatSettings{}));
  // JSON gives the control as a word and keeps outbound as a boolean.
  EXPECT_EQ(json["ctrl_type"], "blocked");
  EXPECT_EQ(json["connections"][0]["remote"], "example.org: https");
  EXPECT_EQ(json["connections"][0]["outbound"], true);
}

} // namespace
