// The whole service on the real Linux packet path: QLCore with the linux backend runs in
// a network namespace of the test's own, joined by a veth pair to a second namespace
// where the servers of the traffic generators listen. Clients in the first namespace are
// processes whose pids and byte counts the test knows (traffic.py), so every figure the
// service reports can be checked against them and against the interface's own counters.
// The service is driven through qlctl, as a user on that machine would.
//
// Needs root (network namespaces, BPF, netfilter queue); skipped otherwise.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Support/ChildProcess.h"
#include "Support/NetNamespace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using TestSupport::TChildProcess;
using TestSupport::TNetNamespacePair;
using TestSupport::TTempDir;

namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kPython = "/usr/bin/python3";
constexpr int kTcpPort = 5001;
constexpr int kUdpPort = 5002;
constexpr int kCorePort = 18702;

// The programs under test: the build's own, or others named in the environment (to measure
// a Release build with a test binary of any build).
std::string Program(const char* variable, const char* built) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != 0 ? value : built;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class LinuxEngine : public ::testing::Test {
protected:
  void SetUp() override {
    if (!TNetNamespacePair::Available()) GTEST_SKIP() << "needs root";
    FNet = std::make_unique<TNetNamespacePair>();
    FServer = StartIn(FNet->NameB(), {kPython, TRAFFIC_TOOL, "serve", std::to_string(kTcpPort), "--family", "6"});
    FEcho = StartIn(FNet->NameB(), {kPython, TRAFFIC_TOOL, "udp-echo", std::to_string(kUdpPort), "--family", "6"});
    for (TChildProcess* server : {FServer.get(), FEcho.get()})
      ASSERT_TRUE(WaitForLine(*server, "listening", 10s)) << server->Stderr();

    TestSupport::WriteFile(FDir.Path() / "QLService.conf", "[Parameters]\nLocalOnly=1\n");
    StartCore();
    // The LAN filter is on by default; the tests count the link's traffic.
    SetLanFilter(false);
  }

  void StartCore() {
    FCore = StartIn(FNet->NameA(), {Program("QUILLON_QLCORE", QLCORE_PATH), "--backend", "linux", "--data-dir", (FDir.Path() / "data").string(),
                                    "--config", (FDir.Path() / "QLService.conf").string(), "--port",
                                    std::to_string(kCorePort)});
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 30s)) << FCore->Stderr();
  }

  void StopCore() {
    FCore->Signal(SIGTERM);
    ASSERT_EQ(FCore->WaitFor(20s), 0) << FCore->Stderr();
    FCore.reset();
  }

  // Runs a Python program with sqlite3 on the service's database (the service stopped).
  void EditDatabase(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kPython, "-c", "import sqlite3,sys\ndb = sqlite3.connect(sys.argv[1])\n" + program,
                                  (FDir.Path() / "data" / "Quillon.DB").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto edit = StartIn(FNet->NameA(), argv);
    ASSERT_EQ(edit->WaitFor(10s), 0) << edit->Stderr();
  }

  // Switches the service's LAN filter as the console's settings dialog does; the service
  // rebuilds its packet threads.
  void SetLanFilter(bool on) {
    {
      TestSupport::TNetNamespaceScope scope(FNet->NameA());
      Common::TGUIHttpClient client("127.0.0.1", "", kCorePort);
      client.SendCommand(Common::TXMLCommand::XmlSetSettings, {"filtered", "mstarts"}, {on, std::int32_t{1}});
    }
    // The new threads load their BPF programs and scan the open connections first.
    std::this_thread::sleep_for(3s);
  }

  void TearDown() override {
    if (!FCore) return;
    FCore->Signal(SIGTERM);
    EXPECT_EQ(FCore->WaitFor(20s), 0) << FCore->Stderr();
  }

  static std::unique_ptr<TChildProcess> StartIn(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> args{"netns", "exec", ns};
    args.insert(args.end(), argv.begin(), argv.end());
    return std::make_unique<TChildProcess>(kIp, args);
  }

  static bool WaitForLine(TChildProcess& child, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (child.Stdout().find(text) != std::string::npos) return true;
      if (child.WaitFor(0ms)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // A traffic client in namespace A; its report once it is done (the process stays).
  struct TClient {
    std::unique_ptr<TChildProcess> Process;
    nlohmann::json Report;
    int Pid() const { return Process->Pid(); }
  };
  TClient StartClient(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPython, TRAFFIC_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return {StartIn(FNet->NameA(), argv), {}};
  }
  void WaitReport(TClient& client, std::chrono::milliseconds timeout = 60s) {
    ASSERT_TRUE(WaitForLine(*client.Process, "\"pid\"", timeout)) << client.Process->Stderr();
    client.Report = nlohmann::json::parse(client.Process->Stdout());
    ASSERT_EQ(client.Report["pid"].get<int>(), client.Pid());
  }

  // qlctl inside namespace A against the service; its standard output.
  std::string Qlctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Program("QUILLON_QLCTL", QLCTL_PATH), "--host", "127.0.0.1:" + std::to_string(kCorePort)};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = StartIn(FNet->NameA(), argv);
    const auto status = child->WaitFor(30s);
    EXPECT_EQ(status, 0) << "qlctl " << args.front() << ": " << child->Stderr();
    return child->Stdout();
  }

  // The service's record of a process, or null when it does not list it.
  std::optional<nlohmann::json> ProcessRecord(int pid) {
    const nlohmann::json table = nlohmann::json::parse(Qlctl({"top", "--once", "--json"}));
    for (const auto& process : table["processes"])
      if (process["pid"].get<int>() == pid) return process;
    return std::nullopt;
  }

  // Waits until the service lists the process (it scans once a second).
  nlohmann::json WaitForRecord(int pid) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (auto record = ProcessRecord(pid)) return *record;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the service never listed pid " << pid;
    return {};
  }

  // IP bytes and packets through the veth end of namespace A, read from the kernel.
  struct TIfCounters {
    std::uint64_t RxBytes = 0, RxPackets = 0, TxBytes = 0, TxPackets = 0;
    // Without the 14-byte Ethernet header of each frame: what the IP layer saw.
    double RxIpBytes() const { return static_cast<double>(RxBytes - 14 * RxPackets); }
    double TxIpBytes() const { return static_cast<double>(TxBytes - 14 * TxPackets); }
  };
  TIfCounters Interface() {
    auto read = [this](const char* name) {
      auto child = StartIn(FNet->NameA(), {"/usr/bin/cat", std::string("/sys/class/net/qa/statistics/") + name});
      child->WaitFor(5s);
      return std::stoull(child->Stdout());
    };
    return {read("rx_bytes"), read("rx_packets"), read("tx_bytes"), read("tx_packets")};
  }

  // IP bytes per second through the interface over 10 s, received or sent.
  double MeasureRate(bool received) {
    const TIfCounters before = Interface();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const TIfCounters after = Interface();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double bytes = received ? after.RxIpBytes() - before.RxIpBytes() : after.TxIpBytes() - before.TxIpBytes();
    return bytes / seconds;
  }

  // Packets the netfilter queues of namespace A have taken so far (their last packet ids).
  std::uint64_t QueuedPackets() {
    auto child = StartIn(FNet->NameA(), {"/usr/bin/cat", "/proc/net/netfilter/nfnetlink_queue"});
    child->WaitFor(5s);
    std::istringstream lines(child->Stdout());
    std::string line;
    std::uint64_t total = 0;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::uint64_t> values;
      std::uint64_t value = 0;
      while (fields >> value) values.push_back(value);
      if (values.size() >= 8) total += values[7];
    }
    return total;
  }

  // A copy of Python under its own name: a program of its own for the service.
  std::string PythonCopy(const std::string& name) {
    const std::string path = (FDir.Path() / name).string();
    std::filesystem::copy_file(kPython, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  TClient StartProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program, TRAFFIC_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return {StartIn(FNet->NameA(), argv), {}};
  }
  double Received(int pid) { return WaitForRecord(pid)["recv_bytes"].get<double>(); }
  double Sent(int pid) { return WaitForRecord(pid)["send_bytes"].get<double>(); }

  TTempDir FDir;
  std::unique_ptr<TNetNamespacePair> FNet;
  std::unique_ptr<TChildProcess> FServer, FEcho, FCore;
};

