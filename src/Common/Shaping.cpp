/*
 * Keeps per-second byte histories in a ring whose head moves back one slot on each MoveThenSet.
 * GetItem, SetItem, Data, GetAsString, SumUp and GetRate map an entry index to a slot through
 * Physical. GetSum, GetMean and GetMax read the slots in storage order, since the order does not
 * change their results.
 */
#include "Common/Shaping.h"

#include "Common/Base64.h"
#include "Common/Exceptions.h"

#include <algorithm>

namespace Common {

namespace {
constexpr const char* kShapingUnit = "Common.Shaping";
}

TFlowInfo::TFlowInfo(std::size_t size) : FData(size, 0) {}

std::uint64_t TFlowInfo::GetItem(std::size_t index) const {
  QL_ASSERT(kShapingUnit, index < FData.size());
  // Physical relies on the asserted bound: FHead + index stays below twice the size, so one
  // subtraction wraps it.
  return FData[Physical(index)];
}

void TFlowInfo::SetItem(std::size_t index, std::uint64_t value) {
  QL_ASSERT(kShapingUnit, index < FData.size());
  FData[Physical(index)] = value;
}

TFlowData TFlowInfo::Data() const {
  TFlowData result;
  result.reserve(FData.size());
  // Slots from the head to the end hold entries 0 onwards; the slots before the head hold the
  // oldest entries.
  result.insert(result.end(), FData.begin() + static_cast<std::ptrdiff_t>(FHead), FData.end());
  result.insert(result.end(), FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(FHead));
  return result;
}

void TFlowInfo::SetData(const TFlowData& value) {
  FData = value;
  // The copied value is already in index order, so the head goes back to slot 0.
  FHead = 0;
}

std::string TFlowInfo::GetAsString() const {
  const std::size_t n = FData.size();
  std::vector<std::uint8_t> bytes(n * 8);
  std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t v = FData[Physical(i)];
    // Each entry is written least significant byte first, so 0x0102 becomes the bytes 02 01 00 00
    // 00 00 00 00.
    for (int b = 0; b < 8; ++b, v >>= 8) *p++ = static_cast<std::uint8_t>(v);
  }
  return Base64Encode(bytes.data(), bytes.size(), TBase64Lines::Crlf76);
}

void TFlowInfo::SetAsString(std::string_view value) {
  Clear();
  if (value.empty()) return;
  const std::vector<std::uint8_t> bytes = Base64Decode(value);
  if (bytes.size() != FData.size() * 8) return;
  const std::uint8_t* p = bytes.data();
  for (auto& entry : FData) {
    std::uint64_t v = 0;
    // The loop runs from byte 7 down to byte 0, so byte 0 ends up least significant, the reverse
    // of GetAsString.
    for (int b = 7; b >= 0; --b) v = (v << 8) | p[b];
    entry = v;
    p += 8;
  }
}

void TFlowInfo::MoveThenSet(std::uint64_t value) {
  if (FData.empty()) return;
  // With size 3 and head 0 the head becomes 2, so slot 2 is entry 0 and the old entry 0 in slot 0
  // is now entry 1; the old slot 2, the last entry, is overwritten.
  FHead = FHead == 0 ? FData.size() - 1 : FHead - 1;
  FData[FHead] = value;
}

void TFlowInfo::SumUp(const TFlowInfo& value) {
  QL_ASSERT(kShapingUnit, value.Size() >= Size());
  // Each history is read through its own head, so the two rings need not be aligned.
  for (std::size_t i = 0; i < FData.size(); ++i) FData[Physical(i)] += value.FData[value.Physical(i)];
}

void TFlowInfo::Clear() {
  std::fill(FData.begin(), FData.end(), 0);
  FHead = 0;
}

std::uint64_t TFlowInfo::GetSum() const {
  std::uint64_t sum = 0;
  for (const auto v : FData) sum += v;
  return sum;
}

std::uint64_t TFlowInfo::GetMean() const { return FData.empty() ? 0 : GetSum() / FData.size(); }

std::uint64_t TFlowInfo::GetMax() const {
  return FData.empty() ? 0 : *std::max_element(FData.begin(), FData.end());
}

std::uint64_t TFlowInfo::GetRate() const {
  std::uint64_t sum = 0;
  const std::size_t n = std::min<std::size_t>(5, FData.size());
  for (std::size_t i = 0; i < n; ++i) sum += FData[Physical(i)];
  // The divisor is fixed: a history of 3 entries holding 10, 20 and 30 gives 60 / 5 = 12.
  return sum / 5;
}

} // namespace Common
