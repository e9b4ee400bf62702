#pragma once

// Unit Core.ProcessTable: the engine's picture of the machine. One TProcessItem per
// running process (keyed by process id), the device-wide shaping parameters, the flow map
// that tells the packet path which process owns a flow, the pass queue for packets of no
// known process, the auto-block rules, and the 1-ms shaping tick that refills tokens and
// rotates the per-second histories.
//
// Threads and locks. One exclusive lock (Lock/Unlock, or std::lock_guard on the table)
// guards the table, its items with everything they hold, FFlowHash, FPassQueue, FAutoBlock,
// FShapingParams and FSampleTimer. Holders: the flow thread (per event), the receive thread
// (per packet), the re-inject thread (per scheduling pass), the shaping tick (per tick),
// the Timer jobs and the command handlers. Lock order: the table, then Database; nothing
// that holds Database takes the table lock. Database work is kept out of the table lock
// where the packets wait for it: the scan and the flow thread create items unlocked and
// add them locked; the command handlers save (SaveShapingParams,
// TProcessItem::SaveProcessSettings) and then apply under the lock.
//
// Finding a packet's owner (table locked): FlowHash().GetItem(hash) -> process id ->
// GetItem(id) -> item -> item->Connections().GetItem(hash).

#include "Common/Types/Event.h"
#include "Core/FastMap.h"
#include "Core/ProcessTable/AutoBlockList.h"
#include "Core/ProcessTable/DataBufferQueue.h"
#include "Core/ProcessTable/FlowTally.h"
#include "Core/ProcessTable/ProcessItem.h"
#include "Core/ProcessTable/ShapingParams.h"
#include "Platform/Processes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Core {

class TDatabase;
class TLogger;
class THighPerfTimer;
class TUsageQueue;

// Set after every shaping tick; the re-inject thread opens it by this name
// (Common::OpenNamedEvent) and waits on it with its other wake-ups.
inline constexpr const char* NewTokensEventName = "QuillonNewTokensAdded";

// Flow hash -> owning process id.
using TFlowHashDictionary = TFastDictionary<std::uint64_t, Platform::TProcessId>;

struct TProcessDictionaryOptions {
  // Start the 1-ms THighPerfTimer that calls ShapingTick. Tests turn it off and call
  // ShapingTick themselves, so time is theirs to drive.
  bool StartShapingTimer = true;
};

class TProcessDictionary : public TFastLockableObjectDictionary<Platform::TProcessId, TProcessItem> {
public:
  // The pass queue drops what arrives beyond this many packets (the packet threads check).
  static constexpr int MaxPassQueueCount = 5000;
  // A process's receive or send queue likewise.
  static constexpr int MaxProcessQueueCount = 1000;
  // Histories are rotated when this many ms of ticks have accumulated.
  static constexpr std::int32_t SamplePeriodMs = 1000;

  // Loads the auto-block rules ("SELECT * FROM AUTOBLOCK") and the device-wide parameters
  // (LoadShapingParams), opens the "QuillonNewTokensAdded" event, then starts the shaping
  // tick (unless Options say otherwise). Database errors raise. The collaborators are not
  // owned and must outlive the table; Logger receives the scan's warnings.
  TProcessDictionary(TDatabase& Database, TLogger& Logger, TUsageQueue& UsageQueue,
                     Platform::IProcessInfo& ProcessInfo, TProcessDictionaryOptions Options = {});
  // Stops the shaping tick first (so no tick runs during teardown), then frees the flow
  // map, the rules, the pass queue, the event, the device-wide parameters and finally the
  // items, each of which submits its last usage. Must not be called with the table locked.
  ~TProcessDictionary() override;

  // "SELECT * FROM DEVICE WHERE ID = 0": a found row sets the device-wide control type,
  // limits and delays (the tokens are left alone). Call with the table locked once the
  // table is shared (the constructor calls it before that).
  void LoadShapingParams();
  // Stores the device-wide parameters into DEVICE row 0 ("INSERT OR REPLACE ..."); the
  // command handlers call it, table locked, after changing them.
  void UpdateShapingParams();
  // The same statement with the given values; takes the Database lock only, so the
  // command handlers run it outside the table lock and apply the values once it worked.
  void SaveShapingParams(const TShapingParams& Values);