TEST_F(LinuxEngine, CountsEachProgramsTrafficAsTheInterfaceSawIt) {
  const TIfCounters before = Interface();
  // Transfers of a few seconds: the service learns of a connection within milliseconds of
  // its handshake, and what came before that is nobody's.
  TClient down4 = StartClient({"download", FNet->AddrB4(), std::to_string(kTcpPort), "20000000", "5000000"});
  TClient down6 = StartClient({"download", FNet->AddrB6(), std::to_string(kTcpPort), "8000000", "4000000"});
  TClient up = StartClient({"upload", FNet->AddrB4(), std::to_string(kTcpPort), "3", "5000000"});
  for (TClient* client : {&down4, &down6, &up}) WaitReport(*client);
  std::this_thread::sleep_for(1500ms); // the last packets reach the counters
  const TIfCounters after = Interface();

  double recv = 0, send = 0;
  for (TClient* client : {&down4, &down6, &up}) {
    const nlohmann::json record = WaitForRecord(client->Pid());
    recv += record["recv_bytes"].get<double>();
    send += record["send_bytes"].get<double>();
    // Each program's count is its payload plus the headers (4-6 % on TCP at this MTU),
    // the packets from before the service learnt of the connection included.
    const double payload = client->Report["bytes"].get<double>();
    const double counted = client == &up ? record["send_bytes"].get<double>() : record["recv_bytes"].get<double>();
    EXPECT_GE(counted, payload * 0.98) << "pid " << client->Pid();
    EXPECT_LE(counted, payload * 1.08) << "pid " << client->Pid();
  }
  // Together they are what crossed the interface (only they talked), within 2 %.
  const double wireRecv = after.RxIpBytes() - before.RxIpBytes();
  const double wireSend = after.TxIpBytes() - before.TxIpBytes();
  EXPECT_NEAR(recv, wireRecv, wireRecv * 0.02);
  EXPECT_NEAR(send, wireSend, wireSend * 0.02);
}

