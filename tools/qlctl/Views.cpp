/*
 * Turns records into the command's output: text tables for the terminal, JSON, and for the usage
 * lists CSV. Each Render function chooses by TOutputFormat. JSON is built with TJsonObject and
 * JsonArray, and CSV with CsvTable, both holding raw numbers. The text form uses TTextTable, with
 * sizes and rates formatted by TFormatSettings under the blank thresholds below. The texts printed
 * here were made terminal-safe by the record readers.
 */
#include "qlctl/Views.h"

#include "qlctl/Json.h"
#include "qlctl/Table.h"

#include "Common/Streaming/XMLValues.h"

#include <cstdio>

namespace Qlctl {

namespace {

// The tree's rules: rates of 1024 bytes per second or less and zero sizes stay blank, so
// the busy rows stand out.
constexpr std::int32_t RATE_BLANK_BELOW = 1024;
constexpr std::int32_t SIZE_BLANK_BELOW = 0;
// Totals and usage lists always show a figure.
constexpr std::int32_t ALWAYS = -1;

std::string ProcessControl(const TProcessRecord& p) {
  return ControlText(p.CtrlType, p.RecvLimit, p.SendLimit, p.RecvDelay, p.SendDelay);
}

// Control type and priority go out as names rather than ordinals. An object is returned rather
// than text, so that RenderConnections can add a connections member to it.
TJsonObject ProcessJson(const TProcessRecord& p) {
  TJsonObject o;
  o.Add("pid", p.Pid)
      .Add("name", ShownName(p))
      .Add("path", p.FileName)
      .Add("description", p.Description)
      .Add("row", p.Row)
      .Add("service", p.IsService)
      .Add("critical", p.IsCritical)
      .Add("connected", p.Connected)
      .Add("recv_rate", p.RecvRate)
      .Add("send_rate", p.SendRate)
      .Add("recv_bytes", p.RecvBytes)
      .Add("send_bytes", p.SendBytes)
      .Add("ctrl_type", CtrlTypeName(p.CtrlType))
      .Add("priority", PriorityName(p.Priority))
      .Add("recv_limit_kib", p.RecvLimit)
      .Add("send_limit_kib", p.SendLimit)
      .Add("recv_delay_ms", p.RecvDelay)
      .Add("send_delay_ms", p.SendDelay)
      .Add("pinned", p.Pinned)
      .Add("skipped", p.Skipped);
  return o;
}

std::string HourText(std::int32_t hour) {
  char buffer[16];
  // Sixteen bytes hold "%02d:00" for any int value.
  std::snprintf(buffer, sizeof buffer, "%02d:00", static_cast<int>(hour));
  return buffer;
}

// Zero is TUsageSliceRecord's default Date, so an unset date prints as empty.
std::string DateText(Common::TDateTime date) { return date == 0 ? std::string() : Common::DateToXMLText(date); }

} // namespace

std::string ShownName(const TProcessRecord& process) {
  const std::string name = process.ExeName();
  // An empty name, from an empty path or one ending in "/", becomes for example "[pid 42]".
  return name.empty() ? "[pid " + std::to_string(process.Pid) + "]" : name;
}

std::string RenderTopTable(const TTopSnapshot& snapshot, const Common::TFormatSettings& format, std::size_t maxWidth,
                           std::size_t maxRows) {
  // The sums cover every process, including those cut off by maxRows, so the summary totals do not
  // depend on the row limit.
  std::uint64_t recvRate = 0;
  std::uint64_t sendRate = 0;
  for (const auto& p : snapshot.Processes) {
    recvRate += p.RecvRate;
    sendRate += p.SendRate;
  }
  // A maxRows of 0 means no limit. Otherwise the first maxRows processes in the snapshot's order
  // are shown: with 50 processes and maxRows 20, the summary ends "(30 not shown)".
  const std::size_t shown =
      maxRows > 0 && snapshot.Processes.size() > maxRows ? maxRows : snapshot.Processes.size();

  // The rates first: a narrow terminal cuts the end of the line.
  std::string summary = snapshot.Host + "  " + snapshot.Time + "  download " + format.FormatRate(recvRate, ALWAYS) +
                        "  upload " + format.FormatRate(sendRate, ALWAYS) + "  " +
                        std::to_string(snapshot.Processes.size()) + " processes";
  if (shown < snapshot.Processes.size())
    summary += " (" + std::to_string(snapshot.Processes.size() - shown) + " not shown)";

  // NAME is the only elastic column, so it alone gives up width on a narrow terminal.
  TTextTable table({{"PID", TAlign::Right},
                    {"NAME", TAlign::Left, true},
                    {"DOWNLOAD", TAlign::Right},
                    {"UPLOAD", TAlign::Right},
                    {"RECEIVED", TAlign::Right},
                    {"SENT", TAlign::Right},
                    {"PRIORITY", TAlign::Left},
                    {"CONTROL", TAlign::Left}});
  for (std::size_t i = 0; i < shown; ++i) {
    const TProcessRecord& p = snapshot.Processes[i];
    table.AddRow({std::to_string(p.Pid), ShownName(p), format.FormatRate(p.RecvRate, RATE_BLANK_BELOW),
                  format.FormatRate(p.SendRate, RATE_BLANK_BELOW), format.FormatSize(p.RecvBytes, SIZE_BLANK_BELOW),
                  format.FormatSize(p.SendBytes, SIZE_BLANK_BELOW), PriorityName(p.Priority), ProcessControl(p)});
  }
  // Without a limit, the width is the byte length, which is never less than the code-point count,
  // so nothing is cut.
  return FitText(summary, maxWidth > 0 ? maxWidth : summary.size()) + "\n\n" + table.Render(maxWidth);
}

std::string RenderTopJson(const TTopSnapshot& snapshot) {
  std::vector<std::string> items;
  items.reserve(snapshot.Processes.size());
  for (const auto& p : snapshot.Processes) items.push_back(ProcessJson(p).Text());
  // The JSON lists every process; maxRows applies only to the table.
  return TJsonObject()
             .Add("host", snapshot.Host)
             .Add("time", snapshot.Time)
             .AddRaw("processes", JsonArray(items))
             .Text() +
         "\n";
}

std::string RenderConnections(const TProcessRecord& process, const std::vector<TConnectionRecord>& connections,
                              TOutputFormat output, const Common::TFormatSettings& format, std::size_t maxWidth) {
  // In JSON, the process object gains a "connections" array. Any format other than Json, Csv
  // included, gets the text view below.
  if (output == TOutputFormat::Json) {
    std::vector<std::string> items;
    for (const auto& c : connections)
      items.push_back(TJsonObject()
                          .Add("hash", c.Hash)
                          .Add("remote", c.Remote)
                          .Add("location", c.Location)
                          .Add("address", c.Address)
                          .Add("outbound", c.Outbound)
                          .Add("recv_rate", c.RecvRate)
                          .Add("send_rate", c.SendRate)
                          .Add("recv_bytes", c.RecvBytes)
                          .Add("send_bytes", c.SendBytes)
                          .Text());
    return ProcessJson(process).AddRaw("connections", JsonArray(items)).Text() + "\n";
  }
  std::string out = ShownName(process) + " (pid " + std::to_string(process.Pid) + ")  control: " +
                    ProcessControl(process) + "  priority: " + PriorityName(process.Priority) + "  " +
                    std::to_string(connections.size()) + " connections\n\n";
  TTextTable table({{"REMOTE", TAlign::Left, true},
                    {"ADDRESS", TAlign::Left},
                    {"LOCATION", TAlign::Left},
                    {"DIR", TAlign::Left},
                    {"DOWNLOAD", TAlign::Right},
                    {"UPLOAD", TAlign::Right},
                    {"RECEIVED", TAlign::Right},
                    {"SENT", TAlign::Right}});
  for (const auto& c : connections)
    table.AddRow({c.Remote, c.Address, c.Location, c.Outbound ? "out" : "in",
                  format.FormatRate(c.RecvRate, RATE_BLANK_BELOW), format.FormatRate(c.SendRate, RATE_BLANK_BELOW),
                  format.FormatSize(c.RecvBytes, SIZE_BLANK_BELOW), format.FormatSize(c.SendBytes, SIZE_BLANK_BELOW)});
  return out + table.Render(maxWidth);
}

std::string RenderProgramUsage(const std::vector<TProgramUsageRecord>& records, TOutputFormat output,
                               const Common::TFormatSettings& format, std::size_t maxWidth) {
  if (output == TOutputFormat::Json) {
    std::vector<std::string> items;
    for (const auto& u : records)
      items.push_back(TJsonObject()
                          .Add("row", u.Row)
                          .Add("flags", u.Flags)
                          .Add("description", u.FileDesc)
                          .Add("path", u.FileName)
                          .Add("recv_bytes", u.RecvTotal)
                          .Add("send_bytes", u.SendTotal)
                          .Text());
    return JsonArray(items) + "\n";
  }
  if (output == TOutputFormat::Csv) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& u : records)
      rows.push_back({std::to_string(u.Row), std::to_string(u.Flags), u.FileDesc, u.FileName,
                      std::to_string(u.RecvTotal), std::to_string(u.SendTotal)});
    return CsvTable({"row", "flags", "description", "path", "recv_bytes", "send_bytes"}, rows);
  }
  // The text view shows the full path; the description appears only in JSON and CSV.
  TTextTable table({{"ROW", TAlign::Right},
                    {"PROGRAM", TAlign::Left, true},
                    {"DOWNLOAD", TAlign::Right},
                    {"UPLOAD", TAlign::Right},
                    {"TOTAL", TAlign::Right}});
  std::uint64_t recv = 0;
  std::uint64_t send = 0;
  for (const auto& u : records) {
    table.AddRow({std::to_string(u.Row), u.FileName, format.FormatSize(u.RecvTotal, ALWAYS),
                  format.FormatSize(u.SendTotal, ALWAYS), format.FormatSize(u.RecvTotal + u.SendTotal, ALWAYS)});
    recv += u.RecvTotal;
    send += u.SendTotal;
  }
  // The totals row is added even when there are no records, and then shows zero sizes.
  table.AddRow({"", "(all programs)", format.FormatSize(recv, ALWAYS), format.FormatSize(send, ALWAYS),
                format.FormatSize(recv + send, ALWAYS)});
  return table.Render(maxWidth);
}

