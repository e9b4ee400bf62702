/*
 * Implements the simulated diversion backend: TSimNetwork carries injected packets past the open
 * TSimHandle objects in priority order, queuing copies or held packets on each handle's deque, and
 * records what leaves the stack. Open puts a raw handle pointer into FHandles, sorted by priority;
 * RecvEx blocks on the handle's FArrived until Route or InjectFlowEvent pushes an entry, or until
 * Shutdown or Close wakes it. SendEx copies the caller's batch, then either re-injects it at once
 * through Reinject and Route, starting below the sender's priority, or parks it in FPendingSends
 * until CompletePendingSends. The network's single FLock guards all shared state, including each
 * handle's queue and flags, and each change calls Changed so WaitUntil re-checks its condition.
 */
#include "Platform/Sim/SimNetwork.h"

#include "Common/Exceptions.h"
#include "Platform/Clock.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace Platform::Sim {

using namespace Divert;

namespace {

constexpr const char* kSimNetworkUnit = "Platform.Sim";

// The four host-order words of a flow record address.
void ToSimFlowWords(const Common::TIPAddr& addr, UINT32 words[4]) {
  if (addr.Ver == Common::atIPv4) {
    words[0] = ntohl(addr.V4Addr);
    words[1] = 0x0000FFFF;
    words[2] = 0;
    words[3] = 0;
    return;
  }
  // Word i of the address (bytes 4i..4i+3, network order) goes to slot 3-i; for 2001:db8::1,
  // words[3] is 0x20010db8 and words[0] is 0x00000001.
  for (int i = 0; i < 4; ++i) {
    UINT32 word;
    std::memcpy(&word, addr.V6Addr.Byte + 4 * i, 4);
    words[3 - i] = ntohl(word);
  }
}

// Each bit is set only when VerifyChecksums finds that checksum right, so a missing TCP or UDP
// header leaves its bit clear.
void SetChecksumBits(WINDIVERT_ADDRESS& addr, std::span<const std::uint8_t> data) {
  const TChecksums sums = VerifyChecksums(data);
  addr.IPChecksum = sums.IP;
  addr.TCPChecksum = sums.TCP;
  addr.UDPChecksum = sums.UDP;
}

} // namespace

// Only addresses, ports and protocol come from the flow; the other TPacketDesc fields keep their
// defaults. Payload byte i is i mod 256 after the cast.
std::vector<std::uint8_t> TSimFlow::Packet(bool outbound, std::size_t payloadSize) const {
  TPacketDesc desc;
  desc.Src = outbound ? LocalAddr : RemoteAddr;
  desc.Dst = outbound ? RemoteAddr : LocalAddr;
  desc.SrcPort = outbound ? LocalPort : RemotePort;
  desc.DstPort = outbound ? RemotePort : LocalPort;
  desc.Protocol = Protocol;
  desc.Payload.resize(payloadSize);
  for (std::size_t i = 0; i < payloadSize; ++i) desc.Payload[i] = static_cast<std::uint8_t>(i);
  return BuildPacket(desc);
}

// ---------------------------------------------------------------------------------------

class TSimHandle final : public IDivertHandle {
public:
  TSimHandle(TSimNetworkPtr network, TDivertFilterPtr filter, WINDIVERT_LAYER layer, INT16 priority, UINT64 flags,
             std::uint64_t order)
      : FNetwork(std::move(network)), FFilter(std::move(filter)), FLayer(layer), FPriority(priority), FFlags(flags),
        FOrder(order) {}

  // The handle's FNetwork reference keeps the network, and so FLock, alive here; Close sets
  // FClosed so the destructor does not unregister twice.
  ~TSimHandle() override {
    // A handle released without WinDivertClose (its table entry gone with the process
    // state) still leaves the network.
    std::lock_guard lock(FNetwork->FLock);
    if (!FClosed) FNetwork->Unregister(this);
  }

  bool RecvEx(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords, UINT* records,
              LPOVERLAPPED overlapped) override;
  bool SendEx(std::span<const TSendPacket> packets, UINT totalLen, UINT* sendLen, LPOVERLAPPED overlapped) override;
  bool Shutdown(WINDIVERT_SHUTDOWN how) override;
  void Close() override;
  bool DivertProcesses(std::span<const TDivertChoice> choices, bool all) override;