// Short-lived programs on a fast link: each of these downloads 100 KB at full speed and
// ends within a millisecond of its last byte, all before the service has heard of its
// connection, let alone of its end. Their bytes still count, in the table while they run
// and in their program's usage once they are gone.
TEST_F(LinuxEngine, ShortLivedProgramsGetAllTheirBytes) {
  // One program file of their own, so that its usage row holds only theirs.
  const std::string python = (FDir.Path() / "python-oneshot").string();
  std::filesystem::copy_file(kPython, python, std::filesystem::copy_options::overwrite_existing);
  auto fetch = [&](bool stay) {
    return TClient{StartIn(FNet->NameA(), {python, TRAFFIC_TOOL, "fetch", FNet->AddrB4(), std::to_string(kTcpPort),
                                           "100000", stay ? "--stay" : ""}),
                   {}};
  };
  constexpr int kOneShots = 50;
  constexpr int kStaying = 10;
  const TIfCounters before = Interface();
  for (int i = 0; i < kOneShots; ++i) {
    TClient client = fetch(false);
    ASSERT_EQ(client.Process->WaitFor(30s), 0) << client.Process->Stderr();
    ASSERT_EQ(nlohmann::json::parse(client.Process->Stdout())["bytes"].get<int>(), 100000);
  }
  std::vector<TClient> staying;
  for (int i = 0; i < kStaying; ++i) {
    staying.push_back(fetch(true));
    WaitReport(staying.back());
  }
  std::this_thread::sleep_for(2500ms); // late packets, and the zombie scan that files them
  const TIfCounters after = Interface();

  // While they run: each one's download, headers on top.
  for (TClient& client : staying) EXPECT_GE(WaitForRecord(client.Pid())["recv_bytes"].get<double>(), 100000.0);

  // In the usage: everything that crossed the interface, all theirs. The service files
  // usage every minute and when it stops.
  FCore->Signal(SIGTERM);
  ASSERT_EQ(FCore->WaitFor(20s), 0) << FCore->Stderr();
  FCore.reset();
  auto usage = StartIn(FNet->NameA(), {kPython, "-c",
                                       "import sqlite3,sys\n"
                                       "db = sqlite3.connect(sys.argv[1])\n"
                                       "print(*db.execute('SELECT SUM(RECV_BYTES), SUM(SEND_BYTES) FROM USAGE U JOIN "
                                       "PROCESS P ON P.ID = U.PROCESS_ID WHERE P.FILE_NAME = ?', (sys.argv[2],)).fetchone())",
                                       (FDir.Path() / "data" / "Quillon.DB").string(), python});
  ASSERT_EQ(usage->WaitFor(10s), 0) << usage->Stderr();
  double recv = 0, send = 0;
  std::istringstream(usage->Stdout()) >> recv >> send;
  const double wireRecv = after.RxIpBytes() - before.RxIpBytes();
  const double wireSend = after.TxIpBytes() - before.TxIpBytes();
  std::cout << "short-lived programs: " << recv << " of " << wireRecv << " bytes received, " << send << " of "
            << wireSend << " sent\n";
  EXPECT_GE(recv, wireRecv * 0.99);
  EXPECT_LE(recv, wireRecv * 1.01);
  EXPECT_GE(send, wireSend * 0.99);
  EXPECT_LE(send, wireSend * 1.01);
}

