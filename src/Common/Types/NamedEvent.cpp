#include "Common/Types/NamedEvent.h"

#include <map>
#include <mutex>

namespace Common {

namespace {

// Names to events, held weakly so the table never keeps an event alive. Entries of
// released events are dropped when their name is opened again or when another open
// sweeps them, so the table stays as small as the set of names ever used.
struct TNamedEventTable {
  std::mutex Lock;
  std::map<std::string, std::weak_ptr<TEvent>, std::less<>> Events; // guarded by Lock
};

TNamedEventTable& EventTable() {
  // Never destroyed: threads may still open or release events while statics are torn down.
  static auto* table = new TNamedEventTable;
  return *table;
}

} // namespace

std::shared_ptr<TEvent> OpenNamedEvent(const std::string& Name, bool ManualReset, bool InitialState) {
  TNamedEventTable& table = EventTable();
  std::lock_guard lock(table.Lock);
  std::weak_ptr<TEvent>& slot = table.Events[Name];
  if (auto existing = slot.lock())
    return existing;
  auto event = std::make_shared<TEvent>(ManualReset, InitialState);
  slot = event;
  return event;
}

} // namespace Common