  // Timer jobs (Timer thread; they take the table lock themselves):
  // every second, adds an item for every running process not yet in the table (never for
  // ids 0 and 4); warns "EnumProcesses() failed with error %u" when the list cannot be read.
  void GetRunningProcesses();
  // every second, removes the items of processes that no longer run, with their flow map
  // entries; same warning on failure. Hands on the late bytes of processes removed
  // before (FlowTally) and drops the tally's old entries.
  void DeleteZombies();
  // every 60 seconds, SubmitUsageQueue on every item.
  void QueueUsage();

  // The item of ProcessId, created and added when absent. Table locked; the creation
  // (process information, the PROCESS row) runs inside the lock. Database errors raise;
  // the table is then unchanged.
  TProcessItem* FindOrAddProcess(Platform::TProcessId ProcessId);
  // The same for the flow thread, which holds the table through Lock: an absent item is
  // created with the lock released (the shaping tick and the packet threads go on
  // meanwhile) and added once it is taken again, unless another thread added one first.
  // Database errors raise, with Lock held again.
  TProcessItem* AcquireProcess(Platform::TProcessId ProcessId, std::unique_lock<TProcessDictionary>& Lock);

  // A process that now runs ImagePath (read with the table unlocked) while its item names
  // another program has replaced its image (exec): its item goes (with its usage so far),
  // so that the next AcquireProcess makes one for the new program. Table locked. True when
  // the item went.
  bool ForgetIfReplaced(Platform::TProcessId ProcessId, const std::string& ImagePath);
  Platform::IProcessInfo& ProcessInfo() { return FProcessInfo; }

  // Which packets the engine needs to hold. Per-program rules (limits, delays, blocks) act
  // on their programs' packets only: then Ids receives the processes that have one (skipped
  // ones aside), ascending, Directions beside each the directions its rule acts on
  // (WINDIVERT_DIVERT_* bits: a block both; a limit or a delay the directions with a value
  // above 0, both when it has none), and the result is false. A device-wide rule, or any
  // priority other than normal, acts on all traffic (priorities weigh every class against
  // the others): the result is true and both lists are left empty. Table locked; the lists
  // keep their capacity.
  bool HoldsAllTraffic(std::vector<Platform::TProcessId>& Ids, std::vector<std::uint8_t>& Directions) const;

  // The parameters that shape Item's packets: its own unless its control type is
  // ctRegular, else the device-wide ones. Table locked.
  TShapingParams& EffectiveParams(TProcessItem& Item) {
    return Item.ShapingParams().CtrlType() == Common::ctRegular ? *FShapingParams : Item.ShapingParams();
  }

  // Idle: nothing holds packets (sniff mode), so the tick has no tokens to hand out and
  // only rotates the histories; it then comes once a second instead of every millisecond.
  // Any thread (the service, when it replaces the packet threads).
  void SetTickIdle(bool Idle);
  // In shaping mode the tick also slows down while no queued packet may leave yet: to the
  // time until the first of them may (its tokens or the rest of its delay), at most
  // QuietTickMs (the tokens a slow tick hands out are those of the whole time). It wakes the
  // re-inject thread only when a packet may leave, or at that slowest pace. The receive
  // thread calls PacketQueued, table locked, after it queued a packet: the tick is back to
  // every millisecond at once.
  static constexpr int QuietTickMs = 100;
  void PacketQueued();

  // The shaping tick: refills the device-wide and every item's tokens for TimerPeriod ms
  // (the time since the previous tick: a late timer hands all of it), every
  // SamplePeriodMs rotates every item's and connection's histories, then sets the
  // new-tokens event when a queued packet may leave (see QuietTickMs). Takes the table
  // lock; allocates nothing, touches no database, does not throw. Called by the
  // THighPerfTimer thread (Timer: the calling timer, whose pace the tick sets; it is not
  // read through FHighPerfTimer, which is being set or reset while the first and last ticks
  // run), or by tests (no timer).
  void ShapingTick(std::int32_t TimerPeriod, THighPerfTimer* Timer = nullptr);