TEST_F(LinuxEngine, LanFilterDecidesWhetherLocalTrafficIsCounted) {
  // The link's documentation addresses are in none of the default LAN ranges: the stored
  // settings name its /30 as the only one.
  StopCore();
  EditDatabase("db.executemany('INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)', "
               "[('filter.count', '1'), ('filter.item.0', sys.argv[2])])\ndb.commit()",
               {FNet->AddrA4() + "-" + FNet->AddrB4()});
  StartCore();
  SetLanFilter(true);
  TClient local = StartClient({"download", FNet->AddrB4(), std::to_string(kTcpPort), "4000000", "8000000"});
  WaitReport(local);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(WaitForRecord(local.Pid())["recv_bytes"].get<double>(), 0);

  SetLanFilter(false);
  TClient counted = StartClient({"download", FNet->AddrB4(), std::to_string(kTcpPort), "4000000", "8000000"});
  WaitReport(counted);
  std::this_thread::sleep_for(1500ms);
  EXPECT_GE(WaitForRecord(counted.Pid())["recv_bytes"].get<double>(), 4000000 * 0.98);
}

// A limit on one program holds that program's packets only: another program's traffic is
// never queued, and both are counted as the interface saw them.
TEST_F(LinuxEngine, ProgramWithoutARuleIsNotQueuedBesideOneWithARule) {
  const std::string ruled = PythonCopy("python-ruled");
  TClient first = StartProgram(ruled, {"connect", FNet->AddrB4(), std::to_string(kTcpPort)});
  WaitReport(first);
  WaitForRecord(first.Pid());
  Qlctl({"limit", std::to_string(first.Pid()), "--recv", "1024"});
  std::this_thread::sleep_for(3s); // shaping mode starts

  // Alone, at full speed: not one packet through the queue.
  const std::uint64_t queuedBefore = QueuedPackets();
  TClient alone = StartClient({"download", FNet->AddrB4(), std::to_string(kTcpPort), "100000000"});
  WaitReport(alone);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(QueuedPackets(), queuedBefore);
  EXPECT_GE(Received(alone.Pid()), 100000000.0);
  EXPECT_LE(Received(alone.Pid()), 100000000.0 * 1.08);

  // Beside the limited program, both under load.
  const TIfCounters before = Interface();
  const std::uint64_t queuedBeside = QueuedPackets();
  TClient limited = StartProgram(ruled, {"stream", FNet->AddrB4(), std::to_string(kTcpPort), "8"});
  TClient free = StartClient({"stream", FNet->AddrB4(), std::to_string(kTcpPort), "8", "8000000"});
  WaitReport(limited);
  WaitReport(free);
  std::this_thread::sleep_for(1500ms);
  const TIfCounters after = Interface();
  const double limitedBytes = Received(limited.Pid());
  const double freeBytes = Received(free.Pid());
  std::cout << "limited " << limitedBytes << " bytes, free " << freeBytes << " bytes, queued "
            << QueuedPackets() - queuedBeside << " packets\n";
  // The limited one was held (about 1 MiB/s for 8 s, its slow start's burst on top: held
  // whole, its offload packets are a few hundred to a few thousand), the free one got what
  // it was offered.
  EXPECT_GT(QueuedPackets() - queuedBeside, 100u);
  EXPECT_LT(limitedBytes, 8 * 1024 * 1024 * 1.3);
  EXPECT_GT(limitedBytes, 8 * 1024 * 1024 * 0.8);
  EXPECT_GE(freeBytes, free.Report["bytes"].get<double>());
  const double wireRecv = after.RxIpBytes() - before.RxIpBytes();
  EXPECT_NEAR(limitedBytes + freeBytes, wireRecv, wireRecv * 0.02);
}

