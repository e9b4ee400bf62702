/*
 * Keeps a single process-wide netfilter shaping queue, shared by every handle joining from the
 * same network namespace, and turns kernel packets into WinDivert-style records. Join creates it
 * on first use and installs the iptables rules for the one receiving handle; Leave tears it down
 * with the last handle. ReadBatch reads queued packets and log copies and accepts unwanted ones at
 * once. PassOn, Reinject and ReleasePacket later settle held ids by verdict and resend taken
 * packets raw. FLock guards the held set and verdicts, FRulesLock the rules.
 */
#include "Platform/Linux/Divert/Queue/ShapingQueue.h"

#include "Common/Exceptions.h"
#include "Platform/Clock.h"
#include "Platform/Linux/Divert/Sniff/SniffedPacket.h"

#include <algorithm>
#include <cstring>
#include <linux/capability.h>
#include <linux/netfilter.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

constexpr std::uint8_t kShapingTcp = 6;
constexpr std::uint8_t kShapingUdp = 17;

// The registry of the process's queue.
std::mutex gRegistryLock;
// Join sets this and Leave clears it after its last handle goes; ReleasePacket reaches the queue
// only through it.
TShapingQueuePtr gQueue;            // guarded by gRegistryLock
std::uint32_t gNextRefBase = 0;     // guarded by gRegistryLock: keeps references of
                                    // successive queues apart

ino_t CurrentNetNs() {
  // Uses the inode of the thread's namespace file; it is 0 when the file cannot be read, so two
  // unreadable namespaces compare equal.
  struct stat info{};
  if (stat("/proc/thread-self/ns/net", &info) != 0) return 0;
  return info.st_ino;
}

// The IP header's length of a logged packet (0 when it does not say: a packet of more than
// 64 KiB, or an IPv6 jumbogram).
UINT IPLengthOf(const TNfLogPacket& copy) {
  // IPv4's total length at bytes 2-3 includes the header, but IPv6's payload length at bytes 4-5
  // does not, so the 40-byte fixed header is added: a payload of 1,400 gives 1,440.
  const std::uint8_t* p = copy.Payload;
  if ((p[0] >> 4) == 4 && copy.Length >= 4) return static_cast<UINT>((p[2] << 8) | p[3]);
  if ((p[0] >> 4) == 6 && copy.Length >= 6) {
    const UINT payload = static_cast<UINT>((p[4] << 8) | p[5]);
    return payload == 0 ? 0 : 40 + payload;
  }
  return 0;
}

bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return true; // let the operation itself tell
  // Capabilities are spread over 32-bit words; for example, capability 33 is bit 1 of data[1].
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

bool Fail(UINT32 error, const std::string& detail) {
  SetLastError(error, detail);
  return false;
}

} // namespace

// Records the namespace inode, which Join compares, and the namespace cookie, which
// THoldChoice::Open needs when packets are held by process.
TShapingQueue::TShapingQueue(ino_t netNs) : FNetNs(netNs) { CurrentNetnsCookie(FNetNsCookie); }

TShapingQueue::~TShapingQueue() = default;

TShapingQueuePtr TShapingQueue::Current() {
  std::lock_guard lock(gRegistryLock);
  return gQueue;
}

