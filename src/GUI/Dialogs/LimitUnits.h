#pragma once

// How the limit dialog shows a limit and reads it back. Limits are stored in kilobytes
// (KiB) per second; the dialog shows them in KB/s or MB/s when rates are shown in bytes,
// in Kb/s or Mb/s (decimal kilo- and megabits) when rates are shown in bits:
//
//   showing v KiB/s: bits mode first makes v × 8; the divisor is 1024 (bytes) or 1000
//   (bits); a v that is not 0, at least the divisor and a whole multiple of it is shown
//   divided by it in the second unit, anything else as it is in the first unit;
//   reading position p: p, or p × divisor in the second unit; in bits mode then
//   divided by 8 (whole KiB, rounded down).
//
// So 2,048 KiB/s shows as 2 MB/s, 1,025 as 1,025 KB/s; in bits 125 KiB/s shows as
// 1 Mb/s and 7 Kb/s stores 0. Pure arithmetic, any thread.

#include "Common/Format.h"

#include <QStringList>

#include <cstdint>
#include <optional>

namespace GUI {

// The number and unit a limit is shown with: unit 0 is KB/s (Kb/s), 1 is MB/s (Mb/s).
struct TLimitEntry {
  std::int64_t Position = 0;
  int Unit = 0;
  bool operator==(const TLimitEntry&) const = default;
};

class TLimitUnits {
public:
  // The range and step of the up-down arrows; a typed number may go up to
  // LargestPosition.
  static constexpr std::int64_t MaxPosition = 2000000000;
  static constexpr int Step = 100;

  explicit TLimitUnits(Common::TRateValue RateValue) : FRateValue(RateValue) {}

  Common::TRateValue RateValue() const { return FRateValue; }
  // 1024 in bytes mode, 1000 in bits mode.
  std::int64_t Divisor() const { return FRateValue == Common::rvBits ? 1000 : 1024; }

  // The entry that shows Limit (KiB per second, 0 = none). A negative limit, which no
  // service stores, shows as 0.
  TLimitEntry Show(std::int32_t Limit) const;
  // The limit in KiB per second of a position in a unit; nothing when the position is
  // negative or the limit would not fit the 32-bit limit the service stores.
  std::optional<std::int32_t> Read(std::int64_t Position, int Unit) const;
  // The largest position that reads back as a limit in Unit (2,147,483,647 KB/s,
  // 2,097,151 MB/s, 17,179,869,183 Kb/s, 17,179,869 Mb/s).
  std::int64_t LargestPosition(int Unit) const;

  // "KB/s" and "MB/s", or "Kb/s" and "Mb/s", the units and "s" translated.
  QStringList UnitTexts() const;

private:
  Common::TRateValue FRateValue;
};

}  // namespace GUI