// The rule goes off and on again while both programs' traffic runs: the limited program's
// flows move between the queue and the copies, and nothing is lost or counted twice.
TEST_F(LinuxEngine, SwitchingARuleWhileTrafficRunsKeepsTheCounts) {
  const std::string ruled = PythonCopy("python-ruled");
  const std::string keeper = PythonCopy("python-keeper");
  // A second program with a rule keeps the service in shaping mode throughout.
  for (const std::string& program : {ruled, keeper}) {
    TClient first = StartProgram(program, {"connect", FNet->AddrB4(), std::to_string(kTcpPort)});
    WaitReport(first);
    WaitForRecord(first.Pid());
    Qlctl({"limit", std::to_string(first.Pid()), "--recv", "4096"});
  }
  std::this_thread::sleep_for(3s);

  const TIfCounters before = Interface();
  TClient switched = StartProgram(ruled, {"stream", FNet->AddrB4(), std::to_string(kTcpPort), "12", "3000000"});
  TClient free = StartClient({"stream", FNet->AddrB4(), std::to_string(kTcpPort), "12", "6000000"});
  TClient upload = StartProgram(ruled, {"upload", FNet->AddrB4(), std::to_string(kTcpPort), "12", "1000000"});
  WaitForRecord(switched.Pid());
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(1s);
    if (i % 2 == 0)
      Qlctl({"unblock", std::to_string(switched.Pid())});
    else
      Qlctl({"limit", std::to_string(switched.Pid()), "--recv", "4096", "--send", "4096"});
  }
  for (TClient* client : {&switched, &free, &upload}) WaitReport(*client);
  std::this_thread::sleep_for(1500ms);
  const TIfCounters after = Interface();
  double recv = 0, send = 0;
  for (TClient* client : {&switched, &free, &upload}) {
    recv += Received(client->Pid());
    send += Sent(client->Pid());
  }
  const double wireRecv = after.RxIpBytes() - before.RxIpBytes();
  const double wireSend = after.TxIpBytes() - before.TxIpBytes();
  std::cout << "switched rule: " << recv << " of " << wireRecv << " bytes received, " << send << " of " << wireSend
            << " sent\n";
  EXPECT_NEAR(recv, wireRecv, wireRecv * 0.02);
  EXPECT_NEAR(send, wireSend, wireSend * 0.02);
}

TEST_F(LinuxEngine, LimitedDownloadKeepsToItsRate) {
  // Limits belong to the program file: set on a first run, they hold the next from its start
  // (a download cut from full speed to a trickle spends its first seconds in time-outs).
  TClient first = StartClient({"connect", FNet->AddrB4(), std::to_string(kTcpPort)});
  WaitReport(first);
  WaitForRecord(first.Pid());
  Qlctl({"limit", std::to_string(first.Pid()), "--recv", "256"});
  std::this_thread::sleep_for(2s); // shaping mode starts
  TClient stream = StartClient({"stream", FNet->AddrB4(), std::to_string(kTcpPort), "22"});
  // The sender's slow start overruns the program's queue once; its recovery is over in a
  // few seconds, after which it keeps the queue from running dry.
  std::this_thread::sleep_for(8s);
  const double rate = MeasureRate(true);
  std::cout << "limited download: " << rate << " bytes per second\n";
  EXPECT_NEAR(rate, 256.0 * 1024, 256.0 * 1024 * 0.05);
}

TEST_F(LinuxEngine, LimitedUploadKeepsToItsRate) {
  TClient upload = StartClient({"upload", FNet->AddrB4(), std::to_string(kTcpPort), "16", "4000000"});
  WaitForRecord(upload.Pid());
  Qlctl({"limit", std::to_string(upload.Pid()), "--send", "256"});
  std::this_thread::sleep_for(3s);
  const double rate = MeasureRate(false);
  std::cout << "limited upload: " << rate << " bytes per second\n";
  EXPECT_NEAR(rate, 256.0 * 1024, 256.0 * 1024 * 0.05);
}