TShapingQueuePtr TShapingQueue::Join(const TDivertFilter& filter, bool receiver) {
  std::lock_guard lock(gRegistryLock);
  const ino_t netNs = CurrentNetNs();
  // Only one queue exists per process, so a join from a different namespace is refused rather than
  // given a second queue.
  if (gQueue && gQueue->FNetNs != netNs) {
    SetLastError(ERROR_NOT_SUPPORTED, "The shaping queue is already open in another network namespace.");
    return nullptr;
  }
  TShapingQueuePtr queue = gQueue;
  if (!queue) {
    // Checking capabilities up front lets the error name the missing one, instead of surfacing
    // later as a bind or socket failure.
    if (!HasCapability(CAP_NET_ADMIN)) {
      Fail(ERROR_ACCESS_DENIED, "CAP_NET_ADMIN not permitted: run as root or grant CAP_NET_ADMIN.");
      return nullptr;
    }
    if (!HasCapability(CAP_NET_RAW)) {
      Fail(ERROR_ACCESS_DENIED, "CAP_NET_RAW not permitted: run as root or grant CAP_NET_RAW.");
      return nullptr;
    }
    const std::string missing = TQueueRules::MissingTool();
    if (!missing.empty()) {
      Fail(ERROR_FILE_NOT_FOUND, missing + " not found: install the iptables package.");
      return nullptr;
    }
    try {
      queue.reset(new TShapingQueue(netNs));
    } catch (const Common::EOSError& e) {
      Fail(ERROR_FILE_NOT_FOUND, std::string("netfilter queue not available (") + e.what() + ").");
      return nullptr;
    }
    UINT32 error = 0;
    const std::string failure = queue->Create(error);
    if (!failure.empty()) {
      Fail(error, failure);
      return nullptr;
    }
    // A new queue takes the base that the last teardown left just past the previous queue's newest
    // id.
    queue->FRefBase = gNextRefBase;
  }

  // Only one handle may receive. The rules are installed for it alone, with its filter's LAN
  // ranges so that those packets skip the queue.
  if (receiver) {
    if (queue->FReceiverOpen) {
      Fail(ERROR_NOT_SUPPORTED, "Another handle already receives from the shaping queue.");
      return nullptr;
    }
    std::string failure;
    {
      std::lock_guard rulesLock(queue->FRulesLock);
      failure = queue->FRules->Install(LanRangesOf(filter.Text()));
    }
    if (!failure.empty()) {
      // If no handle holds the queue yet, a failed install tears it down; it was never stored in
      // gQueue.
      if (queue->FOpenHandles == 0) queue->Teardown();
      Fail(ERROR_NOT_SUPPORTED, "Cannot create the netfilter queue rules: " + failure + ".");
      return nullptr;
    }
    queue->FReceiverOpen = true;
  }
  ++queue->FOpenHandles;
  gQueue = queue;
  return queue;
}

std::string TShapingQueue::Create(UINT32& error) {
  // The held queue copies HeldCopyBytes with GSO, since the kernel keeps the packet itself. The
  // taken queue copies up to 65,535 bytes, since taken packets are sent again from that copy.
  for (const auto& [number, maxLen, gso, copyRange] :
       {std::tuple{HeldQueueNum, HeldQueueMaxLen, true, HeldCopyBytes},
        std::tuple{TakenQueueNum, TakenQueueMaxLen, false, std::uint32_t{0xFFFF}}}) {
    const int result = FSocket.Bind(number, maxLen, gso, copyRange);
    if (result == 0) continue;
    // EPERM and EBUSY become access denied; any other errno becomes file not found, with
    // strerror's text.
    if (result == EPERM) {
      error = ERROR_ACCESS_DENIED;
      return "CAP_NET_ADMIN not permitted: run as root or grant CAP_NET_ADMIN.";
    }
    if (result == EBUSY) {
      error = ERROR_ACCESS_DENIED;
      return "netfilter queue " + std::to_string(number) + " is in use by another program.";
    }
    error = ERROR_FILE_NOT_FOUND;
    return std::string("netfilter queue not available (nfnetlink_queue: ") + std::strerror(result) + ").";
  }
  if (const int result = FLog.Bind(LogGroup); result != 0) {
    error = result == EPERM || result == EBUSY ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return "netfilter log group " + std::to_string(LogGroup) + " not available (nfnetlink_log: " +
           std::strerror(result) + ").";
  }
  try {
    // The raw sender's mark matches the OUT chain's RETURN rule, so resent packets do not loop
    // back into the queue.
    FRaw = std::make_unique<TRawSender>(PacketMark);
    FRules = std::make_unique<TQueueRules>(HeldQueueNum, TakenQueueNum, PacketMark, THoldChoice::InBit,
                                           THoldChoice::OutBit, LogGroup);
  } catch (const Common::EOSError& e) {
    error = ERROR_ACCESS_DENIED;
    return std::string("Cannot open a raw socket for re-sent packets (") + e.what() + "): run as root or grant CAP_NET_RAW.";
  }
  return {};
}