  // Fixed at open.
  const TSimNetworkPtr FNetwork;
  const TDivertFilterPtr FFilter;
  const WINDIVERT_LAYER FLayer;
  const INT16 FPriority;
  const UINT64 FFlags;
  const std::uint64_t FOrder;

  struct TQueued {
    WINDIVERT_ADDRESS Addr;
    std::vector<std::uint8_t> Data; // empty for flow events
  };
  // Guarded by FNetwork->FLock.
  std::deque<TQueued> FQueue;
  bool FRecvShut = false;
  bool FSendShut = false;
  bool FClosed = false;
  std::condition_variable FArrived; // queue grew, shut down or closed

  // Route and InjectFlowEvent skip handles for which this is false, so after a receive shutdown
  // nothing new arrives but what is already queued can still be read.
  bool Receives() const { return (FFlags & WINDIVERT_FLAG_SEND_ONLY) == 0 && !FRecvShut && !FClosed; }
};

bool TSimHandle::RecvEx(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords,
                        UINT* records, LPOVERLAPPED overlapped) {
  *recvLen = 0;
  *records = 0;
  if (FFlags & WINDIVERT_FLAG_SEND_ONLY) {
    SetLastError(ERROR_ACCESS_DENIED, "The handle was opened SEND_ONLY.");
    return false;
  }

  TSimNetwork& net = *FNetwork;
  std::unique_lock lock(net.FLock);
  // The thread waits only when there is nothing to return and no shutdown or close.
  // BlockedReceivers lets a test WaitUntil a receiver is parked before it injects.
  if (FQueue.empty() && !FRecvShut && !FClosed) {
    ++net.FStats.BlockedReceivers;
    net.Changed();
    FArrived.wait(lock, [this] { return !FQueue.empty() || FRecvShut || FClosed; });
    --net.FStats.BlockedReceivers;
  }
  // Close clears the queue, so a closed handle returns ERROR_OPERATION_ABORTED even if entries
  // arrived before the close.
  if (FClosed) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return false;
  }
  // Reached only after a receive shutdown with an empty queue, so readers can drain what was
  // queued and then stop.
  if (FQueue.empty()) {
    SetLastError(ERROR_NO_DATA);
    return false;
  }

  auto* out = static_cast<std::uint8_t*>(packet);
  UINT used = 0;
  UINT count = 0;
  bool truncated = false;
  // With maxRecords 0 the loop never runs and the call succeeds with zero records.
  while (!FQueue.empty() && count < maxRecords) {
    TQueued& head = FQueue.front();
    const UINT size = static_cast<UINT>(head.Data.size());
    // Only the first record may be cut short; later records are taken only if they fit whole. With
    // packetLen 100 and queued sizes 60 and 50, the first is copied and the second waits (50 >
    // 40).
    if (count > 0 && (out == nullptr || size > packetLen - used)) break;
    if (out != nullptr) {
      // A first packet of 150 bytes into a 100-byte buffer copies 100 and is still popped from the
      // queue, so the rest of it is gone.
      const UINT copied = std::min(size, packetLen - used);
      if (copied > 0) std::memcpy(out + used, head.Data.data(), copied);
      used += copied;
      truncated = copied < size;
    }
    // addr must have room for maxRecords entries. Diverted records keep their Reserved2 reference,
    // so the packet stays in FHeld until it is re-injected or released.
    addr[count++] = head.Addr;
    FQueue.pop_front();
    // Without a buffer (flow events, or a packet dropped unread) one record per call.
    if (out == nullptr || truncated) break;
  }
  net.FStats.Received += count;
  net.Changed();
  *recvLen = used;
  *records = count;
  // recvLen and records are already set, so the caller sees how much was copied even though the
  // call fails.
  if (truncated) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  // Overlapped receives complete before returning, because the wait above already happened.
  if (overlapped) CompleteOverlapped(overlapped, used);
  return true;
}

