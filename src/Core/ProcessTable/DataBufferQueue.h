#pragma once

// A FIFO of captured packets: a process's receive or send queue, or the table's pass
// queue. A ring of PDataBuffer that grows by doubling and never shrinks, so once a queue
// has seen its busiest moment, pushing and popping allocate nothing (the packet path's
// only allocation is the buffer itself). Owns the buffers it holds: clearing or
// destroying the queue frees them (they are never re-injected).
//
// Not locked itself: every queue of the engine is guarded by the process table's lock.

#include "Core/Buffers.h"

#include <cstddef>
#include <memory>

namespace Core {

class TDataBufferQueue {
public:
  TDataBufferQueue() = default;
  TDataBufferQueue(const TDataBufferQueue&) = delete;
  TDataBufferQueue& operator=(const TDataBufferQueue&) = delete;

  int Count() const { return static_cast<int>(FCount); }
  bool Empty() const { return FCount == 0; }

  // The oldest buffer, or nullptr when the queue is empty (what TShapingParams'
  // CanDequeueRecv / CanDequeueSend take as "head").
  const TDataBuffer* Head() const { return FCount == 0 ? nullptr : FItems[FHead].get(); }

  // Appends Buffer (must not be null); the queue owns it from now on.
  void Enqueue(PDataBuffer Buffer);
  // Removes and returns the oldest buffer; nullptr when the queue is empty.
  PDataBuffer Dequeue();
  // Frees every buffer; the capacity stays.
  void Clear();

  std::size_t Capacity() const { return FCapacity; }

private:
  void Grow();

  std::unique_ptr<PDataBuffer[]> FItems; // FCapacity slots
  std::size_t FCapacity = 0;             // 0 or a power of two
  std::size_t FHead = 0;                 // index of the oldest buffer
  std::size_t FCount = 0;
};

} // namespace Core
