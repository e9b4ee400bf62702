/*
 * Connects a simulated network backend, a database, a logger, settings and a usage queue. Tests
 * then build the process table and the three packet threads on top of them. Helpers inject flow
 * events and packets into the simulated network. They keep pace with the flow thread by following
 * each real event with a marker flow, whose appearance in or removal from the flow map shows the
 * earlier event was handled. Counter readers go through Locked and return zero for a missing
 * process or connection, so WaitUntil can poll them from the start.
 */
#include "Core/Threads/ThreadsFixture.h"

#include "Core/Threads/PacketFlow.h"
#include "Cross/SQLite/SQLiteDB.h"
#include "Platform/Divert/DivertBackend.h"
#include "Platform/Sim/PacketBuilder.h"

#include <thread>

namespace ThreadsTest {

using namespace Platform::Divert;
using Platform::Sim::TSimFlow;

namespace {

// The process behind the marker flows of Establish.
constexpr Platform::TProcessId kMarkerPid = 999;

// Makes an SQL string literal out of a path for StoreProcess.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

} // namespace

void TEngineFixture::SetUp() {
  // The simulated network is selected before any thread exists, so every thread created later
  // opens its handles on it.
  FNet = Platform::Sim::TSimNetwork::Create();
  SelectBackend(FNet);
  FDatabase = std::make_unique<Core::TDatabase>(FDir.Path());
  // The exit callback records codes instead of ending the process. It takes FExitLock because a
  // packet thread may call it while TearDown reads the list.
  FLogger = std::make_unique<Core::TLogger>(*FDatabase, [this](int code) {
    std::lock_guard lock(FExitLock);
    FExitCodes.push_back(code);
  });
  FSettings = std::make_unique<Core::TSettings>(*FDatabase);
  FSettings->LoadCommonParams();
  FUsageQueue = std::make_unique<Core::TUsageQueue>(*FDatabase);
  FProcesses.AddProcess({kPidA, kPathA, "Alpha"});
  FProcesses.AddProcess({kPidB, kPathB, "Bravo"});
  FProcesses.AddProcess({kPidC, kPathC, "Charlie"});
  // The marker process is registered so that marker flows resolve to a known item like real ones.
  FProcesses.AddProcess({kMarkerPid, "/usr/bin/marker", "Marker"});
}

void TEngineFixture::TearDown() {
  // Threads go first because they hold references to the table, settings, database and logger. The
  // table then goes before the usage queue and database it was built with.
  StopThreads();
  FTable.reset();
  FUsageQueue.reset();
  FSettings.reset();
  FLogger.reset();
  FDatabase.reset();
  // An empty backend pointer detaches the simulated network before the next test creates its own.
  SelectBackend(IDivertBackendPtr());
  std::lock_guard lock(FExitLock);
  EXPECT_TRUE(FExitCodes.empty()) << "a fatal event was logged";
}

void TEngineFixture::CreateTable(bool startShapingTimer) {
  Core::TProcessDictionaryOptions options;
  options.StartShapingTimer = startShapingTimer;
  // The options carry only the timer switch; the table shares FProcesses with the fixture, so
  // RemoveProcess in a test is visible to it.
  FTable = std::make_unique<Core::TProcessDictionary>(*FDatabase, *FLogger, *FUsageQueue, FProcesses, options);
}

void TEngineFixture::StartThreads() {
  FFlowThread = std::make_unique<Core::TFlowThread>(*FTable, *FSettings, *FLogger);
  FEnqueueThread = std::make_unique<Core::TEnqueueThread>(*FTable, *FSettings, *FDatabase, *FLogger);
  FDequeueThread = std::make_unique<Core::TDequeueThread>(*FTable, *FSettings, *FDatabase, *FLogger);
}

void TEngineFixture::StopThreads() {
  FFlowThread.reset();
  FEnqueueThread.reset();
  FDequeueThread.reset();
}

// Columns not in TProcessRow get fixed values: an empty FILE_DESC and FLAGS 0.
void TEngineFixture::StoreProcess(const std::string& path, const TProcessRow& row) {
  Cross::TSQLiteLock lock(*FDatabase);
  FDatabase->ExecSQL("INSERT INTO PROCESS (FILE_NAME, FILE_DESC, FLAGS, PRIORITY, CTRL_TYPE, RECV_LIMIT, SEND_LIMIT, "
                     "RECV_DELAY, SEND_DELAY, SKIPPED) VALUES (" +
                     Quoted(path) + ", '', 0, " + std::to_string(row.Priority) + ", " + std::to_string(row.CtrlType) +
                     ", " + std::to_string(row.RecvLimit) + ", " + std::to_string(row.SendLimit) + ", " +
                     std::to_string(row.RecvDelay) + ", " + std::to_string(row.SendDelay) + ", " +
                     (row.Skipped ? "1" : "0") + ")");
}

void TEngineFixture::StoreDevice(int ctrlType, int recvLimit, int sendLimit, int recvDelay, int sendDelay) {
  Cross::TSQLiteLock lock(*FDatabase);
  // The device row always has ID 0, and REPLACE lets repeated calls overwrite it instead of
  // failing on the key.
  FDatabase->ExecSQL("INSERT OR REPLACE INTO DEVICE (ID, CTRL_TYPE, RECV_LIMIT, SEND_LIMIT, RECV_DELAY, SEND_DELAY) "
                     "VALUES (0, " +
                     std::to_string(ctrlType) + ", " + std::to_string(recvLimit) + ", " + std::to_string(sendLimit) +
                     ", " + std::to_string(recvDelay) + ", " + std::to_string(sendDelay) + ")");
}

TSimFlow TEngineFixture::Flow(Platform::TProcessId pid, std::uint16_t localPort, const std::string& local,
                              const std::string& remote) {
  TSimFlow flow;
  flow.ProcessId = pid;
  flow.LocalAddr = Common::TIPAddr::Create(local);
  flow.RemoteAddr = Common::TIPAddr::Create(remote);
  flow.LocalPort = localPort;
  // Every flow defaults to remote port 443; a test may change the returned value, as the HTTP host
  // test does with 80.
  flow.RemotePort = 443;
  return flow;
}

void TEngineFixture::Establish(const TSimFlow& flow) {
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, flow);
  // Each marker gets a fresh port, so its hash has not been seen before. The flow thread handles
  // events in order, so once the marker's hash is in FlowHash, the event for flow has been handled
  // too.
  const TSimFlow marker = Flow(kMarkerPid, FNextMarkerPort++);
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, marker);
  const std::uint64_t hash = HashOf(marker);
  ASSERT_TRUE(WaitUntil([&] { return Locked([&](Core::TProcessDictionary& t) { return t.FlowHash().ContainsKey(hash); }); }))
      << "the flow thread did not register the marker flow";
}