// The checks on flags and layer come before any copy; a SEND_ONLY or FLOW handle never reaches the
// network.
bool TSimHandle::SendEx(std::span<const TSendPacket> packets, UINT totalLen, UINT* sendLen, LPOVERLAPPED overlapped) {
  if (FFlags & WINDIVERT_FLAG_RECV_ONLY) {
    SetLastError(ERROR_ACCESS_DENIED, "The handle was opened RECV_ONLY.");
    return false;
  }
  if (FLayer != WINDIVERT_LAYER_NETWORK) {
    SetLastError(ERROR_INVALID_PARAMETER, "Only NETWORK layer handles inject packets.");
    return false;
  }

  // Copies taken before the lock: the caller's buffers may be reused once we return.
  std::vector<TSimNetwork::TPacket> batch(packets.size());
  // senderAddrs keeps each record exactly as passed, including Reserved2 and Sniffed, for the
  // held-reference bookkeeping and the Reinjected records; out.Addr is normalised.
  std::vector<WINDIVERT_ADDRESS> senderAddrs(packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const TSendPacket& in = packets[i];
    TSimNetwork::TPacket& out = batch[i];
    // Each TSendPacket must carry a non-null Addr.
    senderAddrs[i] = *in.Addr;
    out.Data.assign(in.Data, in.Data + in.Length);
    out.Reinjected = true;
    out.Addr = *in.Addr;
    out.Addr.Layer = WINDIVERT_LAYER_NETWORK;
    out.Addr.Event = WINDIVERT_EVENT_NETWORK_PACKET;
    // Reserved2 is cleared later in Reinject, after it has been used to settle the held reference.
    out.Addr.Sniffed = 0;
    // The layer has parsed these bytes already.
    TFilterFields::FromPacket(out.Data.data(), in.Length, out.Addr, out.Fields);
    out.Addr.IPv6 = out.Fields.IPv6;
    // The bits come from the bytes actually sent, so a packet a test edited without fixing its
    // checksums is flagged as such.
    SetChecksumBits(out.Addr, out.Data);
  }

  TSimNetwork& net = *FNetwork;
  std::lock_guard lock(net.FLock);
  // Send shutdown is checked under the lock, after the copies, so a failed send only wastes the
  // copies.
  if (FSendShut) {
    SetLastError(ERROR_NO_DATA);
    return false;
  }
  // A send without OVERLAPPED always completes immediately, whatever mode the test set.
  const auto mode = overlapped ? net.FSendCompletion : TSimNetwork::TSendCompletion::Immediate;
  // The batch is moved into the pending list. The caller's OVERLAPPED is stored raw and must stay
  // valid until CompletePendingSends.
  if (mode == TSimNetwork::TSendCompletion::Deferred) {
    BeginOverlapped(overlapped);
    net.FPendingSends.push_back({std::move(batch), std::move(senderAddrs), FPriority, overlapped, totalLen});
    ++net.FStats.PendingSends;
    net.Changed();
    SetLastError(ERROR_IO_PENDING);
    return false;
  }

  // Route skips handles with priority >= FPriority, so the packet goes on only at lower-priority
  // handles and the sender never sees its own re-injection.
  net.Reinject(batch, senderAddrs, FPriority);
  if (overlapped) CompleteOverlapped(overlapped, totalLen);
  // The work is done and the OVERLAPPED completed, but the call still reports ERROR_IO_PENDING and
  // leaves sendLen unwritten.
  if (mode == TSimNetwork::TSendCompletion::PendingCompleted) {
    SetLastError(ERROR_IO_PENDING);
    return false;
  }
  if (sendLen) *sendLen = totalLen;
  return true;
}

// The flags are only ever set. notify_all wakes blocked receivers, which then return ERROR_NO_DATA
// on an empty queue.
bool TSimHandle::Shutdown(WINDIVERT_SHUTDOWN how) {
  std::lock_guard lock(FNetwork->FLock);
  if (how & WINDIVERT_SHUTDOWN_RECV) FRecvShut = true;
  if (how & WINDIVERT_SHUTDOWN_SEND) FSendShut = true;
  FArrived.notify_all();
  FNetwork->Changed();
  return true;
}

