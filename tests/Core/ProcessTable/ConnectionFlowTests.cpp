/*
 * Checks that TConnectionFlow turns the bytes added between rotations into per-second entries of a
 * small and a large history. The first rotation only sets a baseline, while ByteCount keeps every
 * byte (1000 + 500 = 1500). It also checks that TFlowableItem tallies receive and send apart.
 */
#include "Core/ProcessTable/ConnectionFlow.h"

#include <gtest/gtest.h>

using namespace Core;

TEST(ConnectionFlow, FirstRotationOnlyTakesBaseline) {
  TConnectionFlow flow;
  flow.AddBytes(1000);
  flow.RotateFlow();
  EXPECT_EQ(flow.SmallFlow().GetSum(), 0u);
  EXPECT_EQ(flow.LargeFlow().GetSum(), 0u);
  EXPECT_TRUE(flow.IsEmpty());

  flow.AddBytes(300);
  flow.AddBytes(200);
  flow.RotateFlow();
  EXPECT_EQ(flow.SmallFlow().Item(0), 500u);
  EXPECT_EQ(flow.LargeFlow().Item(0), 500u);
  EXPECT_EQ(flow.ByteCount(), 1500u);
  EXPECT_FALSE(flow.IsEmpty());

  flow.RotateFlow(); // an idle second
  EXPECT_EQ(flow.SmallFlow().Item(0), 0u);
  EXPECT_EQ(flow.SmallFlow().Item(1), 500u);
  EXPECT_EQ(flow.LargeFlow().Item(1), 500u);
}

TEST(ConnectionFlow, EmptyOnceTrafficLeavesTheSmallHistory) {
  TConnectionFlow flow;
  flow.RotateFlow();
  flow.AddBytes(42);
  flow.RotateFlow();
  // The 42 bytes sit at Item(119) after these 119 rotations and leave the small history on the
  // next one, so the small history spans 120 seconds.
  for (int second = 0; second < 119; ++second) flow.RotateFlow();
  EXPECT_FALSE(flow.IsEmpty());
  flow.RotateFlow();
  EXPECT_TRUE(flow.IsEmpty());
  EXPECT_EQ(flow.LargeFlow().Item(120), 42u); // the two-hour history still has it
  EXPECT_EQ(flow.ByteCount(), 42u);
}

TEST(FlowableItem, CountsEachDirectionApart) {
  TFlowableItem item;
  item.AddRecv(10);
  item.AddRecv(5);
  item.AddSend(7);
  EXPECT_EQ(item.RecvFlow().ByteCount(), 15u);
  EXPECT_EQ(item.SendFlow().ByteCount(), 7u);
}
