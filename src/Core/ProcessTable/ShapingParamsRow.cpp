/*
 * Moves shaping settings between a database row and TShapingParams: ReadShapingParams copies the
 * five named columns of the current row through the setters, and BindShapingParams binds the
 * getters to the open statement's named parameters. On read, only the control type is
 * range-checked; limits and delays are kept as stored. Token counts are neither read nor written.
 */
#include "Core/ProcessTable/ShapingParamsRow.h"

#include "Cross/SQLite/SQLiteDB.h"

namespace Core {

Common::TCtrlType CtrlTypeFromRow(int value) {
  return value >= Common::ctRegular && value <= Common::ctBlocked ? static_cast<Common::TCtrlType>(value)
                                                                   : Common::ctRegular;
}

Common::TPriority PriorityFromRow(int value) {
  return value >= Common::prNormal && value <= Common::prLow ? static_cast<Common::TPriority>(value)
                                                              : Common::prNormal;
}

void ReadShapingParams(Cross::TSQLiteDB& Database, TShapingParams& Params) {
  // The five setters leave the params' tokens as they were.
  Params.SetCtrlType(CtrlTypeFromRow(Database.GetFieldByNameAsInt("CTRL_TYPE")));
  Params.SetRecvLimit(Database.GetFieldByNameAsInt("RECV_LIMIT"));
  Params.SetSendLimit(Database.GetFieldByNameAsInt("SEND_LIMIT"));
  Params.SetRecvDelay(Database.GetFieldByNameAsInt("RECV_DELAY"));
  Params.SetSendDelay(Database.GetFieldByNameAsInt("SEND_DELAY"));
}

void BindShapingParams(Cross::TSQLiteDB& Database, const TShapingParams& Params) {
  // The enumeration goes out as its int value, which CtrlTypeFromRow accepts back unchanged on the
  // next read.
  Database.SetParamByNameAsInt("CTRL_TYPE", Params.CtrlType());
  Database.SetParamByNameAsInt("RECV_LIMIT", Params.RecvLimit());
  Database.SetParamByNameAsInt("SEND_LIMIT", Params.SendLimit());
  Database.SetParamByNameAsInt("RECV_DELAY", Params.RecvDelay());
  Database.SetParamByNameAsInt("SEND_DELAY", Params.SendDelay());
}

} // namespace Core