TEST_F(LinuxEngine, ReceiveDelayAddsToTheRoundTrip) {
  TClient baseline = StartClient({"ping", FNet->AddrB4(), std::to_string(kUdpPort), "20"});
  WaitReport(baseline);
  std::vector<double> plain = baseline.Report["rtts_ms"].get<std::vector<double>>();
  // Settings belong to the program file: the next run of the same program is delayed.
  WaitForRecord(baseline.Pid());
  Qlctl({"delay", std::to_string(baseline.Pid()), "--recv", "200"});
  std::this_thread::sleep_for(2s);
  TClient delayed = StartClient({"ping", FNet->AddrB4(), std::to_string(kUdpPort), "20"});
  WaitReport(delayed);
  std::vector<double> slow = delayed.Report["rtts_ms"].get<std::vector<double>>();
  // The first echo can come before the service has seen the new process.
  slow.erase(slow.begin());
  // Never less than the delay; a loaded machine wakes the re-inject thread a few ms late.
  const double added = Median(slow) - Median(plain);
  std::cout << "added round trip: " << added << " ms\n";
  EXPECT_GE(added, 198.0);
  EXPECT_LE(added, 215.0);
}

// Two programs share a machine-wide limit: the re-inject thread serves the high-priority
// queues first and holds low-priority packets back in a 200-ms window once they pass a
// tenth of the high ones; what the high ones leave of the limit still goes to the low.
TEST_F(LinuxEngine, PrioritiesShareAMachineWideLimit) {
  // Settings belong to program files, so the two clients run as two copies of Python.
  const std::string high = (FDir.Path() / "python-high").string();
  const std::string low = (FDir.Path() / "python-low").string();
  for (const std::string& copy : {high, low})
    std::filesystem::copy_file(kPython, copy, std::filesystem::copy_options::overwrite_existing);
  auto start = [&](const std::string& python, const std::vector<std::string>& args) {
    std::vector<std::string> argv{python, TRAFFIC_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return TClient{StartIn(FNet->NameA(), argv), {}};
  };
  for (const auto& [python, level] : {std::pair{high, "high"}, std::pair{low, "low"}}) {
    TClient first = start(python, {"connect", FNet->AddrB4(), std::to_string(kTcpPort)});
    WaitReport(first);
    WaitForRecord(first.Pid());
    Qlctl({"priority", std::to_string(first.Pid()), level});
  }
  Qlctl({"device-limit", "--recv", "512"});
  std::this_thread::sleep_for(2s);

  // Each is offered 400 kB/s: together more than the limit. The high-priority program gets
  // all it is offered and the low-priority one what is left. The low one starts first and
  // so has the lower pid: without priorities the table's order would serve it first.
  constexpr double kOffered = 400000;
  TClient slow = start(low, {"stream", FNet->AddrB4(), std::to_string(kTcpPort), "16", "400000"});
  std::this_thread::sleep_for(200ms);
  TClient fast = start(high, {"stream", FNet->AddrB4(), std::to_string(kTcpPort), "16", "400000"});
  ASSERT_LT(slow.Pid(), fast.Pid());
  std::this_thread::sleep_for(4s);
  const double fast0 = WaitForRecord(fast.Pid())["recv_bytes"].get<double>();
  const double slow0 = WaitForRecord(slow.Pid())["recv_bytes"].get<double>();
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(8s);
  const double fast1 = WaitForRecord(fast.Pid())["recv_bytes"].get<double>();
  const double slow1 = WaitForRecord(slow.Pid())["recv_bytes"].get<double>();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  const double fastRate = (fast1 - fast0) / seconds;
  const double slowRate = (slow1 - slow0) / seconds;
  // Counted bytes hold the headers too: a little more than the payload offered.
  EXPECT_NEAR(fastRate, kOffered * 1.03, kOffered * 0.1) << "high-priority bytes per second";
  EXPECT_LT(slowRate, fastRate / 2) << "low-priority bytes per second";
  EXPECT_NEAR(fastRate + slowRate, 512.0 * 1024, 512.0 * 1024 * 0.1);
}

// The service learns of a TCP connection at its handshake, a moment after the packets, so a
// new program's handshake (and an exchange in the same millisecond) can pass before its
// block applies; nothing passes after that.
TEST_F(LinuxEngine, BlockedProgramCannotExchangeData) {
  TClient first = StartClient({"connect", FNet->AddrB4(), std::to_string(kTcpPort)});
  WaitReport(first);
  EXPECT_TRUE(first.Report["connected"].get<bool>());
  WaitForRecord(first.Pid());
  Qlctl({"block", std::to_string(first.Pid())});
  std::this_thread::sleep_for(2s);
  TClient second = StartClient({"connect", FNet->AddrB4(), std::to_string(kTcpPort), "0.5"});
  WaitReport(second);
  EXPECT_FALSE(second.Report["connected"].get<bool>());
}

} // namespace
