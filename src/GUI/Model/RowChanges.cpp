/*
 * Compares the record a row shows with the same record from a new reply and returns the columns to
 * repaint as a bit mask. Columns fed by histories and byte totals come from a shared helper; each
 * record kind then adds the columns its own fields feed.
 */
#include "GUI/Model/RowChanges.h"

#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Model/TreeData.h"

namespace GUI {

namespace {

using M = TDeviceTreeModel;

// Rate texts, control pictures and the chart follow the histories; the session text
// follows the byte total. Both kinds of record share these.
TColumnSet FlowChanges(const TFlowHoldingClass& shown, const TFlowHoldingClass& fresh) {
  TColumnSet columns = 0;
  const bool sameRecv = SameSamples(shown.RecvFlow(), fresh.RecvFlow());
  const bool sameSend = SameSamples(shown.SendFlow(), fresh.SendFlow());
  // A rate column repaints only when its history changed and GetRate differs; for example, a
  // history that shifted but gives the same GetRate leaves colDownload out while still setting
  // colChart below.
  if (!sameRecv && shown.RecvFlow().GetRate() != fresh.RecvFlow().GetRate()) columns |= ColumnBit(M::colDownload);
  if (!sameSend && shown.SendFlow().GetRate() != fresh.SendFlow().GetRate()) columns |= ColumnBit(M::colUpload);
  // The chart draws the whole history, so any change in either history repaints it.
  if (!sameRecv || !sameSend) columns |= ColumnBit(M::colChart);
  if (shown.TotalBytes() != fresh.TotalBytes()) columns |= ColumnBit(M::colSession);
  return columns;
}

} // namespace

bool SameSamples(const Common::TFlowInfo& a, const Common::TFlowInfo& b) {
  if (a.Size() != b.Size()) return false;
  for (std::size_t i = 0; i < a.Size(); ++i)
    if (a.GetItem(i) != b.GetItem(i)) return false;
  return true;
}

bool HasTraffic(const Common::TFlowInfo& recv, const Common::TFlowInfo& send) {
  return recv.GetMax() != 0 || send.GetMax() != 0;
}

TColumnSet ProcessChanges(const TNodeProcess& shown, const TNodeProcess& fresh) {
  TColumnSet columns = FlowChanges(shown, fresh);
  // A change of the pinned or skipped state repaints the name column.
  if (shown.Pinned() != fresh.Pinned() || shown.Skipped() != fresh.Skipped()) columns |= ColumnBit(M::colName);
  // A control type change repaints the download, upload and priority columns together, even when
  // limits, delays and priority stayed the same.
  const bool ctrlType = shown.CtrlType() != fresh.CtrlType();
  if (ctrlType || shown.RecvLimit() != fresh.RecvLimit() || shown.RecvDelay() != fresh.RecvDelay())
    columns |= ColumnBit(M::colDownload);
  if (ctrlType || shown.SendLimit() != fresh.SendLimit() || shown.SendDelay() != fresh.SendDelay())
    columns |= ColumnBit(M::colUpload);
  if (ctrlType || shown.Priority() != fresh.Priority()) columns |= ColumnBit(M::colPriority);
  return columns;
}

TColumnSet ConnectionChanges(const TNodeConnection& shown, const TNodeConnection& fresh) {
  TColumnSet columns = FlowChanges(shown, fresh);
  // The name is the remote text; the picture the country.
  if (shown.Value() != fresh.Value() || shown.Location() != fresh.Location()) columns |= ColumnBit(M::colName);
  return columns;
}

} // namespace GUI
