#include "Core/Threads/MemoryStreamEx.h"

#include <algorithm>
#include <cstring>

namespace Core {

namespace {

// Growth step: whole 8 KiB blocks, at least half the current capacity again, so a
// stream that reaches a batch of 255 full-size frames grows a handful of times in all.
constexpr std::size_t kBlock = 8192;

std::size_t Grown(std::size_t capacity, std::size_t needed) {
  std::size_t target = std::max(needed, capacity + capacity / 2);
  return (target + kBlock - 1) / kBlock * kBlock;
}

} // namespace

TMemoryStreamEx::~TMemoryStreamEx() {
  FPermitZeroCapacity = true;
  SetCapacity(0);
}

void TMemoryStreamEx::SetCapacity(std::ptrdiff_t newCapacity) {
  if (newCapacity <= 0 && !FPermitZeroCapacity) return;
  if (newCapacity <= 0) {
    FMemory.reset();
    FCapacity = 0;
    FSize = 0;
    FPosition = 0;
    return;
  }
  const std::size_t capacity = std::max(static_cast<std::size_t>(newCapacity), FSize);
  if (capacity == FCapacity) return;
  // No value-initialisation: the bytes beyond the size are never read.
  std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[capacity]);
  if (FSize > 0) std::memcpy(memory.get(), FMemory.get(), FSize);
  FMemory = std::move(memory);
  FCapacity = capacity;
}

void TMemoryStreamEx::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  const std::size_t end = FPosition + count;
  if (end > FCapacity) SetCapacity(static_cast<std::ptrdiff_t>(Grown(FCapacity, end)));
  std::memcpy(FMemory.get() + FPosition, buffer, count);
  FPosition = end;
  FSize = std::max(FSize, end);
}

void TMemoryStreamEx::Clear() {
  FSize = 0;
  FPosition = 0;
  SetCapacity(0);
}

} // namespace Core
