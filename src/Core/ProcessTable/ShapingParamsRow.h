#pragma once

// Shaping parameters as the PROCESS and DEVICE rows store them: the columns CTRL_TYPE,
// RECV_LIMIT, SEND_LIMIT, RECV_DELAY and SEND_DELAY, read from the current row or bound
// by name. The caller holds the database lock and the open statement.

#include "Common/Shaping.h"
#include "Core/ProcessTable/ShapingParams.h"

namespace Cross {
class TSQLiteDB;
}

namespace Core {

// Numbers outside the enumerations (a row edited by hand) fall back to the defaults
// rather than reaching the packet path as unknown values.
Common::TCtrlType CtrlTypeFromRow(int value);
Common::TPriority PriorityFromRow(int value);

void ReadShapingParams(Cross::TSQLiteDB& Database, TShapingParams& Params);
void BindShapingParams(Cross::TSQLiteDB& Database, const TShapingParams& Params);

} // namespace Core
