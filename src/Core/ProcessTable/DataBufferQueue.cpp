#include "Core/ProcessTable/DataBufferQueue.h"

#include "Common/Exceptions.h"

#include <utility>

namespace Core {

void TDataBufferQueue::Enqueue(PDataBuffer Buffer) {
  QL_ASSERT("Core.ProcessTable", Buffer != nullptr);
  if (FCount == FCapacity)
    Grow();
  FItems[(FHead + FCount) & (FCapacity - 1)] = std::move(Buffer);
  ++FCount;
}

PDataBuffer TDataBufferQueue::Dequeue() {
  if (FCount == 0)
    return nullptr;
  PDataBuffer buffer = std::move(FItems[FHead]);
  FHead = (FHead + 1) & (FCapacity - 1);
  --FCount;
  return buffer;
}

void TDataBufferQueue::Clear() {
  while (FCount > 0)
    Dequeue();
  FHead = 0;
}

void TDataBufferQueue::Grow() {
  // 16 slots covers the usual handful of waiting packets; doubling keeps the ring's index
  // a mask and the copies amortised.
  const std::size_t capacity = FCapacity == 0 ? 16 : FCapacity * 2;
  auto items = std::make_unique<PDataBuffer[]>(capacity);
  for (std::size_t i = 0; i < FCount; ++i)
    items[i] = std::move(FItems[(FHead + i) & (FCapacity - 1)]);
  FItems = std::move(items);
  FCapacity = capacity;
  FHead = 0;
}

} // namespace Core