void TShapingQueue::Leave(bool receiver) {
  std::lock_guard lock(gRegistryLock);
  // The receiver flag clears even while other handles remain, so a later handle may receive;
  // teardown waits for the count to reach 0.
  if (receiver) FReceiverOpen = false;
  if (--FOpenHandles > 0) return;
  Teardown();
  if (gQueue.get() == this) gQueue.reset();
}

// The order is needed. Detaching stops new packets, draining and batch verdicts settle everything
// the kernel holds, and only then are the chains removed, because removing them drops any packet
// still queued.
void TShapingQueue::Teardown() {
  {
    std::lock_guard rulesLock(FRulesLock);
    if (FRules && FRules->Installed()) FRules->Detach();
    FChoice.reset(); // the sockets lose their marks
  }
  {
    std::lock_guard readLock(FReadLock);
    std::lock_guard lock(FLock);
    // Whatever is still on the socket joins the held set, then one batch verdict per queue
    // lets every packet the kernel still holds go on.
    DrainSocket(nullptr);
    TVerdictBatch batch;
    // Each queue is answered up to the last id seen, which the drain just advanced, so read but
    // unanswered packets also go on.
    if (FHeld.Started()) batch.AddUpTo(HeldQueueNum, FHeld.Newest(), NF_ACCEPT);
    if (FTakenStarted) batch.AddUpTo(TakenQueueNum, FTakenNext - 1, NF_ACCEPT);
    FHeld.SettleAll();
    FSocket.Send(batch);
    FSocket.Unbind(HeldQueueNum);
    FSocket.Unbind(TakenQueueNum);
    FLog.Unbind(LogGroup);
    // With base 100 and newest id 41, the next queue's base becomes 142.
    if (FHeld.Started()) gNextRefBase = FRefBase + FHeld.Newest() + 1;
  }
  // Nothing is queued any more: the chains may go now.
  std::lock_guard rulesLock(FRulesLock);
  if (FRules && FRules->Installed()) FRules->Remove();
}

// Reference 0 marks taken packets and copies, which owe no kernel verdict. A false Settle means
// the id is not held, and then nothing is sent.
void TShapingQueue::ReleasePacket(const WINDIVERT_ADDRESS& addr) {
  if (addr.Reserved2 == 0) return;
  std::lock_guard registryLock(gRegistryLock);
  if (!gQueue) return;
  TShapingQueue& queue = *gQueue;
  std::lock_guard lock(queue.FLock);
  // Unsigned subtraction still recovers the id when base plus id wrapped past 2^32.
  const std::uint32_t id = addr.Reserved2 - queue.FRefBase;
  if (!queue.FHeld.Settle(id)) return;
  TVerdictBatch batch;
  batch.Add(HeldQueueNum, id, NF_DROP);
  queue.FSocket.Send(batch);
}

std::size_t TShapingQueue::HeldCount() {
  std::lock_guard lock(FLock);
  return FHeld.Count();
}

WINDIVERT_ADDRESS TShapingQueue::RecordOf(const TNfPacket& packet) const {
  WINDIVERT_ADDRESS addr{};
  // The timestamp is the tick count when the packet is read, not when it arrived.
  addr.Timestamp = static_cast<INT64>(Platform::GetTickCount64());
  addr.Layer = WINDIVERT_LAYER_NETWORK;
  addr.Event = WINDIVERT_EVENT_NETWORK_PACKET;
  addr.Outbound = packet.Hook == NF_INET_LOCAL_OUT ? 1 : 0;
  addr.IPv6 = packet.Length > 0 && (packet.Payload[0] >> 4) == 6 ? 1 : 0;
  // The kernel checks or fills the IPv4 header checksum before either hook.
  addr.IPChecksum = addr.IPv6 ? 0 : 1;
  // Transport checksums count as right unless the kernel left them unfinished, or an inbound
  // packet's checksum was not verified.
  const bool transportRight = !packet.ChecksumNotReady && !(packet.ChecksumNotVerified && !addr.Outbound);
  addr.Network.IfIdx = addr.Outbound ? packet.OutDev : packet.InDev;
  addr.Network.SubIfIdx = 0;
  // Which of the two applies is known once the packet is parsed (ReadBatch).
  addr.TCPChecksum = transportRight ? 1 : 0;
  addr.UDPChecksum = transportRight ? 1 : 0;
  return addr;
}

