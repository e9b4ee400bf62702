#pragma once

// The process's one pair of netfilter queues, shared by the handles of the shaping mode:
// the receiving handle (priority 0, RECV_ONLY) reads packets from it, the re-injecting
// handle (priority -1, SEND_ONLY) settles them. The kernel takes a verdict only from the
// socket its queue is bound to, so both handles work through this one object. The first
// open creates it, the last close tears it down.
//
// What happens to a packet (the rule this layer follows):
// - Inbound TCP and UDP, and outbound UDP, are HELD: the kernel keeps the packet until
//   the engine re-injects it (accept verdict) or lets it go (drop verdict, through
//   WinDivertHelperReleasePacket). Their records carry a reference in Reserved2. These
//   are held whole, segmentation offload packets of up to 64 KiB included (a fast download
//   is then a few thousand messages a second, not tens of thousands): the engine's token
//   buckets release a packet larger than a frame once a frame's worth is earned and go
//   into debt for the rest, so such a packet does not wait behind the small ones. Only
//   their headers are read from the kernel (HeldCopyBytes); the engine gets them with
//   zeros for the rest, at the packet's whole length, since the accept verdict re-injects
//   the kernel's own copy and no byte the engine passes back is used.
// - Outbound TCP is TAKEN: dropped in the kernel as soon as it is read, its copy handed to
//   the engine, and sent again through a raw socket when the engine re-injects it. A TCP
//   socket counts its packets in flight until they leave the host, so holding them in the
//   kernel stalls the connection (measured: a 200 ms hold brings a TCP upload to about
//   0.1 Mbit/s); taken packets no longer count. They come from a second queue that has
//   the kernel cut GSO packets to the MTU and fill in checksums, because the segment size
//   of a GSO packet is not passed to user space and so it could not be cut there. Their
//   records carry no reference (the kernel holds nothing).
// - Held by choice (DivertProcesses, see HoldChoice.h): only the packets of the chosen
//   processes' sockets reach the queues, in the directions chosen for each (a process may
//   be held one way only); the rules log a copy of every other packet to
//   our log group, which the receiving handle hands out as a sniffed copy (Sniffed set, no
//   reference, the captured headers followed by zeros up to the packet's length, as the
//   sniff layer does). The packet itself has gone on.
// - Packets the handle's filter rejects get an accept verdict at once and are never seen
//   by the engine. The filter's LAN ranges are also turned into RETURN rules (see
//   QueueRules.h), so such packets mostly never reach the queue at all.
// - Re-injection: a record whose reference is held gets its accept verdict (the kernel's
//   copy goes on; the bytes passed are not looked at); a reference settled already is
//   ignored (once only); a record without a reference has its bytes sent through the raw
//   socket (taken packets, or packets the caller made).
// - On close of the receiving handle the rules go and what was queued but not yet handed
//   to the engine is let through. On the last close every packet still held is accepted,
//   then the queues are unbound. (Unbinding drops what is still queued, hence the order.)
//
// Locks, in this order: the registry lock (opening and closing, ReleasePacket), FRulesLock
// (the rules and the choice), FReadLock
// (reading the socket), FLock (the held set and every verdict on the held queue, so that
// the held set and the kernel's queue agree when a batch verdict is built).

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/Divert/Queue/HeldSet.h"
#include "Platform/Linux/Divert/Queue/HoldChoice.h"
#include "Platform/Linux/Divert/Queue/NfLogSocket.h"
#include "Platform/Linux/Divert/Queue/NfQueueSocket.h"
#include "Platform/Linux/Divert/Queue/QueueRules.h"
#include "Platform/Linux/Divert/Queue/RawSender.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <sys/types.h>
#include <vector>

namespace Platform::Divert::Linux {

class TShapingQueue;
using TShapingQueuePtr = std::shared_ptr<TShapingQueue>;

// A packet read from the socket and not yet handed to the engine.
struct TQueuedPacket {
  const std::uint8_t* Data = nullptr; // in the socket's receive slots
  UINT Length = 0;                    // the packet's length as handed out
  UINT Captured = 0;                  // bytes at Data: Length, or fewer for a logged copy or a
                                      // held packet (its headers: HeldCopyBytes)
  WINDIVERT_ADDRESS Addr{};           // Sniffed for a logged copy
};

class TShapingQueue {
public:
  static constexpr std::uint16_t HeldQueueNum = 8702;
  static constexpr std::uint16_t TakenQueueNum = 8703;
  static constexpr std::uint32_t PacketMark = 0x514C; // SO_MARK of our raw re-sends
  static constexpr std::uint32_t HeldQueueMaxLen = 32768;
  static constexpr std::uint32_t TakenQueueMaxLen = 8192;
  // Bytes of a held packet read from the kernel: its IP and transport headers (IPv6 with
  // extension headers in front). Nobody reads further into a held packet: outbound TCP,
  // whose requests name hosts, comes through the taken queue whole.
  static constexpr std::uint32_t HeldCopyBytes = 512;
  static constexpr std::uint16_t LogGroup = 8702;

