/*
 * Tests the address filter settings. TFilterItem holds an inclusive range as "lo-hi" text, trims
 * blanks around both bounds, prints a normal form that parses back to the same range, and leaves
 * its old range unchanged when new text is rejected. TFilterList adds items from text in insertion
 * order, skips ranges already present, and throws without adding on bad text. TCommonSettings
 * starts with month start 1, the filter on, an empty password and an empty list.
 */
#include "Common/Settings.h"

#include "Common/Exceptions.h"

#include <gtest/gtest.h>

using namespace Common;

TEST(FilterItemTest, TextFormRoundTrip) {
  struct Case {
    const char* Value;
    const char* AsString;
  };
  // The third row has a lower bound "ff02:" with a single trailing colon, which is accepted with
  // the remaining groups zero and printed as "ff02::".
  const Case cases[] = {
      {"10.0.0.0-10.255.255.255", "10.0.0.0-10.255.255.255"},
      {"  192.168.0.0 -\t192.168.255.255 ", "192.168.0.0-192.168.255.255"},
      {"ff02:-ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ff02::-ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"fe80::1-fe80::ff", "fe80::1-fe80::ff"},
  };
  for (const Case& c : cases) {
    TFilterItem item(c.Value);
    EXPECT_EQ(item.GetAsString(), c.AsString) << c.Value;
    // The printed form reads back as the same range.
    EXPECT_EQ(TFilterItem(item.GetAsString()).GetAsString(), c.AsString);
  }
  const TFilterItem v4("10.0.0.0-10.255.255.255");
  EXPECT_EQ(v4.AddrLo(), TIPAddr::Create("10.0.0.0"));
  EXPECT_EQ(v4.AddrHi(), TIPAddr::Create("10.255.255.255"));
}

TEST(FilterItemTest, RejectedTextsLeaveTheItemAlone) {
  TFilterItem item("10.0.0.0-10.0.0.255");
  // Each text lacks a bound or has one that does not parse, including blank text and a dash with
  // nothing on one side.
  for (const char* value : {"", "   ", "10.0.0.1", "abc-def", "-10.0.0.1", "10.0.0.1-"}) {
    EXPECT_THROW(item.SetAsString(value), EConvertError) << value;
    EXPECT_EQ(item.GetAsString(), "10.0.0.0-10.0.0.255");
  }
}

TEST(FilterListTest, AddFromStringKeepsOrderAndSkipsRepeats) {
  TFilterList list;
  list.AddFromString("10.0.0.0-10.255.255.255");
  list.AddFromString("fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  // The repeats match earlier entries exactly and are dropped, so only three items remain, in
  // first-seen order.
  list.AddFromString("10.0.0.0-10.255.255.255");
  list.AddFromString("fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  list.AddFromString("1.2.3.4-1.2.3.5");
  ASSERT_EQ(list.Count(), 3u);
  std::vector<std::string> texts;
  for (const TFilterItem& item : list) texts.push_back(item.GetAsString());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.0-10.255.255.255",
                                             "fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                             "1.2.3.4-1.2.3.5"}));
  // A failed add throws EConvertError and does not change the count.
  EXPECT_THROW(list.AddFromString("nonsense"), EConvertError);
  EXPECT_EQ(list.Count(), 3u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(CommonSettingsTest, StartsWithTheServiceDefaults) {
  TCommonSettings settings;
  EXPECT_EQ(settings.MonthStarts(), 1);
  EXPECT_TRUE(settings.FilterUsed());
  EXPECT_EQ(settings.Password(), "");
  EXPECT_EQ(settings.FilterList().Count(), 0u);
}