// Safe to call twice: the second call returns at once.
void TSimHandle::Close() {
  std::lock_guard lock(FNetwork->FLock);
  if (FClosed) return;
  FClosed = true;
  FNetwork->Unregister(this);
  // Packets a diverting handle still held never reach the stack.
  if ((FFlags & WINDIVERT_FLAG_SNIFF) == 0) {
    FNetwork->FStats.Dropped += FQueue.size();
    for (const TQueued& queued : FQueue) FNetwork->FHeld.erase(queued.Addr.Reserved2);
    FNetwork->FStats.Held = FNetwork->FHeld.size();
  }
  FQueue.clear();
  FArrived.notify_all();
  FNetwork->Changed();
}

// The list is stored as given, and Diverts searches it with lower_bound, so choices must already
// be sorted by ProcessId. The call replaces any earlier choice.
bool TSimHandle::DivertProcesses(std::span<const TDivertChoice> choices, bool all) {
  if (FLayer != WINDIVERT_LAYER_NETWORK || (FFlags & WINDIVERT_FLAG_SNIFF) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED, "Only NETWORK layer handles without SNIFF divert by process.");
    return false;
  }
  std::lock_guard lock(FNetwork->FLock);
  FNetwork->FDivertAll = all;
  FNetwork->FDivertedProcesses.assign(choices.begin(), choices.end());
  return true;
}

// ---------------------------------------------------------------------------------------

bool TSimNetwork::Diverts(const TFilterFields& fields) const {
  // A packet of an unknown flow is not diverted, so diverting handles get it as a copy. If process
  // 42 is listed with only WINDIVERT_DIVERT_OUTBOUND, its outbound packets are taken and its
  // inbound packets are copied.
  if (FDivertAll) return true;
  const auto owner = FFlowOwners.find(
      {fields.LocalAddr, fields.RemoteAddr, fields.LocalPort, fields.RemotePort, fields.Protocol});
  if (owner == FFlowOwners.end()) return false;
  const auto chosen = std::lower_bound(
      FDivertedProcesses.begin(), FDivertedProcesses.end(), owner->second,
      [](const TDivertChoice& choice, std::uint32_t processId) { return choice.ProcessId < processId; });
  if (chosen == FDivertedProcesses.end() || chosen->ProcessId != owner->second) return false;
  return (chosen->Directions & (fields.Outbound ? WINDIVERT_DIVERT_OUTBOUND : WINDIVERT_DIVERT_INBOUND)) != 0;
}

// The constructor is private so that every network lives in a shared_ptr, which Open's
// shared_from_this requires.
TSimNetworkPtr TSimNetwork::Create(TSimClock clock) {
  if (!clock) clock = [] { return Platform::GetTickCount64(); };
  return TSimNetworkPtr(new TSimNetwork(std::move(clock)));
}

TSimNetwork::TSimNetwork(TSimClock clock) : FClock(std::move(clock)) {}

// Every handle holds a reference to its network, so none is left at this point.
TSimNetwork::~TSimNetwork() = default;

IDivertHandlePtr TSimNetwork::Open(TDivertFilterPtr filter, WINDIVERT_LAYER layer, INT16 priority, UINT64 flags) {
  // Any other layer fails here, with no handle created.
  if (layer != WINDIVERT_LAYER_NETWORK && layer != WINDIVERT_LAYER_FLOW) {
    SetLastError(ERROR_NOT_SUPPORTED, "The sim backend simulates only the NETWORK and FLOW layers.");
    return nullptr;
  }
  if (layer == WINDIVERT_LAYER_FLOW &&
      ((flags & WINDIVERT_FLAG_SNIFF) == 0 || (flags & (WINDIVERT_FLAG_SEND_ONLY | WINDIVERT_FLAG_DROP)) != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER, "The FLOW layer needs SNIFF and allows no SEND_ONLY or DROP.");
    return nullptr;
  }

  // The order counter is atomic because it is taken before FLock is held.
  auto handle = std::make_shared<TSimHandle>(shared_from_this(), std::move(filter), layer, priority, flags,
                                             FNextOrder.fetch_add(1, std::memory_order_relaxed));
  std::lock_guard lock(FLock);
  // Highest priority first; equal priorities in opening order.
  const auto position = std::upper_bound(FHandles.begin(), FHandles.end(), handle.get(),
                                         [](const TSimHandle* a, const TSimHandle* b) {
                                           if (a->FPriority != b->FPriority) return a->FPriority > b->FPriority;
                                           return a->FOrder < b->FOrder;
                                         });
  FHandles.insert(position, handle.get());
  ++FStats.OpenHandles;
  Changed();
  return handle;
}