bool TShapingQueue::ReadBatch(const TDivertFilter& filter, std::vector<TQueuedPacket>& out, bool readQueue,
                              bool readLog) {
  FPackets.clear();
  FCopies.clear();
  // Either source may be skipped. The call returns false only when neither yields anything, and
  // copies are handled before FLock is taken.
  const bool held = readQueue && FSocket.Receive(FPackets);
  const bool logged = readLog && FLog.Receive(FCopies);
  if (!held && !logged) return false;
  ReadCopies(filter, out);
  if (!held) return true;
  TVerdictBatch batch;
  std::vector<std::uint32_t> missing, expired;
  bool anyTaken = false;
  std::uint32_t lastTaken = 0;

  std::lock_guard lock(FLock);
  for (const TNfPacket& packet : FPackets) {
    WINDIVERT_ADDRESS addr = RecordOf(packet);
    TFilterFields fields;
    // A held packet comes as its headers (the kernel re-injects its own copy); a taken one
    // must be whole, as its bytes are sent again.
    const bool parsed =
        packet.Truncated
            ? packet.Queue == HeldQueueNum &&
                  SniffedFields({packet.Payload, packet.Length, packet.WireLength}, packet.WireLength, addr, fields)
            : TFilterFields::FromPacket(packet.Payload, packet.Length, addr, fields);
    // A packet that cannot be parsed, or that the filter does not match, passes at once with an
    // accept.
    bool pass = !parsed || !filter.Match(fields);
    // Only the flag of the parsed protocol survives, so a UDP record never claims a right TCP
    // checksum.
    addr.TCPChecksum = addr.TCPChecksum && fields.Protocol == kShapingTcp;
    addr.UDPChecksum = addr.UDPChecksum && fields.Protocol == kShapingUdp;

    // Ids skipped since FTakenNext are accepted when the gap is within MaxGap. With FTakenNext 10
    // and id 13, ids 10 to 12 are accepted; an id below FTakenNext wraps to a huge gap and accepts
    // none.
    if (packet.Queue == TakenQueueNum) {
      // Ids never seen here were lost on the socket: the kernel may still hold them.
      if (FTakenStarted && packet.Id - FTakenNext <= THeldSet::MaxGap)
        for (std::uint32_t lost = FTakenNext; lost != packet.Id; ++lost) batch.Add(TakenQueueNum, lost, NF_ACCEPT);
      FTakenStarted = true;
      FTakenNext = packet.Id + 1;
      if (pass) {
        batch.Add(TakenQueueNum, packet.Id, NF_ACCEPT);
        continue;
      }
      anyTaken = true;
      lastTaken = packet.Id;
      // Reserved2 0 marks the record as taken: the batch drop below answers the kernel, and the
      // bytes leave later through the raw sender.
      addr.Reserved2 = 0;
      out.push_back({packet.Payload, packet.Length, packet.Length, addr});
      continue;
    }

    if (packet.Queue != HeldQueueNum) continue;
    const std::uint32_t reference = RefOf(FRefBase, packet.Id);
    // Reserved2 0 means "no reference": the one id that maps to it passes unshaped.
    if (reference == 0) pass = true;
    // Ids that Add reports in missing or expired are accepted below, so the kernel does not keep
    // them waiting.
    FHeld.Add(packet.Id, !pass, missing, expired);
    if (pass) {
      batch.Add(HeldQueueNum, packet.Id, NF_ACCEPT);
      continue;
    }
    addr.Reserved2 = reference;
    // The record carries the wire length, while only Length header bytes were copied.
    out.push_back({packet.Payload, packet.WireLength, packet.Length, addr});
  }
  for (std::uint32_t id : missing) batch.Add(HeldQueueNum, id, NF_ACCEPT);
  for (std::uint32_t id : expired) batch.Add(HeldQueueNum, id, NF_ACCEPT);
  // Every taken packet up to the last one read: the accepts above went first, so what the
  // batch verdict finds is exactly the taken ones.
  if (anyTaken) batch.AddUpTo(TakenQueueNum, lastTaken, NF_DROP);
  if (!batch.Empty()) FSocket.Send(batch);
  return true;
}

