#pragma once

// The simulated diversion backend: an in-process network stack for tests and benchmarks.
// Tests inject packets (real IPv4/IPv6 frames, see PacketBuilder.h) in either direction
// and flow events; the network hands them to the open handles as WinDivert would, and
// records what leaves the stack and what handles re-inject, with the time of its clock.
//
// Delivery of a packet (NETWORK layer): the handles are visited by priority, highest
// first (equal priorities in the order they were opened). A handle takes part unless it
// is SEND_ONLY, shut down for receiving or its filter rejects the packet. A SNIFF handle
// gets a copy and the packet goes on; a DROP handle ends the packet (dropped); any other
// handle takes the packet into its queue, and it goes on only if that handle re-injects
// it with WinDivertSendEx, continuing at the handles of lower priority than the injector.
// A packet that passes every handle is delivered (it leaves the stack) and recorded.
// A diverting handle's full queue drops the packet; a sniffing handle's full queue only
// loses the copy. Flow events (FLOW layer) are copied to every matching FLOW handle.
//
// Address records: Timestamp is the network clock in milliseconds; network-layer records
// carry Outbound, Loopback (option, or an end in 127/8 or ::1), Impostor (option; kept
// from the sender's record on re-injection), IPv6, the checksum bits (set when the
// checksum is right) and Network.IfIdx/SubIfIdx. Flow records carry the tuple in
// WinDivert's word order (see WINDIVERT_DATA_TUPLE).
//
// Diversion by process (WinDivertHelperDivertProcessesEx): the network remembers the owner
// of every flow it reported established (until deleted); while a list of processes is set,
// a handle without SNIFF or DROP takes only packets of flows those processes own, in the
// directions listed for them, and gets the others as copies, as a SNIFF handle would,
// while the packet goes on.
//
// Overlapped sends complete as SetSendCompletion says: at once (success), at once but
// reported as ERROR_IO_PENDING, or only when the test calls CompletePendingSends.
// Overlapped receives block and complete at once.
//
// Thread-safe: one lock guards the whole network; blocked receivers wait on it with a
// condition per handle.

#include "Common/IPUtil.h"
#include "Platform/Divert/DivertBackend.h"
#include "Platform/Sim/PacketBuilder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>
#include <vector>

namespace Platform::Sim {

// Milliseconds of the network's clock; tests inject a manual one.
using TSimClock = std::function<std::uint64_t()>;

// One connection as the flow layer reports it.
struct TSimFlow {
  std::uint32_t ProcessId = 0;
  Common::TIPAddr LocalAddr; // both of one family
  Common::TIPAddr RemoteAddr;
  std::uint16_t LocalPort = 0; // host order
  std::uint16_t RemotePort = 0;
  std::uint8_t Protocol = kProtocolTcp;
  bool Outbound = true; // the local end opened it
  bool Loopback = false;
  std::uint64_t EndpointId = 0; // 0: the network numbers it
  std::uint64_t ParentEndpointId = 0;

  // A packet of this flow: outbound from the local to the remote end, else the reverse.
  std::vector<std::uint8_t> Packet(bool outbound, std::size_t payloadSize = 0) const;
};

struct TSimInjectOptions {
  bool Loopback = false;
  bool Impostor = false;
  std::uint32_t IfIdx = 1;
  std::uint32_t SubIfIdx = 0;
};

// One packet of a burst (InjectBurst).
struct TSimBurstPacket {
  std::span<const std::uint8_t> Bytes;
  bool Outbound = false;
};

// A packet that left the stack (Delivered) or was given to SendEx (Reinjected).
struct TSimPacketRecord {
  std::vector<std::uint8_t> Data;
  Divert::WINDIVERT_ADDRESS Addr{}; // Reinjected: as the sender passed it; Delivered: the network's
  std::uint64_t TimeMs = 0;         // network clock when it happened
  bool Outbound = false;
  bool Reinjected = false;          // Delivered: came back through SendEx, not passed un-diverted
};

struct TSimStats {
  std::uint64_t Injected = 0;   // packets given to InjectPacket
  std::uint64_t Diverted = 0;   // taken into the queue of a diverting handle
  std::uint64_t Copied = 0;     // copies queued for sniffing handles
  std::uint64_t CopiesLost = 0; // copies a full sniffing queue could not take
  std::uint64_t Received = 0;   // packets and events handed out by receives
  std::uint64_t Reinjected = 0; // packets injected through SendEx (routed, not pending)
  std::uint64_t Delivered = 0;  // packets that left the stack
  std::uint64_t Dropped = 0;    // DROP handle, full diverting queue, queued at close
  std::uint64_t Released = 0;   // diverted packets the engine let go (WinDivertHelperReleasePacket)
  std::uint64_t Held = 0;       // diverted packets handed out and neither re-injected nor released
  std::uint64_t FlowEvents = 0; // flow events queued (one per handle)
  std::uint64_t PendingSends = 0;    // deferred overlapped sends not yet completed
  std::uint64_t BlockedReceivers = 0; // threads waiting in a receive right now
  std::uint64_t OpenHandles = 0;
};

class TSimHandle;

class TSimNetwork final : public Divert::IDivertBackend, public std::enable_shared_from_this<TSimNetwork> {
public:
  enum class TSendCompletion { Immediate, PendingCompleted, Deferred };

  // clock: milliseconds; default the monotonic system clock (Platform::GetTickCount64).
  static std::shared_ptr<TSimNetwork> Create(TSimClock clock = {});
  ~TSimNetwork() override;