void TEngineFixture::Delete(const TSimFlow& flow) {
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_DELETED, flow);
  // A marker's establish and delete: once its entry is gone again, flow's event is done.
  const TSimFlow marker = Flow(kMarkerPid, FNextMarkerPort++);
  const std::uint64_t hash = HashOf(marker);
  // Establish waits for the marker's entry and uses a marker of its own, so each Delete advances
  // FNextMarkerPort by two. Waiting for the entry's removal afterwards shows the delete of flow
  // came first.
  Establish(marker);
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_DELETED, marker);
  ASSERT_TRUE(WaitUntil([&] { return Locked([&](Core::TProcessDictionary& t) { return !t.FlowHash().ContainsKey(hash); }); }));
}

std::vector<std::uint8_t> TEngineFixture::Packet(const TSimFlow& flow, bool outbound, std::size_t payload,
                                                 std::uint16_t id) {
  // The payload is that many 'Z' bytes, so an IPv4 TCP packet measures payload plus kHeaders, for
  // example 100 + 40 = 140.
  return Packet(flow, outbound, std::string(payload, 'Z'), id);
}

std::vector<std::uint8_t> TEngineFixture::Packet(const TSimFlow& flow, bool outbound, const std::string& payload,
                                                 std::uint16_t id) {
  Platform::Sim::TPacketDesc desc;
  // Outbound packets go from the local endpoint to the remote one; inbound ones swap addresses and
  // ports.
  desc.Src = outbound ? flow.LocalAddr : flow.RemoteAddr;
  desc.Dst = outbound ? flow.RemoteAddr : flow.LocalAddr;
  desc.SrcPort = outbound ? flow.LocalPort : flow.RemotePort;
  desc.DstPort = outbound ? flow.RemotePort : flow.LocalPort;
  desc.Protocol = flow.Protocol;
  desc.Payload.assign(payload.begin(), payload.end());
  desc.Id = id;
  return Platform::Sim::BuildPacket(desc);
}

void TEngineFixture::Inject(const TSimFlow& flow, bool outbound, std::size_t payload, std::uint16_t id) {
  ASSERT_TRUE(FNet->InjectPacket(Packet(flow, outbound, payload, id), outbound));
}

void TEngineFixture::InjectUnknown(std::uint16_t id, std::uint16_t localPort) {
  Inject(Flow(0, localPort, kLocal, "198.51.100.7"), false, 100, id);
}