  // Packet threads, table locked: counts Length bytes of a packet of flow Hash for whoever
  // owns the flow: the process FlowHash names (and its connection), unless it is skipped;
  // else the process whose flow Hash ended within the tally's lifetime (its connection is
  // gone), or that process's usage when its item went too; else the unknown-flow tally,
  // which CreditEarlyBytes hands on once the flow event names the owner. NowMs:
  // Platform::GetTickCount64(). Returns the counted connection (for host-name sniffing),
  // null when none was.
  TConnectionItem* AccountFlowBytes(std::uint64_t Hash, bool Outbound, std::uint64_t Length, std::uint64_t NowMs);
  // Flow thread, table locked, right after Connection of Item was registered under Hash:
  // adds what was tallied of the flow before its event came.
  void CreditEarlyBytes(std::uint64_t Hash, TProcessItem& Item, TConnectionItem& Connection, std::uint64_t NowMs);
  // Flow thread, table locked: the flow Hash ended; packets that still come count for its
  // owner for a while.
  void FlowEnded(std::uint64_t Hash, std::uint64_t NowMs);

  // Guarded by the table lock, like the items.
  TFlowTally& FlowTally() { return *FFlowTally; }
  TDataBufferQueue& PassQueue() { return *FPassQueue; }
  TAutoBlockList& AutoBlock() { return *FAutoBlock; }
  TFlowHashDictionary& FlowHash() { return *FFlowHash; }
  TShapingParams& ShapingParams() { return *FShapingParams; }
  std::int32_t SampleTimer() const { return FSampleTimer; }

protected:
  // Added: auto-block on first sight. Removed: drops the item's FlowHash entries (their
  // late packets still count, see FlowTally), then frees it (which submits its last usage).
  void ValueNotify(TProcessItem* const& Value, TCollectionNotification Action) override;

private:
  // The rules as they are now, for use outside the lock. Table locked.
  struct TRuleSnapshot {
    std::uint64_t Generation = 0;
    std::vector<std::string> Patterns;
  };
  TRuleSnapshot SnapshotRules() const;
  // Table not locked: creates the item and, for a program seen for the first time,
  // applies Rules and stores the block.
  std::unique_ptr<TProcessItem> CreateItem(Platform::TProcessId ProcessId, const TRuleSnapshot& Rules);
  // Table locked: adds an item made by CreateItem (the rules it saw were of Generation),
  // or keeps the one another thread added meanwhile.
  TProcessItem* AddCreated(Platform::TProcessId ProcessId, std::unique_ptr<TProcessItem> Item, std::uint64_t Generation);
  // Tries the rules on a newly added item without a row of its own before; the first
  // match blocks it and stores the block.
  void ApplyAutoBlock(TProcessItem& Item);
  // While AddCreated adds: the rule generation its item has already seen.
  std::optional<std::uint64_t> FAddingGeneration;
  void RemoveFlowHashesOf(Platform::TProcessId ProcessId);
  // Table locked: the late bytes of departed processes go to the usage queue.
  void SubmitDepartedUsage();
  // Fills Ids with the running process ids, ascending; false (after the warning) when
  // the system refused.
  bool EnumRunningProcesses(std::vector<Platform::TProcessId>& Ids);

  TDatabase& FDatabase;
  TLogger& FLogger;
  TUsageQueue& FUsageQueue;
  Platform::IProcessInfo& FProcessInfo;

  std::shared_ptr<Common::TEvent> FNewTokens; // auto-reset, set after every tick
  std::int32_t FSampleTimer = 0;              // ms towards the next history rotation
  std::int32_t FQuietTimer = 0;               // ms of ticks since the re-inject thread was last woken
  std::atomic<bool> FTickIdle{false};         // SetTickIdle
  std::unique_ptr<TDataBufferQueue> FPassQueue;
  std::unique_ptr<TAutoBlockList> FAutoBlock;
  std::unique_ptr<TShapingParams> FShapingParams; // device-wide
  std::unique_ptr<TFlowHashDictionary> FFlowHash;
  std::unique_ptr<TFlowTally> FFlowTally;
  std::unique_ptr<THighPerfTimer> FHighPerfTimer; // last member: stopped first
};

} // namespace Core
