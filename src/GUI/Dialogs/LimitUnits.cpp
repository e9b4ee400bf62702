/*
 * Converts a bytes-per-second limit to and from what the limit editor shows: a position number
 * plus a unit index, where 1 is the larger unit and 0 the smaller one. Counts are in bits when the
 * rate value is rvBits. Read and LargestPosition keep every result within the 32-bit limit range.
 */
#include "GUI/Dialogs/LimitUnits.h"

#include "GUI/Lang/Translate.h"

#include <algorithm>
#include <limits>

namespace GUI {

namespace {

constexpr std::int64_t LIMIT_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t BITS_PER_BYTE = 8;

}  // namespace

TLimitEntry TLimitUnits::Show(std::int32_t Limit) const {
  // A negative limit shows as 0.
  std::int64_t Value = std::max<std::int32_t>(Limit, 0);
  if (FRateValue == Common::rvBits) Value *= BITS_PER_BYTE;
  const std::int64_t D = Divisor();
  // The larger unit is chosen only for a nonzero exact multiple: 3·D shows as 3 in unit 1, but
  // 3·D+1 stays in unit 0.
  if (Value != 0 && Value >= D && Value % D == 0) return {Value / D, 1};
  return {Value, 0};
}

std::optional<std::int32_t> TLimitUnits::Read(std::int64_t Position, int Unit) const {
  if (Position < 0 || Position > LargestPosition(Unit)) return std::nullopt;
  // Unit 1 scales the position up by Divisor; any other unit takes it as it is.
  std::int64_t Value = Unit == 1 ? Position * Divisor() : Position;
  // Bits become bytes by truncation: 15 bits give 1 byte.
  if (FRateValue == Common::rvBits) Value /= BITS_PER_BYTE;
  if (Value > LIMIT_MAX) return std::nullopt;
  return static_cast<std::int32_t>(Value);
}

std::int64_t TLimitUnits::LargestPosition(int Unit) const {
  // The largest p with Read(p, Unit) within the 32-bit limit.
  std::int64_t Largest = FRateValue == Common::rvBits ? LIMIT_MAX * BITS_PER_BYTE + (BITS_PER_BYTE - 1) : LIMIT_MAX;
  // Floor division keeps Position·Divisor from exceeding Largest.
  if (Unit == 1) Largest /= Divisor();
  return Largest;
}

QStringList TLimitUnits::UnitTexts() const {
  // The texts come in unit-index order, small unit first, each followed by "/" and the translated
  // "s".
  const QString PerSecond = QStringLiteral("/") + Translate(QStringLiteral("s"));
  if (FRateValue == Common::rvBits)
    return {Translate(QStringLiteral("Kb")) + PerSecond, Translate(QStringLiteral("Mb")) + PerSecond};
  return {Translate(QStringLiteral("KB")) + PerSecond, Translate(QStringLiteral("MB")) + PerSecond};
}

}  // namespace GUI