// Unknown or zero references and repeated releases are ignored and not counted, since FHeld never
// holds 0.
void TSimNetwork::ReleasePacket(const WINDIVERT_ADDRESS& addr) {
  std::lock_guard lock(FLock);
  if (FHeld.erase(addr.Reserved2) == 0) return;
  ++FStats.Released;
  FStats.Held = FHeld.size();
  Changed();
}

// A handle that is no longer listed is ignored, so Close followed by the destructor is harmless.
void TSimNetwork::Unregister(TSimHandle* handle) {
  const auto it = std::find(FHandles.begin(), FHandles.end(), handle);
  if (it == FHandles.end()) return;
  FHandles.erase(it);
  --FStats.OpenHandles;
}

// belowPriority is INT32_MAX for fresh injections, which lets every INT16 priority through.
void TSimNetwork::Route(TPacket& packet, int belowPriority) {
  const std::uint64_t now = Now();
  for (TSimHandle* handle : FHandles) {
    if (handle->FPriority >= belowPriority || handle->FLayer != WINDIVERT_LAYER_NETWORK || !handle->Receives() ||
        !handle->FFilter->Match(packet.Fields))
      continue;
    // A matching DROP handle ends the packet, so handles after it never see it.
    if (handle->FFlags & WINDIVERT_FLAG_DROP) {
      ++FStats.Dropped;
      return;
    }
    // A diverting handle acts as a sniffer when diversion by process does not cover this packet.
    const bool sniff = (handle->FFlags & WINDIVERT_FLAG_SNIFF) != 0 || !Diverts(packet.Fields);
    // A full sniffing queue loses only its copy and the packet goes on; a full diverting queue
    // drops the packet.
    if (handle->FQueue.size() >= FQueueLimit) {
      if (sniff) {
        ++FStats.CopiesLost;
        continue;
      }
      ++FStats.Dropped;
      return;
    }
    TSimHandle::TQueued queued{packet.Addr, {}};
    queued.Addr.Timestamp = static_cast<INT64>(now);
    queued.Addr.Sniffed = sniff;
    if (sniff) {
      queued.Data = packet.Data;
      handle->FQueue.push_back(std::move(queued));
      handle->FArrived.notify_one();
      ++FStats.Copied;
      continue;
    }
    // The data is moved out; the return below ensures the emptied packet is not touched again.
    queued.Data = std::move(packet.Data);
    // Like a kernel queue, the network keeps a reference until the packet is settled.
    if (FNextReference == 0) FNextReference = 1;
    queued.Addr.Reserved2 = FNextReference++;
    FHeld.insert(queued.Addr.Reserved2);
    FStats.Held = FHeld.size();
    handle->FQueue.push_back(std::move(queued));
    handle->FArrived.notify_one();
    ++FStats.Diverted;
    return;
  }

  // Reached only when no handle took or dropped the packet.
  ++FStats.Delivered;
  if (FRecording) {
    TSimPacketRecord record;
    record.Data = std::move(packet.Data);
    record.Addr = packet.Addr;
    record.Addr.Timestamp = static_cast<INT64>(now);
    record.TimeMs = now;
    record.Outbound = packet.Addr.Outbound;
    record.Reinjected = packet.Reinjected;
    FDelivered.push_back(std::move(record));
  }
}

void TSimNetwork::Reinject(std::vector<TPacket>& packets, const std::vector<WINDIVERT_ADDRESS>& senderAddrs,
                           int priority) {
  const std::uint64_t now = Now();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ++FStats.Reinjected;
    // A record from a copy carries 0 and settles nothing.
    if (senderAddrs[i].Reserved2 != 0) {
      FHeld.erase(senderAddrs[i].Reserved2);
      FStats.Held = FHeld.size();
    }
    // Zeroed so that a lower-priority diverting handle gives the packet a fresh reference.
    packets[i].Addr.Reserved2 = 0;
    if (FRecording) {
      TSimPacketRecord record;
      record.Data = packets[i].Data;
      record.Addr = senderAddrs[i];
      record.TimeMs = now;
      record.Outbound = senderAddrs[i].Outbound;
      record.Reinjected = true;
      FReinjected.push_back(std::move(record));
    }
    // Each packet is routed in batch order, and each is re-evaluated by the filters.
    Route(packets[i], priority);
  }
  Changed();
}

