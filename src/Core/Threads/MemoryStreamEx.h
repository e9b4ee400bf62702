#pragma once

// The re-inject thread's send buffers: a byte stream whose memory survives Clear, so the
// data and address streams of one batch reuse the allocation of the previous one and the
// packet path allocates nothing once the largest batch has been seen.
//
// Memory-stream semantics: Clear sets size and position to 0 and asks for capacity 0,
// which this class ignores unless FPermitZeroCapacity is set; only the destructor sets
// it, to release the memory. Capacity grows geometrically on demand and never shrinks
// otherwise. Used by one thread (the re-inject thread); not locked.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Core {

class TMemoryStreamEx {
public:
  TMemoryStreamEx() = default;
  ~TMemoryStreamEx();
  TMemoryStreamEx(const TMemoryStreamEx&) = delete;
  TMemoryStreamEx& operator=(const TMemoryStreamEx&) = delete;

  // Appends count bytes at the position (overwriting what lies there) and moves past them.
  void Write(const void* buffer, std::size_t count);
  // Size 0, position 0; the memory stays.
  void Clear();

  // Bytes 0 .. Size()-1; null while the capacity is 0.
  const std::uint8_t* Memory() const { return FMemory.get(); }
  std::uint8_t* Memory() { return FMemory.get(); }
  std::size_t Size() const { return FSize; }
  std::size_t Position() const { return FPosition; }
  std::size_t Capacity() const { return FCapacity; }

  // A request for 0 (or less) is ignored unless FPermitZeroCapacity is set; a request
  // below the size is raised to it. Keeps the bytes up to the size.
  void SetCapacity(std::ptrdiff_t newCapacity);

private:
  std::unique_ptr<std::uint8_t[]> FMemory;
  std::size_t FCapacity = 0;
  std::size_t FSize = 0;
  std::size_t FPosition = 0;
  bool FPermitZeroCapacity = false;
};

} // namespace Core
