#include "Core/ProcessTable/ProcessDictionary.h"

#include "Common/Types/NamedEvent.h"
#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/ProcessTable/ShapingParamsRow.h"
#include "Core/Logger.h"
#include "Core/Timer.h"
#include "Core/UsageQueue.h"
#include "Platform/Clock.h"
#include "Platform/Divert/Divert.h"

#include <algorithm>
#include <mutex>

namespace Core {

TProcessDictionary::TProcessDictionary(TDatabase& Database, TLogger& Logger, TUsageQueue& UsageQueue,
                                       Platform::IProcessInfo& ProcessInfo, TProcessDictionaryOptions Options)
    : FDatabase(Database), FLogger(Logger), FUsageQueue(UsageQueue), FProcessInfo(ProcessInfo) {
  FShapingParams = std::make_unique<TShapingParams>();
  FFlowHash = std::make_unique<TFlowHashDictionary>();
  FFlowTally = std::make_unique<TFlowTally>();
  FPassQueue = std::make_unique<TDataBufferQueue>();
  FNewTokens = Common::OpenNamedEvent(NewTokensEventName);
  FAutoBlock = std::make_unique<TAutoBlockList>();
  {
    Cross::TSQLiteLock lock(FDatabase);
    Cross::TSQLiteQuery query(FDatabase, SQL::SelectAutoBlock);
    while (FDatabase.Next())
      FAutoBlock->Add(std::make_unique<TAutoBlockItem>(FDatabase.GetFieldByNameAsString("FILE_NAME")));
    query.Free();
  }
  LoadShapingParams();
  // Last: from here on the tick thread shares the table.
  if (Options.StartShapingTimer)
    FHighPerfTimer = std::make_unique<THighPerfTimer>(
        [this](THighPerfTimer& Sender) { ShapingTick(Sender.TimerPeriod() * Sender.ElapsedPeriods(), &Sender); });
}

TProcessDictionary::~TProcessDictionary() {
  // Waits for a running tick; none starts afterwards.
  FHighPerfTimer.reset();
  FFlowHash.reset();
  FAutoBlock.reset();
  FPassQueue.reset();
  FNewTokens.reset();
  FShapingParams.reset();
  SubmitDepartedUsage();
  // Here rather than in the base destructor, which would no longer reach this class's
  // ValueNotify.
  Clear();
}

void TProcessDictionary::LoadShapingParams() {
  Cross::TSQLiteLock lock(FDatabase);
  Cross::TSQLiteQuery query(FDatabase, SQL::SelectDevice);
  if (FDatabase.Next()) {
    ReadShapingParams(FDatabase, *FShapingParams);
  }
  query.Free();
}

void TProcessDictionary::UpdateShapingParams() { SaveShapingParams(*FShapingParams); }

void TProcessDictionary::SaveShapingParams(const TShapingParams& Values) {
  Cross::TSQLiteLock lock(FDatabase);
  Cross::TSQLiteQuery query(FDatabase, SQL::ReplaceDevice);
  BindShapingParams(FDatabase, Values);
  FDatabase.Exec();
  query.Free();
}

bool TProcessDictionary::EnumRunningProcesses(std::vector<Platform::TProcessId>& Ids) {
  const int error = FProcessInfo.EnumerateProcessIds(Ids);
  if (error != 0) {
    FLogger.LogWarningFmt("EnumProcesses() failed with error %u", static_cast<std::uint32_t>(error));
    return false;
  }
  // The layer promises ascending order; the zombie search relies on it.
  if (!std::is_sorted(Ids.begin(), Ids.end()))
    std::sort(Ids.begin(), Ids.end());
  return true;
}

void TProcessDictionary::GetRunningProcesses() {
  std::vector<Platform::TProcessId> ids;
  if (!EnumRunningProcesses(ids))
    return;
  std::vector<Platform::TProcessId> missing;
  TRuleSnapshot rules;
  {
    std::lock_guard lock(*this);
    for (const Platform::TProcessId id : ids)
      if (id != 0 && id != TProcessItem::SystemProcessId && !ContainsKey(id))
        missing.push_back(id);
    if (missing.empty())
      return;
    rules = SnapshotRules();
  }
  // Reading the processes and their rows takes the Database lock and may wait on a long
  // statement: done while the packets and the shaping tick keep the table.
  std::vector<std::unique_ptr<TProcessItem>> created;
  created.reserve(missing.size());
  for (const Platform::TProcessId id : missing)
    created.push_back(CreateItem(id, rules));
  std::lock_guard lock(*this);
  for (std::size_t i = 0; i < missing.size(); ++i)
    AddCreated(missing[i], std::move(created[i]), rules.Generation);
}

void TProcessDictionary::DeleteZombies() {
  std::vector<Platform::TProcessId> ids;
  if (!EnumRunningProcesses(ids))
    return;
  std::vector<Platform::TProcessId> zombies;
  std::lock_guard lock(*this);
  for (const Platform::TProcessId id : Keys())
    if (!std::binary_search(ids.begin(), ids.end(), id))
      zombies.push_back(id);
  // Removal frees the item (its last usage goes to the queue) and, through ValueNotify,
  // its FlowHash entries.
  for (const Platform::TProcessId id : zombies)
    Remove(id);
  SubmitDepartedUsage();
  FFlowTally->Expire(Platform::GetTickCount64());
}

void TProcessDictionary::SubmitDepartedUsage() {
  FFlowTally->TakeDepartedUsage([this](std::int64_t RowId, std::uint64_t RecvBytes, std::uint64_t SendBytes) {
    FUsageQueue.Submit(RowId, RecvBytes, SendBytes);
  });
}

void TProcessDictionary::QueueUsage() {
  std::lock_guard lock(*this);
  for (TProcessItem* item : Values())
    item->SubmitUsageQueue();
}

TProcessItem* TProcessDictionary::FindOrAddProcess(Platform::TProcessId ProcessId) {
  if (TProcessItem* item = GetItem(ProcessId))
    return item;
  return Add(ProcessId, std::make_unique<TProcessItem>(ProcessId, FDatabase, FUsageQueue, FProcessInfo));
}

TProcessItem* TProcessDictionary::AcquireProcess(Platform::TProcessId ProcessId,
                                                 std::unique_lock<TProcessDictionary>& Lock) {
  if (TProcessItem* item = GetItem(ProcessId))
    return item;
  const TRuleSnapshot rules = SnapshotRules();
  Lock.unlock();
  std::unique_ptr<TProcessItem> item;
  try {
    item = CreateItem(ProcessId, rules);
  } catch (...) {
    Lock.lock();
    throw;
  }
  Lock.lock();
  return AddCreated(ProcessId, std::move(item), rules.Generation);
}

bool TProcessDictionary::ForgetIfReplaced(Platform::TProcessId ProcessId, const std::string& ImagePath) {
  const TProcessItem* item = GetItem(ProcessId);
  if (item == nullptr || ImagePath.empty() || item->FileName() == ImagePath) return false;
  Remove(ProcessId);
  return true;
}

namespace {

// The directions whose packets a program's own rule acts on. A rule that names no
// direction changes nothing, but is held both ways as any rule was.
std::uint8_t RuleDirections(const TShapingParams& Params) {
  using namespace Platform::Divert;
  std::uint8_t directions = 0;
  switch (Params.CtrlType()) {
  case Common::ctLimited:
    if (Params.RecvLimit() > 0) directions |= WINDIVERT_DIVERT_INBOUND;
    if (Params.SendLimit() > 0) directions |= WINDIVERT_DIVERT_OUTBOUND;
    break;
  case Common::ctDelayed:
    if (Params.RecvDelay() > 0) directions |= WINDIVERT_DIVERT_INBOUND;
    if (Params.SendDelay() > 0) directions |= WINDIVERT_DIVERT_OUTBOUND;
    break;
  default:
    break;
  }
  return directions == 0 ? std::uint8_t{WINDIVERT_DIVERT_BOTH} : directions;
}

} // namespace

bool TProcessDictionary::HoldsAllTraffic(std::vector<Platform::TProcessId>& Ids,
                                         std::vector<std::uint8_t>& Directions) const {
  Ids.clear();
  Directions.clear();
  if (FShapingParams->CtrlType() != Common::ctRegular) return true;
  for (const TProcessItem* item : Values()) {
    if (item->Priority() != Common::prNormal) {
      Ids.clear();
      Directions.clear();
      return true;
    }
    if (!item->Skipped() && item->ShapingParams().CtrlType() != Common::ctRegular) {
      Ids.push_back(item->ProcessId());
      Directions.push_back(RuleDirections(item->ShapingParams()));
    }
  }
  return false;
}

TProcessDictionary::TRuleSnapshot TProcessDictionary::SnapshotRules() const {
  TRuleSnapshot rules;
  rules.Generation = FAutoBlock->Generation();
  for (const auto& rule : *FAutoBlock)
    rules.Patterns.push_back(rule->FileName());
  return rules;
}

std::unique_ptr<TProcessItem> TProcessDictionary::CreateItem(Platform::TProcessId ProcessId,
                                                             const TRuleSnapshot& Rules) {
  auto item = std::make_unique<TProcessItem>(ProcessId, FDatabase, FUsageQueue, FProcessInfo);
  if (item->Loaded() || item->FileName().empty())
    return item;
  for (const std::string& pattern : Rules.Patterns) {
    if (TAutoBlockItem(pattern).Matches(item->FileName())) {
      item->ShapingParams().SetCtrlType(Common::ctBlocked);
      item->UpdateProcessParams();
      break;
    }
  }
  return item;
}

TProcessItem* TProcessDictionary::AddCreated(Platform::TProcessId ProcessId, std::unique_ptr<TProcessItem> Item,
                                             std::uint64_t Generation) {
  if (TProcessItem* existing = GetItem(ProcessId))
    return existing; // Item goes; its usage is nothing yet
  FAddingGeneration = Generation;
  try {
    TProcessItem* added = Add(ProcessId, std::move(Item));
    FAddingGeneration.reset();
    return added;
  } catch (...) {
    FAddingGeneration.reset();
    throw;
  }
}

void TProcessDictionary::SetTickIdle(bool Idle) {
  FTickIdle.store(Idle, std::memory_order_relaxed);
  if (FHighPerfTimer) FHighPerfTimer->SetStride(Idle ? SamplePeriodMs : 1);
}

void TProcessDictionary::PacketQueued() {
  if (FHighPerfTimer && FHighPerfTimer->Stride() != 1 && !FTickIdle.load(std::memory_order_relaxed))
    FHighPerfTimer->SetStride(1);
}

void TProcessDictionary::ShapingTick(std::int32_t TimerPeriod, THighPerfTimer* Timer) {
  bool wake = false;
  {
    std::lock_guard lock(*this);
    FShapingParams->RaiseShapingTokens(TimerPeriod);
    for (TProcessItem* item : Values()) item->ShapingParams().RaiseShapingTokens(TimerPeriod);
    // Which queued packets may go now, and how long the others still wait: the re-inject
    // thread is woken only when one may go, and the tick comes back when the next one may
    // (a packet queued meanwhile brings it back at once: PacketQueued).
    const std::uint32_t nowMs = static_cast<std::uint32_t>(Platform::GetTickCount64());
    bool ready = !FPassQueue->Empty();
    std::int32_t due = QuietTickMs;
    auto consider = [&](std::int32_t wait) {
      if (wait == 0) ready = true;
      else if (wait > 0) due = std::min(due, wait);
    };
    for (TProcessItem* item : Values()) {
      if (ready) break;
      const TShapingParams& params = EffectiveParams(*item);
      consider(params.MsUntilDequeueRecv(item->RecvQueue().Head(), nowMs));
      consider(params.MsUntilDequeueSend(item->SendQueue().Head(), nowMs));
    }
    // Otherwise the re-inject thread still looks at the rules now and then (see
    // TDequeueThread).
    FQuietTimer += TimerPeriod;
    wake = ready || FQuietTimer >= QuietTickMs;
    if (wake) FQuietTimer = 0;
    if (Timer != nullptr && !FTickIdle.load(std::memory_order_relaxed)) {
      const int stride = ready ? 1 : due;
      if (Timer->Stride() != stride) Timer->SetStride(stride);
    }
    FSampleTimer += TimerPeriod;
    if (FSampleTimer >= SamplePeriodMs) {
      for (TProcessItem* item : Values()) {
        item->RecvFlow().RotateFlow();
        item->SendFlow().RotateFlow();
        for (TConnectionItem* connection : item->Connections().Values()) {
          connection->RecvFlow().RotateFlow();
          connection->SendFlow().RotateFlow();
        }
      }
      FSampleTimer = 0;
    }
  }
  if (wake) FNewTokens->Set();
}

void TProcessDictionary::ValueNotify(TProcessItem* const& Value, TCollectionNotification Action) {
  if (Action == TCollectionNotification::Added) {
    if (FFlowTally) FFlowTally->ProcessArrived(Value->ProcessId());
    ApplyAutoBlock(*Value);
  } else if (FFlowHash) {
    RemoveFlowHashesOf(Value->ProcessId());
    if (FFlowTally) FFlowTally->ProcessDeparted(Value->ProcessId(), Value->RowId(), Platform::GetTickCount64());
  }
  TFastLockableObjectDictionary::ValueNotify(Value, Action);
}

TConnectionItem* TProcessDictionary::AccountFlowBytes(std::uint64_t Hash, bool Outbound, std::uint64_t Length,
                                                      std::uint64_t NowMs) {
  Platform::TProcessId processId = 0;
  const bool open = FFlowHash->TryGetValue(Hash, processId);
  if (!open && !FFlowTally->FindClosed(Hash, NowMs, processId)) {
    FFlowTally->AddUnknown(Hash, Outbound, Length, NowMs);
    return nullptr;
  }
  TProcessItem* item = GetItem(processId);
  if (item == nullptr) {
    // The flow's process ended and its item went: its last bytes go to its usage (with
    // the next zombie scan).
    if (!open) FFlowTally->AddDeparted(processId, Outbound, Length, NowMs);
    return nullptr;
  }
  if (item->Skipped()) return nullptr;
  TConnectionItem* connection = open ? item->Connections().GetItem(Hash) : nullptr;
  if (Outbound) {
    item->AddSend(Length);
    if (connection != nullptr) connection->AddSend(Length);
  } else {
    item->AddRecv(Length);
    if (connection != nullptr) connection->AddRecv(Length);
  }
  return connection;
}

void TProcessDictionary::CreditEarlyBytes(std::uint64_t Hash, TProcessItem& Item, TConnectionItem& Connection,
                                          std::uint64_t NowMs) {
  FFlowTally->FlowOpened(Hash);
  std::uint64_t recvBytes = 0;
  std::uint64_t sendBytes = 0;
  if (!FFlowTally->TakeUnknown(Hash, NowMs, recvBytes, sendBytes)) return;
  Item.AddRecv(recvBytes);
  Item.AddSend(sendBytes);
  Connection.AddRecv(recvBytes);
  Connection.AddSend(sendBytes);
}

void TProcessDictionary::FlowEnded(std::uint64_t Hash, std::uint64_t NowMs) {
  Platform::TProcessId processId = 0;
  if (!FFlowHash->TryGetValue(Hash, processId)) return;
  FFlowHash->Remove(Hash);
  FFlowTally->FlowClosed(Hash, processId, NowMs);
}

void TProcessDictionary::ApplyAutoBlock(TProcessItem& Item) {
  if (Item.Loaded() || Item.FileName().empty())
    return;
  // Made outside the lock with the rules as they still are: already applied and stored.
  // Otherwise (a rule changed meanwhile, or an item made inside the lock) the rules are
  // tried here and a block is stored inside the lock, which is rare.
  if (FAddingGeneration && *FAddingGeneration == FAutoBlock->Generation())
    return;
  for (const auto& rule : *FAutoBlock) {
    if (rule->Matches(Item.FileName())) {
      Item.ShapingParams().SetCtrlType(Common::ctBlocked);
      Item.UpdateProcessParams();
    }
  }
}

void TProcessDictionary::RemoveFlowHashesOf(Platform::TProcessId ProcessId) {
  const std::uint64_t now = Platform::GetTickCount64();
  // From the back, so each deletion moves only the entries already checked.
  for (int index = FFlowHash->Count() - 1; index >= 0; --index)
    if (FFlowHash->Values()[static_cast<std::size_t>(index)] == ProcessId) {
      if (FFlowTally) FFlowTally->FlowClosed(FFlowHash->Keys()[static_cast<std::size_t>(index)], ProcessId, now);
      FFlowHash->Delete(index);
    }
}

} // namespace Core