void TShapingQueue::ReadCopies(const TDivertFilter& filter, std::vector<TQueuedPacket>& out) {
  const INT64 now = static_cast<INT64>(Platform::GetTickCount64());
  for (const TNfLogPacket& copy : FCopies) {
    if (copy.Length == 0) continue;
    WINDIVERT_ADDRESS addr{};
    addr.Timestamp = now;
    addr.Layer = WINDIVERT_LAYER_NETWORK;
    addr.Event = WINDIVERT_EVENT_NETWORK_PACKET;
    addr.Sniffed = 1;
    addr.Outbound = copy.Hook == NF_INET_LOCAL_OUT ? 1 : 0;
    addr.IPv6 = (copy.Payload[0] >> 4) == 6 ? 1 : 0;
    addr.Network.IfIdx = addr.Outbound ? copy.OutDev : copy.InDev;
    // The log does not say how long the packet was: its IP header does.
    const TCapturedPacket captured{copy.Payload, copy.Length, std::max<UINT>(copy.Length, IPLengthOf(copy))};
    const UINT length = SniffedLength(captured);
    TFilterFields fields;
    // Copies that cannot be sized or parsed, or that the filter rejects, are skipped; a log copy
    // owes no verdict.
    if (length == 0 || !SniffedFields(captured, length, addr, fields) || !filter.Match(fields)) continue;
    // For example, a 1,500-byte packet logged with 128 bytes gives a length of 1,500 and 128
    // captured bytes.
    out.push_back({copy.Payload, length, std::min(copy.Length, length), addr});
  }
}

void TShapingQueue::StopQueueing() {
  std::lock_guard rulesLock(FRulesLock);
  // The chains stay until the queue goes (see TQueueRules::Remove).
  if (FRules && FRules->Installed()) FRules->Detach();
}

void TShapingQueue::PassOn(std::span<const TQueuedPacket> packets) {
  // Taken packets are out of the kernel already: they leave through the raw socket.
  std::vector<TSendPacket> resend;
  {
    std::lock_guard lock(FLock);
    TVerdictBatch batch;
    for (const TQueuedPacket& packet : packets) {
      if (packet.Addr.Sniffed) continue; // a copy: the packet has gone on
      // Reference 0 means a taken packet, which is resent whole. Otherwise the held id is accepted
      // only if Settle finds it still held, so it gets no second verdict.
      if (packet.Addr.Reserved2 == 0)
        resend.push_back({packet.Data, packet.Length, &packet.Addr});
      else if (FHeld.Settle(packet.Addr.Reserved2 - FRefBase))
        batch.Add(HeldQueueNum, packet.Addr.Reserved2 - FRefBase, NF_ACCEPT);
    }
    if (!batch.Empty()) FSocket.Send(batch);
  }
  if (!resend.empty()) {
    std::vector<const TSendPacket*> pointers;
    for (const TSendPacket& packet : resend) pointers.push_back(&packet);
    // The raw send happens outside FLock under its own lock, because TRawSender::Send serves one
    // thread at a time.
    std::lock_guard sendLock(FSendLock);
    FRaw->Send(pointers);
  }
}

// Each packet left on the socket is recorded: held ids go into the held set as passing, and taken
// ids advance FTakenNext, so later batch verdicts cover them. With acceptEach set, each packet
// also gets its own accept.
void TShapingQueue::DrainSocket(TVerdictBatch* acceptEach) {
  std::vector<std::uint32_t> ignored;
  while (FSocket.Receive(FPackets) && !FPackets.empty()) {
    for (const TNfPacket& packet : FPackets) {
      if (packet.Queue == HeldQueueNum) {
        FHeld.Add(packet.Id, false, ignored, ignored);
      } else {
        FTakenStarted = true;
        FTakenNext = packet.Id + 1;
      }
      if (acceptEach) acceptEach->Add(packet.Queue, packet.Id, NF_ACCEPT);
    }
  }
}

