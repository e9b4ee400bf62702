/*
 * Tests TFlowInfo, a fixed-size traffic history whose index 0 is the newest entry. MoveThenSet
 * pushes a value at the front and drops the oldest. Item, GetItem and SetItem address entries by
 * that index whatever the ring's storage position, and an out-of-range index raises an assertion.
 * The statistics, index-wise SumUp and SetData are checked, and AsString/SetAsString convert the
 * history to Base64 text with 8 bytes per entry, least significant byte first, and CR LF after
 * every 76 characters. Rejected text leaves the history all zeros.
 */
#include "Common/Shaping.h"

#include "Common/Exceptions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace Common;

// Pins the one-byte size and numeric values of the control and priority enums, so a reordering
// fails to compile.
static_assert(sizeof(TCtrlType) == 1 && sizeof(TPriority) == 1);
static_assert(ctRegular == 0 && ctLimited == 1 && ctDelayed == 2 && ctBlocked == 3);
static_assert(prNormal == 0 && prHigh == 1 && prLow == 2);

namespace {

// A history whose ring has wrapped, so index order differs from storage order.
TFlowInfo Rotated(std::size_t size, std::mt19937_64& rng) {
  TFlowInfo flow(size);
  // Pushing size + size/3 + 1 values wraps the ring, so index 0 no longer sits at storage start;
  // for size 3 that is 5 pushes.
  for (std::size_t i = 0; i < size + size / 3 + 1; ++i) flow.MoveThenSet(rng());
  return flow;
}

std::string StripLineBreaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

} // namespace

TEST(FlowInfo, SizesAndZeroStart) {
  EXPECT_EQ(TFlowInfo::CreateSmall().Size(), 120u);
  EXPECT_EQ(TFlowInfo::CreateLarge().Size(), 7200u);
  const TFlowInfo flow(7);
  EXPECT_EQ(flow.Data(), TFlowData(7, 0));
}

TEST(FlowInfo, MoveThenSetPushesAtFront) {
  TFlowInfo flow(3);
  for (std::uint64_t v : {1, 2, 3, 4, 5}) flow.MoveThenSet(v);
  // After pushing 1 to 5 into three slots only the newest three remain, newest first.
  EXPECT_EQ(flow.Data(), (TFlowData{5, 4, 3}));
  EXPECT_EQ(flow.Item(0), 5u);
  EXPECT_EQ(flow.Item(2), 3u);
  flow.SetItem(1, 40);
  flow.MoveThenSet(6);
  EXPECT_EQ(flow.Data(), (TFlowData{6, 5, 40}));
}

TEST(FlowInfo, IndexOutOfRangeIsAssertion) {
  TFlowInfo flow(4);
  // An index equal to the size, far beyond it and the largest size_t all raise EAssertionFailed
  // tagged "Common.Shaping".
  for (const std::size_t index : {std::size_t{4}, std::size_t{100}, static_cast<std::size_t>(-1)}) {
    try {
      (void)flow.GetItem(index);
      FAIL();
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.UnitName(), "Common.Shaping");
    }
    EXPECT_THROW(flow.SetItem(index, 1), EAssertionFailed);
  }
}

TEST(FlowInfo, Statistics) {
  TFlowInfo flow(8);
  // entries 0..7 = 10, 20, 30, 40, 50, 1000, 7, 0 (pushed oldest first)
  for (std::uint64_t v : {0, 7, 1000, 50, 40, 30, 20, 10}) flow.MoveThenSet(v);
  // GetRate averages only indexes 0 to 4 with integer division, so the 1000 at index 5 affects
  // GetSum, GetMean and GetMax but not the rate.
  EXPECT_EQ(flow.GetRate(), 30u); // (10 + 20 + 30 + 40 + 50) / 5: entry 5 does not count
  EXPECT_EQ(flow.GetSum(), 1157u);
  EXPECT_EQ(flow.GetMean(), 144u); // 1157 / 8, integer division
  EXPECT_EQ(flow.GetMax(), 1000u);
  flow.MoveThenSet(4); // rate truncates: (4 + 10 + 20 + 30 + 40) / 5
  EXPECT_EQ(flow.GetRate(), 20u);
  flow.Clear();
  EXPECT_EQ(flow.Data(), TFlowData(8, 0));
  EXPECT_EQ(flow.GetMax(), 0u);
}

TEST(FlowInfo, SumUpAddsIndexByIndex) {
  std::mt19937_64 rng(7);
  // Both histories come from the same generator but with different values, and adding must follow
  // logical indexes, not storage slots.
  TFlowInfo a = Rotated(120, rng);
  const TFlowInfo b = Rotated(120, rng); // wrapped at another place than a
  const TFlowData before = a.Data();
  a.SumUp(b);
  for (std::size_t i = 0; i < 120; ++i) EXPECT_EQ(a.Item(i), before[i] + b.Item(i));

  TFlowInfo small(3);
  // SumUp needs equal sizes and raises an assertion otherwise.
  EXPECT_THROW(small.SumUp(TFlowInfo(2)), EAssertionFailed);
}

