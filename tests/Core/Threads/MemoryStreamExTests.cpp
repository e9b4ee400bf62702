#include "Core/Threads/MemoryStreamEx.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using Core::TMemoryStreamEx;

TEST(MemoryStreamExTest, ClearKeepsTheMemoryForTheNextBatch) {
  TMemoryStreamEx stream;
  std::vector<std::uint8_t> bytes(20000);
  std::iota(bytes.begin(), bytes.end(), 0);
  stream.Write(bytes.data(), bytes.size());
  const std::size_t capacity = stream.Capacity();
  const std::uint8_t* memory = stream.Memory();
  ASSERT_GE(capacity, bytes.size());

  stream.Clear();
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(stream.Position(), 0u);
  EXPECT_EQ(stream.Capacity(), capacity);
  EXPECT_EQ(stream.Memory(), memory);

  // A batch of the same size fits without a new allocation.
  stream.Write(bytes.data(), bytes.size());
  EXPECT_EQ(stream.Memory(), memory);
  EXPECT_EQ(stream.Size(), bytes.size());
}

TEST(MemoryStreamExTest, ZeroCapacityRequestsAreIgnored) {
  TMemoryStreamEx stream;
  stream.Write("abc", 3);
  const std::size_t capacity = stream.Capacity();
  stream.SetCapacity(0);
  stream.SetCapacity(-5);
  EXPECT_EQ(stream.Capacity(), capacity);
  EXPECT_EQ(stream.Size(), 3u);
}

TEST(MemoryStreamExTest, WritesAppendAndGrowingKeepsTheBytes) {
  TMemoryStreamEx stream;
  std::vector<std::uint8_t> expected;
  // Appends across several growth steps, like a batch of 255 frames of varied size.
  for (int i = 0; i < 255; ++i) {
    std::vector<std::uint8_t> frame(40 + (i * 37) % 1461, static_cast<std::uint8_t>(i));
    stream.Write(frame.data(), frame.size());
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(stream.Size(), expected.size());
  EXPECT_EQ(stream.Position(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stream.Memory()));

  // A capacity below the size is raised to it; the bytes stay.
  stream.SetCapacity(10);
  EXPECT_EQ(stream.Capacity(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stream.Memory()));
}

} // namespace
