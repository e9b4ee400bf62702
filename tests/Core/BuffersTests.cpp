#include "Core/Buffers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Core;

// The record travels to the re-inject call unchanged, as the diversion layer's record.
static_assert(sizeof(TDataBuffer::Addr) == 80);

TEST(DataBuffer, RecordAndPacketShareOneAllocation) {
  for (const std::int32_t size : {0, 1, 40, 1500, 65535}) {
    PDataBuffer buffer = TDataBuffer::Allocate(size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Size, size);
    EXPECT_EQ(buffer->Time, 0u);
    EXPECT_EQ(buffer->Hash, 0u);
    EXPECT_EQ(buffer->Data, reinterpret_cast<std::uint8_t*>(buffer.get()) + sizeof(TDataBuffer));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % alignof(TDataBuffer), 0u);
    // The whole packet area is writable (ASan checks the bounds).
    std::memset(buffer->Data, 0xab, static_cast<std::size_t>(size));
    // The address record starts zeroed, every one of its 80 bytes.
    const auto* addr = reinterpret_cast<const std::uint8_t*>(&buffer->Addr);
    for (std::size_t i = 0; i < sizeof(buffer->Addr); ++i)
      EXPECT_EQ(addr[i], 0) << "address byte " << i;
  }
}