TEST(FlowInfo, SetDataCopiesInIndexOrder) {
  TFlowInfo flow(3);
  flow.MoveThenSet(9);
  // SetData replaces both size and contents, taking element 0 as the newest entry.
  flow.SetData({1, 2, 3, 4});
  EXPECT_EQ(flow.Size(), 4u);
  EXPECT_EQ(flow.Item(0), 1u);
  flow.MoveThenSet(0);
  EXPECT_EQ(flow.Data(), (TFlowData{0, 1, 2, 3}));
}

TEST(FlowInfoText, ZeroSmallHistory) {
  const std::string text = TFlowInfo::CreateSmall().AsString();
  std::string expected;
  // 120 entries are 960 bytes, or 1280 Base64 characters: 16 lines of 76 with CR LF, then a last
  // line of 64 without one.
  for (int line = 0; line < 16; ++line) expected += std::string(76, 'A') + "\r\n";
  expected += std::string(64, 'A');
  EXPECT_EQ(text, expected);
  EXPECT_EQ(StripLineBreaks(text).size(), 1280u);
}

TEST(FlowInfoText, ZeroLargeHistory) {
  const std::string text = TFlowInfo::CreateLarge().AsString();
  // 7200 entries are 57600 bytes, or 76800 characters; that is 1010 full lines with CR LF and a
  // last line of 40.
  EXPECT_EQ(text.size(), 76800u + 1010u * 2);
  EXPECT_EQ(StripLineBreaks(text), std::string(76800, 'A'));
  EXPECT_EQ(text.substr(text.size() - 42), "\r\n" + std::string(40, 'A'));
}

TEST(FlowInfoText, EntriesLeastSignificantByteFirst) {
  TFlowInfo flow(2);
  // Reading back the same text must give the same entries, so writing and reading use the same
  // byte order.
  flow.SetItem(0, 0x0102030405060708u);
  flow.SetItem(1, ~std::uint64_t{0});
  EXPECT_EQ(flow.AsString(), "CAcGBQQDAgH//////////w==");
  TFlowInfo back(2);
  back.SetAsString("CAcGBQQDAgH//////////w==");
  EXPECT_EQ(back.Data(), flow.Data());
}

TEST(FlowInfoText, RoundTripsAcrossSizes) {
  std::mt19937_64 rng(2024);
  for (const std::size_t size : {1, 2, 3, 19, 20, 56, 57, 58, 114, 120, 7200}) {
    const TFlowInfo flow = Rotated(size, rng);
    const std::string text = flow.AsString();
    // CR LF after every 76 characters, also at the very end when the byte count is a
    // multiple of 57 (19 groups of 3).
    const bool endsWithBreak = size * 8 % 57 == 0;
    EXPECT_EQ(text.size() >= 2 && text.ends_with("\r\n"), endsWithBreak) << size;
    std::size_t pos = 0;
    while (true) {
      const std::size_t crlf = text.find("\r\n", pos);
      if (crlf == std::string::npos) {
        EXPECT_LE(text.size() - pos, 76u) << size;
        break;
      }
      EXPECT_EQ(crlf - pos, 76u) << size;
      pos = crlf + 2;
    }

    // Decoding must take the text both with and without its line breaks.
    TFlowInfo back(size);
    back.SetAsString(text);
    EXPECT_EQ(back.Data(), flow.Data()) << size;
    TFlowInfo unbroken(size);
    unbroken.SetAsString(StripLineBreaks(text));
    EXPECT_EQ(unbroken.Data(), flow.Data()) << size;
  }
}

TEST(FlowInfoText, RejectedTextsLeaveZeros) {
  std::mt19937_64 rng(5);
  const std::string small = Rotated(120, rng).AsString();
  const std::string large = Rotated(7200, rng).AsString();
  // Each text decodes to the wrong number of bytes for 120 entries, or does not decode at all.
  const std::string cases[] = {
      "",
      small.substr(0, small.size() - 4),       // 3 bytes short
      small + "AAAA",                          // 3 bytes too many
      large,                                   // the other size class
      "not base64 at all !!!",
  };
  for (const auto& text : cases) {
    // The history starts with random values, so a zero result shows that rejection clears it
    // rather than keeping old data.
    TFlowInfo flow = Rotated(120, rng);
    flow.SetAsString(text);
    EXPECT_EQ(flow.Data(), TFlowData(120, 0)) << text.size();
  }
  // Small-history text is refused by a large history too, which is then all zeros.
  TFlowInfo flow = Rotated(7200, rng);
  flow.SetAsString(small);
  EXPECT_EQ(flow.GetMax(), 0u);
}

TEST(FlowInfoText, ForeignCharactersIgnored) {
  TFlowInfo flow(3);
  flow.SetItem(0, 1);
  flow.SetItem(2, 300);
  std::string text = flow.AsString();
  // Blanks and line breaks at any position, even inside a group of four characters, are skipped
  // while decoding.
  text.insert(5, " \t\n");
  text.insert(0, "\r\n");
  TFlowInfo back(3);
  back.SetAsString(text);
  EXPECT_EQ(back.Data(), (TFlowData{1, 0, 300}));
}