  ~TShapingQueue();

  // Joins the process's queue (creating it in the calling thread's network namespace)
  // for a handle that receives (its filter becomes the rules) or only sends. Null after
  // SetLastError when a prerequisite is missing.
  static TShapingQueuePtr Join(const TDivertFilter& filter, bool receiver);
  // The handle's close; the last one tears the queue down.
  void Leave(bool receiver);
  // A drop verdict for a reference still held; anything else is ignored.
  static void ReleasePacket(const WINDIVERT_ADDRESS& addr);

  // The receiving handle's side (one thread at a time, FReadLock held by the caller):
  // reads what waits on the queue socket and the log socket (those asked for) without
  // blocking, gives filter-rejected and taken packets their verdicts and appends the rest
  // to out. False when nothing was waiting.
  bool ReadBatch(const TDivertFilter& filter, std::vector<TQueuedPacket>& out, bool readQueue = true,
                 bool readLog = true);
  int SocketFd() const { return FSocket.Fd(); }
  int LogFd() const { return FLog.Fd(); }
  std::mutex& ReadLock() { return FReadLock; }
  // The receiving handle is shut down: no new packets are queued (the rules go).
  void StopQueueing();
  // The receiving handle closes with undelivered packets (FReadLock held by the caller):
  // the rules go; those packets and everything still on the socket are let through.
  void LetThrough(std::span<const TQueuedPacket> undelivered);
  // Packets read but not handed to the engine go on: held ones get their accept verdict,
  // taken ones are sent through the raw socket.
  void PassOn(std::span<const TQueuedPacket> packets);
  // Reads what is still on the socket once queueing stopped: held packets join the held
  // set, taken ones move the taken queue's next id on; with a batch, each gets its accept
  // verdict there. FLock held.
  void DrainSocket(TVerdictBatch* acceptEach);

  // Re-injects a batch as the class comment says. False (errno-style detail set) only
  // when the verdicts could not be sent at all.
  bool Reinject(std::span<const TSendPacket> packets);
  // WinDivertHelperDivertProcessesEx for every handle of the queue; false after
  // SetLastError when the choice cannot be put in place (everything stays held then).
  bool DivertProcesses(std::span<const TDivertChoice> choices, bool all);

  // For tests: packets held now.
  std::size_t HeldCount();
  static TShapingQueuePtr Current();

private:
  TShapingQueue(ino_t netNs);
  // Binds the queues, makes the raw sender and the rules object; "" or an error with its number.
  std::string Create(UINT32& error);
  void Teardown();
  WINDIVERT_ADDRESS RecordOf(const TNfPacket& packet) const;
  // FReadLock held: appends the log copies of FCopies that the filter takes.
  void ReadCopies(const TDivertFilter& filter, std::vector<TQueuedPacket>& out);
  // FLock held: adds verdicts for ids settled by the caller, a batch verdict for the
  // longest run that lies before every id still held.
  void AddAccepts(std::vector<std::uint32_t>& ids, TVerdictBatch& batch);
  static std::uint32_t RefOf(std::uint32_t base, std::uint32_t id) { return id + base; }

  const ino_t FNetNs;
  std::uint64_t FNetNsCookie = 0; // of the opening thread's namespace; 0: unknown
  TNfQueueSocket FSocket;
  TNfLogSocket FLog;
  std::vector<TNfLogPacket> FCopies; // guarded by FReadLock: scratch of ReadBatch
  std::unique_ptr<THoldChoice> FChoice; // guarded by FRulesLock; made by the first choice
  std::unique_ptr<TRawSender> FRaw; // guarded by FSendLock
  std::unique_ptr<TQueueRules> FRules; // guarded by FRulesLock
  std::mutex FRulesLock;
  std::mutex FReadLock;
  std::mutex FSendLock;
  std::mutex FLock;
  THeldSet FHeld;                 // guarded by FLock
  std::uint32_t FRefBase = 0;     // guarded by FLock: Reserved2 = packet id + FRefBase
  bool FTakenStarted = false;     // guarded by FReadLock
  std::uint32_t FTakenNext = 0;   // guarded by FReadLock: the taken queue's next id
  std::vector<TNfPacket> FPackets; // guarded by FReadLock: scratch of ReadBatch
  // Guarded by the registry lock.
  int FOpenHandles = 0;
  bool FReceiverOpen = false;
};

} // namespace Platform::Divert::Linux
