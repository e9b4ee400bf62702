#pragma once

// Process-wide named events, standing in for the system's named event objects: two threads
// that open the same name get the same TEvent, whichever comes first creates it. The
// engine's re-inject thread waits on "QuillonNewPacketAdded" (set by the receive thread)
// and "QuillonNewTokensAdded" (set by the shaping tick) without either side holding a
// pointer to the other.
//
// An event lives while someone holds it open; once the last holder lets go, the name is
// free and the next open creates a fresh, non-signaled event.

#include "Common/Types/Event.h"

#include <memory>
#include <string>

namespace Common {

// Any thread. Returns the event of that name, creating it with ManualReset and
// InitialState when no one holds it open; for an existing event both are ignored (as
// the system does for a second create of a named event).
std::shared_ptr<TEvent> OpenNamedEvent(const std::string& Name, bool ManualReset = false,
                                       bool InitialState = false);

} // namespace Common
