#include "Core/Buffers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Core;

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
    for (auto b : buffer->Addr) EXPECT_EQ(b, 0);
  }
}