// Detaching first stops new arrivals, so the drain below can empty the socket.
void TShapingQueue::LetThrough(std::span<const TQueuedPacket> undelivered) {
  StopQueueing();
  PassOn(undelivered);
  // What is still on the socket never reached the engine: it goes on.
  std::lock_guard lock(FLock);
  TVerdictBatch batch;
  DrainSocket(&batch);
  if (!batch.Empty()) FSocket.Send(batch);
}

void TShapingQueue::AddAccepts(std::vector<std::uint32_t>& ids, TVerdictBatch& batch) {
  if (ids.empty()) return;
  // Oldest first (ids compared relative to the newest, modulo 2^32).
  const std::uint32_t newest = FHeld.Newest();
  // Ids are sorted by distance below the newest, largest first, which handles wraparound. With
  // newest 5, id 4294967295 is 6 below and comes before 3.
  std::sort(ids.begin(), ids.end(), [newest](std::uint32_t a, std::uint32_t b) { return newest - a > newest - b; });
  std::size_t run = 0;
  while (run < ids.size() && FHeld.BeforeAllHeld(ids[run])) ++run;
  // One AddUpTo covers the leading ids for which BeforeAllHeld holds, but only when there are at
  // least two; a single one goes to the per-id loop.
  if (run >= 2) {
    batch.AddUpTo(HeldQueueNum, ids[run - 1], NF_ACCEPT);
  } else {
    run = 0;
  }
  for (std::size_t i = run; i < ids.size(); ++i) batch.Add(HeldQueueNum, ids[i], NF_ACCEPT);
}

// FRulesLock keeps the rule and mark changes in order against teardown's Detach and Remove.
bool TShapingQueue::DivertProcesses(std::span<const TDivertChoice> choices, bool all) {
  std::lock_guard rulesLock(FRulesLock);
  if (!FRules || !FRules->Installed()) {
    SetLastError(ERROR_NOT_SUPPORTED, "No handle receives from the shaping queue.");
    return false;
  }
  if (all) {
    // The rule first: a packet met by none of the two ways would be lost to the counts.
    if (const std::string failure = FRules->SetHoldAll(true); !failure.empty()) {
      SetLastError(ERROR_NOT_SUPPORTED, "Cannot change the netfilter queue rules: " + failure + ".");
      return false;
    }
    if (FChoice) FChoice->Set({});
    return true;
  }
  if (!FChoice) {
    std::string error;
    FChoice = THoldChoice::Open(FNetNsCookie, error);
    if (!FChoice) {
      SetLastError(ERROR_NOT_SUPPORTED, "Cannot hold packets by process: " + error + ".");
      return false;
    }
  }
  // The marks first, then the rule that reads them.
  FChoice->Set(choices);
  if (const std::string failure = FRules->SetHoldAll(false); !failure.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED, "Cannot change the netfilter queue rules: " + failure + ".");
    return false;
  }
  return true;
}

// Caller-built records are settled like PassOn's, with held accepts batched by AddAccepts. The
// result reports only whether the verdict batch was sent, not the raw resends.
bool TShapingQueue::Reinject(std::span<const TSendPacket> packets) {
  std::vector<const TSendPacket*> resend;
  bool verdictsSent = true;
  {
    std::vector<std::uint32_t> accepts;
    std::lock_guard lock(FLock);
    for (const TSendPacket& packet : packets) {
      const UINT32 reference = packet.Addr->Reserved2;
      if (reference == 0) {
        resend.push_back(&packet);
        continue;
      }
      const std::uint32_t id = reference - FRefBase;
      if (FHeld.Settle(id)) accepts.push_back(id);
    }
    if (!accepts.empty()) {
      TVerdictBatch batch;
      AddAccepts(accepts, batch);
      verdictsSent = FSocket.Send(batch);
    }
  }
  if (!resend.empty()) {
    std::lock_guard sendLock(FSendLock);
    FRaw->Send(resend);
  }
  return verdictsSent;
}

} // namespace Platform::Divert::Linux