  std::string Name() const override { return "sim"; }
  Divert::IDivertHandlePtr Open(Divert::TDivertFilterPtr filter, Divert::WINDIVERT_LAYER layer, Divert::INT16 priority,
                                Divert::UINT64 flags) override;
  void ReleasePacket(const Divert::WINDIVERT_ADDRESS& addr) override;

  // Any thread. A packet the parser rejects is not injected (false).
  bool InjectPacket(std::span<const std::uint8_t> packet, bool outbound, const TSimInjectOptions& options = {});
  // Packets that arrive together, as from a busy link: routed under one hold of the lock,
  // so a blocked receiver wakes once and takes them in full batches. Packets the parser
  // rejects are skipped; returns how many were injected. Any thread.
  std::size_t InjectBurst(std::span<const TSimBurstPacket> packets);
  // WINDIVERT_EVENT_FLOW_ESTABLISHED or _DELETED. Returns the endpoint id used.
  std::uint64_t InjectFlowEvent(Divert::WINDIVERT_EVENT event, const TSimFlow& flow);

  std::vector<TSimPacketRecord> Delivered() const;
  std::vector<TSimPacketRecord> Reinjected() const;
  TSimStats Stats() const;
  // Forgets the records (not the counters).
  void ClearRecords();
  // Off: only the counters are kept (benchmarks).
  void SetRecording(bool on);
  // The diversion by process in force: true for every packet, else the processes listed
  // (with the directions diverted of each).
  bool DivertsAll(std::vector<Divert::UINT32>* processIds = nullptr,
                  std::vector<Divert::UINT8>* directions = nullptr) const;
  // Packets (or events) a handle may hold; default 4096, as WinDivert's queue length.
  void SetQueueLimit(std::size_t packets);
  void SetSendCompletion(TSendCompletion mode);
  // Completes the deferred overlapped sends in their order; returns how many.
  std::size_t CompletePendingSends();

  // Waits until condition holds for the counters (checked at every change) or the time
  // is up; returns whether it holds.
  bool WaitUntil(const std::function<bool(const TSimStats&)>& condition, std::chrono::milliseconds timeout) const;

private:
  friend class TSimHandle;

  // A packet on its way through the stack.
  struct TPacket {
    std::vector<std::uint8_t> Data;
    Divert::WINDIVERT_ADDRESS Addr{}; // NETWORK layer record without Sniffed / Timestamp
    Divert::TFilterFields Fields;
    bool Reinjected = false;
  };
  // An overlapped send waiting for CompletePendingSends.
  struct TPendingSend {
    std::vector<TPacket> Packets;
    std::vector<Divert::WINDIVERT_ADDRESS> SenderAddrs; // as passed, for the records
    int Priority = 0;                                   // of the sending handle
    Divert::LPOVERLAPPED Overlapped = nullptr;          // the caller's; not owned
    Divert::UINT TotalLen = 0;
  };

  explicit TSimNetwork(TSimClock clock);
  // Builds the stack's record of a packet; false when the parser rejects it. No lock.
  static bool PreparePacket(std::span<const std::uint8_t> bytes, bool outbound, const TSimInjectOptions& options,
                            TPacket& packet);
  // All below: FLock held.
  // Carries packet past the handles of priority below belowPriority (see above).
  void Route(TPacket& packet, int belowPriority);
  // Routes a batch given to SendEx and records it.
  void Reinject(std::vector<TPacket>& packets, const std::vector<Divert::WINDIVERT_ADDRESS>& senderAddrs,
                int priority);
  void Unregister(TSimHandle* handle);
  void Changed() { FChanged.notify_all(); }
  std::uint64_t Now() const { return FClock(); }

  const TSimClock FClock;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged; // any counter changed
  std::vector<TSimHandle*> FHandles;        // guarded by FLock; open, by priority then opening order
  std::atomic<std::uint64_t> FNextOrder{0}; // opening order of handles
  std::uint64_t FNextEndpointId = 1;        // guarded by FLock
  // References of diverted packets a receive handed out, until re-injected or released
  // (see WinDivertHelperReleasePacket). Guarded by FLock.
  std::unordered_set<Divert::UINT32> FHeld;
  Divert::UINT32 FNextReference = 1; // guarded by FLock; never 0
  TSimStats FStats;                         // guarded by FLock
  std::vector<TSimPacketRecord> FDelivered; // guarded by FLock
  std::vector<TSimPacketRecord> FReinjected; // guarded by FLock
  std::deque<TPendingSend> FPendingSends;    // guarded by FLock
  bool FRecording = true;                    // guarded by FLock
  std::size_t FQueueLimit = 4096;            // guarded by FLock
  // Diversion by process (see above), guarded by FLock: the owners of established flows,
  // by local and remote end and protocol; the processes whose packets are diverted.
  struct TFlowKey {
    Divert::TFilterAddr LocalAddr, RemoteAddr;
    std::uint16_t LocalPort = 0, RemotePort = 0;
    std::uint8_t Protocol = 0;
    friend auto operator<=>(const TFlowKey&, const TFlowKey&) = default;
  };
  std::map<TFlowKey, std::uint32_t> FFlowOwners;
  bool FDivertAll = true;
  std::vector<Divert::TDivertChoice> FDivertedProcesses; // sorted by process id
  // Whether a diverting handle takes the packet under the current choice.
  bool Diverts(const Divert::TFilterFields& fields) const;
  TSendCompletion FSendCompletion = TSendCompletion::Immediate; // guarded by FLock
};
using TSimNetworkPtr = std::shared_ptr<TSimNetwork>;

} // namespace Platform::Sim
