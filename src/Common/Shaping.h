#pragma once

// Flow histories and the shaping enumerations shared by the service and the console.
// The enumerations' numbers are stored in the database and sent on the wire; the text
// form of TFlowInfo is the "recv-flow" / "send-flow" value of the command protocol.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Common {

enum TCtrlType : std::uint8_t {
  ctRegular = 0, // follows the device-wide parameters
  ctLimited = 1, // rate limit per direction, enforced by tokens
  ctDelayed = 2, // fixed extra delay per direction
  ctBlocked = 3, // every packet dropped
};

// Scheduling order of the re-inject thread: high first, then normal, then low.
enum TPriority : std::uint8_t {
  prNormal = 0,
  prHigh = 1,
  prLow = 2,
};

// Bytes moved per second, entry 0 the most recent.
using TFlowData = std::vector<std::uint64_t>;

// Per-second byte history of one direction with a length fixed at construction.
// Not thread-safe: the owner's lock guards it (the process table's lock in the service,
// the UI thread in the console).
//
// The entries live in a ring so that MoveThenSet, called every second on every history of
// every process and connection, costs O(1) instead of moving up to 7,200 entries.
// Entry i is FData[(FHead + i) mod Size]; Data and AsString present them in index order.
class TFlowInfo {
public:
  static constexpr std::size_t SmallSize = 120;  // 2 minutes
  static constexpr std::size_t LargeSize = 7200; // 2 hours

  explicit TFlowInfo(std::size_t size);
  static TFlowInfo CreateSmall() { return TFlowInfo(SmallSize); }
  static TFlowInfo CreateLarge() { return TFlowInfo(LargeSize); }

  std::size_t Size() const { return FData.size(); }

  // An index outside 0 .. Size - 1 is an assertion failure naming Common.Shaping.
  std::uint64_t GetItem(std::size_t index) const;
  void SetItem(std::size_t index, std::uint64_t value);
  std::uint64_t Item(std::size_t index) const { return GetItem(index); }

  // Copy of the entries in index order.
  TFlowData Data() const;
  // Copies value in; the history takes value's length.
  void SetData(const TFlowData& value);

  // Entries in index order, 8 bytes each least significant first, in Base64 with CR LF
  // after every 76 characters.
  std::string GetAsString() const;
  // Zeroes the history, then takes the decoded entries only if the text decodes to
  // exactly Size * 8 bytes (an empty text, one of another length or of the other size
  // class leaves zeros).
  void SetAsString(std::string_view value);
  std::string AsString() const { return GetAsString(); }

  // Shifts every entry one place towards the end (the last is lost); value becomes entry 0.
  void MoveThenSet(std::uint64_t value);
  // Adds value's entries index by index over this history's length; value must be at
  // least as long (assertion naming Common.Shaping).
  void SumUp(const TFlowInfo& value);
  void Clear();

  std::uint64_t GetSum() const;
  // Integer mean over all entries; 0 for an empty history.
  std::uint64_t GetMean() const;
  std::uint64_t GetMax() const;
  // Bytes per second over the five most recent seconds: (entries 0..4) / 5. A history
  // shorter than five entries sums what it has and still divides by 5.
  std::uint64_t GetRate() const;

private:
  std::size_t Physical(std::size_t index) const {
    const std::size_t p = FHead + index;
    return p >= FData.size() ? p - FData.size() : p;
  }

  TFlowData FData;
  std::size_t FHead = 0; // physical position of entry 0
};

} // namespace Common
