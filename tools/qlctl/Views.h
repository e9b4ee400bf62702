#pragma once

// What qlctl prints for each reply: terminal tables (rates and sizes as the console shows
// them), JSON documents and CSV. Pure functions of the records, so the layouts are tested
// without a service.

#include "Common/Format.h"
#include "qlctl/Args.h"
#include "qlctl/Records.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Qlctl {

// One refresh of `top`: the processes busiest first.
struct TTopSnapshot {
  std::string Host; // as the user gave it
  std::string Time; // local time of the reply, "YYYY-MM-DD HH:MM:SS"
  std::vector<TProcessRecord> Processes;
};

// The name qlctl shows for a process: its executable's name, or "[pid N]" when the
// service knows no image path (kernel threads, processes of other users it cannot read).
std::string ShownName(const TProcessRecord& process);

// A summary line, a blank line and the table. maxWidth and maxRows 0: no limit; with
// maxRows the table shows that many processes and the summary says how many are left out.
std::string RenderTopTable(const TTopSnapshot& snapshot, const Common::TFormatSettings& format,
                           std::size_t maxWidth = 0, std::size_t maxRows = 0);
// One line: {"host":..,"time":..,"processes":[{..},..]} with raw byte counts and rates.
std::string RenderTopJson(const TTopSnapshot& snapshot);

std::string RenderConnections(const TProcessRecord& process, const std::vector<TConnectionRecord>& connections,
                              TOutputFormat output, const Common::TFormatSettings& format, std::size_t maxWidth = 0);

std::string RenderProgramUsage(const std::vector<TProgramUsageRecord>& records, TOutputFormat output,
                               const Common::TFormatSettings& format, std::size_t maxWidth = 0);
// byHour: the slices are hours of one day, else days.
std::string RenderUsageSlices(const std::vector<TUsageSliceRecord>& records, bool byHour, TOutputFormat output,
                              const Common::TFormatSettings& format);

std::string RenderAutoBlock(const std::vector<TAutoBlockRecord>& records, TOutputFormat output);
std::string RenderDevice(const TDeviceRecord& device, TOutputFormat output);
// The settings part of the device record: LAN filter, month start, password set.
std::string RenderSettings(const TDeviceRecord& device, TOutputFormat output);

} // namespace Qlctl