std::string RenderUsageSlices(const std::vector<TUsageSliceRecord>& records, bool byHour, TOutputFormat output,
                              const Common::TFormatSettings& format) {
  const char* const keyName = byHour ? "hour" : "date";
  // key is used only in the text view: CSV writes the bare hour number, and JSON writes it as a
  // number.
  const auto key = [&](const TUsageSliceRecord& u) { return byHour ? HourText(u.Hour) : DateText(u.Date); };
  if (output == TOutputFormat::Json) {
    std::vector<std::string> items;
    for (const auto& u : records) {
      TJsonObject o;
      if (byHour) o.Add("hour", u.Hour);
      else o.Add("date", DateText(u.Date));
      items.push_back(o.Add("recv_bytes", u.RecvTotal).Add("send_bytes", u.SendTotal).Text());
    }
    return JsonArray(items) + "\n";
  }
  if (output == TOutputFormat::Csv) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& u : records)
      rows.push_back({byHour ? std::to_string(u.Hour) : DateText(u.Date), std::to_string(u.RecvTotal),
                      std::to_string(u.SendTotal)});
    return CsvTable({keyName, "recv_bytes", "send_bytes"}, rows);
  }
  TTextTable table({{byHour ? "HOUR" : "DATE", TAlign::Left},
                    {"DOWNLOAD", TAlign::Right},
                    {"UPLOAD", TAlign::Right},
                    {"TOTAL", TAlign::Right}});
  for (const auto& u : records)
    table.AddRow({key(u), format.FormatSize(u.RecvTotal, ALWAYS), format.FormatSize(u.SendTotal, ALWAYS),
                  format.FormatSize(u.RecvTotal + u.SendTotal, ALWAYS)});
  // No width is passed, so this table is never narrowed.
  return table.Render();
}

