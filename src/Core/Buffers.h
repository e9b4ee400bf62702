#pragma once

// One captured packet: a fixed record followed by the packet bytes in the same allocation,
// so the per-packet path allocates exactly once. Buffers move from the receive thread
// through a process's queue to the re-inject thread; whoever holds the PDataBuffer owns it,
// and freeing one that still holds the backend's packet reference releases the packet.

#include "Platform/Divert/Divert.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace Core {

struct TDataBuffer;

struct TDataBufferDeleter {
  void operator()(TDataBuffer* buffer) const noexcept;
};

using PDataBuffer = std::unique_ptr<TDataBuffer, TDataBufferDeleter>;

struct TDataBuffer {
  // The diversion layer's 80-byte address record of the packet, handed back unchanged on
  // re-injection.
  Platform::Divert::WINDIVERT_ADDRESS Addr;
  std::uint32_t Time; // millisecond clock (Platform::TimeGetTime) at capture; wraps
  std::int32_t Size;  // packet length in bytes
  std::uint64_t Hash; // flow hash; 0 when the packet has no IPv4 or IPv6 header
  std::uint8_t* Data; // the Size packet bytes, right after this record

  // A zeroed record with room for size packet bytes (contents of Data undefined).
  static PDataBuffer Allocate(std::int32_t size) {
    const std::size_t bytes = sizeof(TDataBuffer) + static_cast<std::size_t>(size > 0 ? size : 0);
    void* memory = ::operator new(bytes, std::align_val_t{alignof(TDataBuffer)});
    auto* buffer = new (memory) TDataBuffer{};
    // Brace-initialisation sets only the first member of the record's union; the whole
    // record is handed to the layer, so clear all 80 bytes.
    std::memset(static_cast<void*>(&buffer->Addr), 0, sizeof(buffer->Addr));
    buffer->Size = size;
    buffer->Data = reinterpret_cast<std::uint8_t*>(buffer + 1);
    return PDataBuffer(buffer);
  }
};

inline void TDataBufferDeleter::operator()(TDataBuffer* buffer) const noexcept {
  // A packet thrown away while its backend still holds it (full queue, blocked process,
  // queues emptied at stop); a re-injected one gave its reference to the send batch.
  if (buffer->Addr.Reserved2 != 0) Platform::Divert::WinDivertHelperReleasePacket(&buffer->Addr);
  buffer->~TDataBuffer();
  ::operator delete(static_cast<void*>(buffer), std::align_val_t{alignof(TDataBuffer)});
}

} // namespace Core