bool TSimNetwork::PreparePacket(std::span<const std::uint8_t> bytes, bool outbound, const TSimInjectOptions& options,
                                TPacket& packet) {
  packet.Addr.Layer = WINDIVERT_LAYER_NETWORK;
  packet.Addr.Event = WINDIVERT_EVENT_NETWORK_PACKET;
  packet.Addr.Outbound = outbound;
  packet.Addr.Impostor = options.Impostor;
  packet.Addr.Network.IfIdx = options.IfIdx;
  packet.Addr.Network.SubIfIdx = options.SubIfIdx;
  if (!TFilterFields::FromPacket(bytes.data(), static_cast<UINT>(bytes.size()), packet.Addr, packet.Fields))
    return false;
  // Either end being loopback sets the flag, even when the option is off.
  const bool loopback =
      options.Loopback || packet.Fields.LocalAddr.IsLoopback() || packet.Fields.RemoteAddr.IsLoopback();
  packet.Addr.Loopback = loopback;
  packet.Fields.Loopback = loopback;
  packet.Addr.IPv6 = packet.Fields.IPv6;
  SetChecksumBits(packet.Addr, bytes);
  packet.Data.assign(bytes.begin(), bytes.end());
  return true;
}

// Parsing and copying happen before the lock, so a rejected packet never touches the counters.
bool TSimNetwork::InjectPacket(std::span<const std::uint8_t> bytes, bool outbound, const TSimInjectOptions& options) {
  TPacket packet;
  if (!PreparePacket(bytes, outbound, options, packet)) return false;
  std::lock_guard lock(FLock);
  ++FStats.Injected;
  // INT32_MAX exceeds every INT16 priority, so every handle gets a look.
  Route(packet, INT32_MAX);
  Changed();
  return true;
}

// Accepted packets are compacted to the front: with three packets and the second rejected, count
// is 2 and slots 0 and 1 hold the first and third.
std::size_t TSimNetwork::InjectBurst(std::span<const TSimBurstPacket> packets) {
  std::vector<TPacket> prepared(packets.size());
  std::size_t count = 0;
  for (const TSimBurstPacket& packet : packets)
    if (PreparePacket(packet.Bytes, packet.Outbound, {}, prepared[count])) ++count;
  std::lock_guard lock(FLock);
  for (std::size_t i = 0; i < count; ++i) {
    ++FStats.Injected;
    Route(prepared[i], INT32_MAX);
  }
  Changed();
  return count;
}

std::uint64_t TSimNetwork::InjectFlowEvent(WINDIVERT_EVENT event, const TSimFlow& flow) {
  // The FLOW record has one IPv6 bit for both ends, which this assertion keeps consistent.
  QL_ASSERT(kSimNetworkUnit, flow.LocalAddr.Ver == flow.RemoteAddr.Ver);
  WINDIVERT_ADDRESS addr{};
  addr.Layer = WINDIVERT_LAYER_FLOW;
  addr.Event = event;
  addr.Sniffed = 1;
  addr.Outbound = flow.Outbound;
  addr.IPv6 = flow.LocalAddr.Ver == Common::atIPv6;
  addr.Flow.ProcessId = flow.ProcessId;
  addr.Flow.ParentEndpointId = flow.ParentEndpointId;
  WINDIVERT_DATA_TUPLE& tuple = addr.Flow.DataTuple;
  ToSimFlowWords(flow.LocalAddr, tuple.LocalAddr);
  ToSimFlowWords(flow.RemoteAddr, tuple.RemoteAddr);
  tuple.LocalPort = flow.LocalPort;
  tuple.RemotePort = flow.RemotePort;
  tuple.Protocol = flow.Protocol;
  addr.Loopback = flow.Loopback || TFilterAddr::FromIPAddr(flow.LocalAddr).IsLoopback() ||
                  TFilterAddr::FromIPAddr(flow.RemoteAddr).IsLoopback();

  std::lock_guard lock(FLock);
  // A caller-given id is used as is; otherwise the next number is taken under the lock, so
  // concurrent events get distinct ids.
  addr.Flow.EndpointId = flow.EndpointId != 0 ? flow.EndpointId : FNextEndpointId++;
  addr.Timestamp = static_cast<INT64>(Now());
  const TFilterFields fields = TFilterFields::FromFlow(addr);
  const TFlowKey key{fields.LocalAddr, fields.RemoteAddr, fields.LocalPort, fields.RemotePort, fields.Protocol};
  // The key is built from FromFlow fields in the same shape Diverts builds from packet fields.
  // Events other than ESTABLISHED and DELETED change no owner.
  if (event == WINDIVERT_EVENT_FLOW_ESTABLISHED)
    FFlowOwners[key] = flow.ProcessId;
  else if (event == WINDIVERT_EVENT_FLOW_DELETED)
    FFlowOwners.erase(key);
  // Flow events ignore priority and diversion: every matching FLOW handle gets a copy, and a full
  // queue loses only that copy.
  for (TSimHandle* handle : FHandles) {
    if (handle->FLayer != WINDIVERT_LAYER_FLOW || !handle->Receives() || !handle->FFilter->Match(fields)) continue;
    if (handle->FQueue.size() >= FQueueLimit) {
      ++FStats.CopiesLost;
      continue;
    }
    handle->FQueue.push_back({addr, {}});
    handle->FArrived.notify_one();
    ++FStats.FlowEvents;
  }
  Changed();
  return addr.Flow.EndpointId;
}