std::string RenderAutoBlock(const std::vector<TAutoBlockRecord>& records, TOutputFormat output) {
  if (output == TOutputFormat::Json) {
    std::vector<std::string> items;
    // FileName is written under "pattern", and Status under "exists".
    for (const auto& a : records) items.push_back(TJsonObject().Add("pattern", a.FileName).Add("exists", a.Status).Text());
    return JsonArray(items) + "\n";
  }
  TTextTable table({{"PATTERN", TAlign::Left}, {"EXISTS", TAlign::Left}});
  for (const auto& a : records) table.AddRow({a.FileName, a.Status ? "yes" : "no"});
  return table.Render();
}

std::string RenderDevice(const TDeviceRecord& device, TOutputFormat output) {
  // Only identity and device-wide control go out here; the settings are rendered by
  // RenderSettings.
  if (output == TOutputFormat::Json)
    return TJsonObject()
               .Add("node", device.NodeName)
               .Add("version", device.Version)
               .Add("ctrl_type", CtrlTypeName(device.CtrlType))
               .Add("recv_limit_kib", device.RecvLimit)
               .Add("send_limit_kib", device.SendLimit)
               .Add("recv_delay_ms", device.RecvDelay)
               .Add("send_delay_ms", device.SendDelay)
               .Text() +
           "\n";
  return device.NodeName + " (Quillon " + device.Version + ")  device control: " +
         ControlText(device.CtrlType, device.RecvLimit, device.SendLimit, device.RecvDelay, device.SendDelay) + "\n";
}

std::string RenderSettings(const TDeviceRecord& device, TOutputFormat output) {
  if (output == TOutputFormat::Json) {
    TJsonObject o;
    o.Add("lan_filter", device.Filtered).Add("month_start", device.MonthStarts);
    // password_set is left out, not set to false, when the service did not say.
    if (device.PasswordSet) o.Add("password_set", *device.PasswordSet);
    return o.Text() + "\n";
  }
  // A nullopt value prints as "unknown", kept apart from an explicit "not set".
  const std::string password = !device.PasswordSet ? "unknown" : *device.PasswordSet ? "set" : "not set";
  return "LAN filter    " + std::string(device.Filtered ? "on" : "off") + "\n" +
         "Month starts  day " + std::to_string(device.MonthStarts) + "\n" + "Password      " + password + "\n";
}

} // namespace Qlctl