std::uint16_t TEngineFixture::IdOf(const std::vector<std::uint8_t>& packet) {
  // Reads the IPv4 identification field, stored big-endian at bytes 4 and 5: bytes 0x01 and 0x02
  // give 258.
  return static_cast<std::uint16_t>((packet.at(4) << 8) | packet.at(5));
}

std::uint64_t TEngineFixture::HashOf(const TSimFlow& flow) {
  // Only the outbound packet is hashed, through the same WinDivert parse and PacketFlowHash the
  // engine uses. ConnectionRecv looks up inbound counters by this same key.
  const std::vector<std::uint8_t> packet = flow.Packet(true);
  PWINDIVERT_IPHDR ip = nullptr;
  PWINDIVERT_IPV6HDR ipv6 = nullptr;
  UINT8 protocol = 0;
  PWINDIVERT_TCPHDR tcp = nullptr;
  PWINDIVERT_UDPHDR udp = nullptr;
  EXPECT_TRUE(WinDivertHelperParsePacket(packet.data(), static_cast<UINT>(packet.size()), &ip, &ipv6, &protocol,
                                         nullptr, nullptr, &tcp, &udp, nullptr, nullptr, nullptr, nullptr));
  return Core::PacketFlowHash(ip, ipv6, protocol, tcp, udp);
}

bool TEngineFixture::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the first sleep, so one already true returns at once. It is
  // polled every millisecond until the deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool TEngineFixture::WaitReinjected(std::size_t count, std::chrono::milliseconds timeout) {
  // Uses >=, so extra re-injections beyond count still end the wait.
  return FNet->WaitUntil([count](const Platform::Sim::TSimStats& s) { return s.Reinjected >= count; }, timeout);
}

int TEngineFixture::RecvQueued(Platform::TProcessId pid) {
  return Locked([pid](Core::TProcessDictionary& t) {
    Core::TProcessItem* item = t.GetItem(pid);
    // A missing process reads as zero queued packets, the same as an empty queue.
    return item ? item->RecvQueue().Count() : 0;
  });
}

int TEngineFixture::SendQueued(Platform::TProcessId pid) {
  return Locked([pid](Core::TProcessDictionary& t) {
    Core::TProcessItem* item = t.GetItem(pid);
    return item ? item->SendQueue().Count() : 0;
  });
}

std::uint64_t TEngineFixture::ProcessRecv(Platform::TProcessId pid) {
  return Locked([pid](Core::TProcessDictionary& t) -> std::uint64_t {
    Core::TProcessItem* item = t.GetItem(pid);
    return item ? item->RecvFlow().ByteCount() : 0;
  });
}

std::uint64_t TEngineFixture::ProcessSend(Platform::TProcessId pid) {
  return Locked([pid](Core::TProcessDictionary& t) -> std::uint64_t {
    Core::TProcessItem* item = t.GetItem(pid);
    return item ? item->SendFlow().ByteCount() : 0;
  });
}

std::uint64_t TEngineFixture::ConnectionRecv(Platform::TProcessId pid, const TSimFlow& flow) {
  const std::uint64_t hash = HashOf(flow);
  return Locked([&](Core::TProcessDictionary& t) -> std::uint64_t {
    Core::TProcessItem* item = t.GetItem(pid);
    Core::TConnectionItem* connection = item ? item->Connections().GetItem(hash) : nullptr;
    return connection ? connection->RecvFlow().ByteCount() : 0;
  });
}

std::uint64_t TEngineFixture::ConnectionSend(Platform::TProcessId pid, const TSimFlow& flow) {
  const std::uint64_t hash = HashOf(flow);
  return Locked([&](Core::TProcessDictionary& t) -> std::uint64_t {
    Core::TProcessItem* item = t.GetItem(pid);
    Core::TConnectionItem* connection = item ? item->Connections().GetItem(hash) : nullptr;
    return connection ? connection->SendFlow().ByteCount() : 0;
  });
}

std::vector<std::string> TEngineFixture::Events() {
  // Flushing first writes the logger's pending events to the EVENT table. Each row comes back as
  // "type|text" in insertion order, the form the "0|..." prefixes in the tests match.
  FLogger->Flush();
  std::vector<std::string> rows;
  Cross::TSQLiteLock lock(*FDatabase);
  Cross::TSQLiteQuery query(*FDatabase, "SELECT MESSAGE_TYPE, MESSAGE_TEXT FROM EVENT ORDER BY ID");
  while (FDatabase->Next()) rows.push_back(FDatabase->GetFieldAsString(0) + "|" + FDatabase->GetFieldAsString(1));
  // The query is freed while the database lock is still held.
  query.Free();
  return rows;
}

} // namespace ThreadsTest