// Returns a copy taken under the lock, so the caller can read it while traffic continues.
std::vector<TSimPacketRecord> TSimNetwork::Delivered() const {
  std::lock_guard lock(FLock);
  return FDelivered;
}

std::vector<TSimPacketRecord> TSimNetwork::Reinjected() const {
  std::lock_guard lock(FLock);
  return FReinjected;
}

// A consistent snapshot: all counters come from the same moment.
TSimStats TSimNetwork::Stats() const {
  std::lock_guard lock(FLock);
  return FStats;
}

void TSimNetwork::ClearRecords() {
  std::lock_guard lock(FLock);
  FDelivered.clear();
  FReinjected.clear();
}

// Both outputs are cleared first, then filled in parallel, index for index.
bool TSimNetwork::DivertsAll(std::vector<UINT32>* processIds, std::vector<UINT8>* directions) const {
  std::lock_guard lock(FLock);
  if (processIds) processIds->clear();
  if (directions) directions->clear();
  for (const TDivertChoice& choice : FDivertedProcesses) {
    if (processIds) processIds->push_back(choice.ProcessId);
    if (directions) directions->push_back(choice.Directions);
  }
  return FDivertAll;
}

void TSimNetwork::SetRecording(bool on) {
  std::lock_guard lock(FLock);
  FRecording = on;
}

// Only later arrivals are checked against the limit, so entries already queued beyond a lowered
// limit stay.
void TSimNetwork::SetQueueLimit(std::size_t packets) {
  std::lock_guard lock(FLock);
  FQueueLimit = packets;
}

// Only later overlapped sends use the new mode; sends already pending stay pending.
void TSimNetwork::SetSendCompletion(TSendCompletion mode) {
  std::lock_guard lock(FLock);
  FSendCompletion = mode;
}

// Sends complete first-in first-out, each routed at its sender's priority before its OVERLAPPED
// completes; the count is taken before the list empties.
std::size_t TSimNetwork::CompletePendingSends() {
  std::lock_guard lock(FLock);
  const std::size_t count = FPendingSends.size();
  while (!FPendingSends.empty()) {
    TPendingSend send = std::move(FPendingSends.front());
    FPendingSends.pop_front();
    --FStats.PendingSends;
    Reinject(send.Packets, send.SenderAddrs, send.Priority);
    CompleteOverlapped(send.Overlapped, send.TotalLen);
  }
  Changed();
  return count;
}

// condition runs with FLock held, so it must not call the network's locking methods such as Stats.
// After a timeout the result is its last evaluation.
bool TSimNetwork::WaitUntil(const std::function<bool(const TSimStats&)>& condition,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, timeout, [&] { return condition(FStats); });
}

} // namespace Platform::Sim
