#pragma once

// Which columns of a tree row a merge changes, so the tree repaints only those cells: the
// console polls every second, and with hundreds of processes most rows of a reply are
// exactly as they were (idle programs). A column set is a bit mask, bit n for column n.

#include "Common/Shaping.h"

#include <cstdint>

namespace GUI {

class TNodeProcess;
class TNodeConnection;

using TColumnSet = std::uint32_t;

constexpr TColumnSet ColumnBit(int column) { return TColumnSet{1} << column; }

// True when both histories hold the same samples in the same order.
bool SameSamples(const Common::TFlowInfo& a, const Common::TFlowInfo& b);
// True when either history has a sample above 0 (its bars depend on the scale).
bool HasTraffic(const Common::TFlowInfo& recv, const Common::TFlowInfo& send);

// Columns whose text, picture, style or chart differ between the record shown and the
// record of the same identity from a new reply.
TColumnSet ProcessChanges(const TNodeProcess& shown, const TNodeProcess& fresh);
TColumnSet ConnectionChanges(const TNodeConnection& shown, const TNodeConnection& fresh);

} // namespace GUI
