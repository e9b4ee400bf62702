/*
 * Pins down the value conversions of the streaming layer: boolean texts, dates as day numbers,
 * integers of three widths, line-break normalising, command names and where TMemoryStream writes.
 * Valid texts are checked for their exact value. Invalid texts are checked for the exact
 * EConvertError message, which ConvertErrorOf turns into a string so that EXPECT_EQ can print it.
 */
#include "Common/Exceptions.h"
#include "Common/Streaming/MemoryStream.h"
#include "Common/Streaming/XMLCommand.h"
#include "Common/Streaming/XMLValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Common;

namespace {

// The message of the EConvertError the call throws, or a note that it threw none.
template <typename Call>
std::string ConvertErrorOf(Call call) {
  // Only EConvertError is caught; any other exception escapes and Google Test reports it as a
  // failure of the calling test.
  try {
    call();
  } catch (const EConvertError& e) {
    return e.what();
  }
  // Every expected message starts with a quote, so this marker can never match one by accident.
  return "<no EConvertError>";
}

} // namespace

TEST(StreamingValues, BooleanTexts) {
  const std::pair<const char*, bool> good[] = {
      {"1", true},     {"0", false},     {"true", true},   {"TRUE", true},
      {"TrUe", true},  {"false", false}, {"FALSE", false}, {"fAlSe", false},
  };
  // The accepted set is exactly 1, 0 and the two words in any letter case, while the writer side
  // emits only 1 and 0.
  for (const auto& [text, value] : good) EXPECT_EQ(XMLTextToBool(text), value) << text;

  // No trimming, no other digits, no abbreviations and no extra zeros are accepted.
  for (const char* text : {"yes", "2", "", " 1", "1 ", "truee", "-1", "on", "t", "01"}) {
    EXPECT_EQ(ConvertErrorOf([&] { XMLTextToBool(text); }),
              "\"" + std::string(text) + "\" is not a valid ISO boolean.");
  }
  EXPECT_EQ(BoolToXMLText(true), "1");
  EXPECT_EQ(BoolToXMLText(false), "0");
}

TEST(StreamingValues, DateTextsAreDayNumbersSince18991230) {
  const std::pair<const char*, double> good[] = {
      {"1899-12-30", 0},       {"1899-12-31", 1},        {"1900-03-01", 61},
      {"2024-02-29", 45351},   {"0001-01-01", -693593},  {"9999-12-31", 2958465},
  };
  // Each pair is checked in both directions, so parsing and writing must round-trip; the extremes
  // -693593 and 2958465 are the first and last days a four-digit year from 0001 allows.
  for (const auto& [text, day] : good) {
    EXPECT_EQ(XMLTextToDate(text), day) << text;
    EXPECT_EQ(DateToXMLText(day), text);
  }

  // Rejected texts cover unpadded fields, impossible or zero days and months, a leap day in a
  // non-leap year, year 0000, a time suffix, other separators, a sign and surrounding spaces.
  for (const char* text : {"2024-1-01", "2024-02-30", "2023-02-29", "20240101", "2024-01-01T00:00",
                           "0000-01-01", "2023-13-01", "2023-00-10", "2023-01-00", "", "2024-01-0a",
                           "+024-01-01", "2024/01/01", " 2024-01-01", "2024-01-1 "}) {
    EXPECT_EQ(ConvertErrorOf([&] { XMLTextToDate(text); }),
              "\"" + std::string(text) + "\" is not a valid ISO date.");
  }
}

TEST(StreamingValues, DateWritesTheDayOfTheValue) {
  // Writing drops the fraction, which is the time of day: 45351.75 gives the same text as 45351.
  EXPECT_EQ(DateToXMLText(45351.75), "2024-02-29");
  // Less than half a millisecond before midnight counts as the next day.
  EXPECT_EQ(DateToXMLText(45351.9999999999), "2024-03-01");
  // One day past each end, a huge value and NaN raise EAssertionFailed rather than EConvertError,
  // so the writer treats an out-of-range value as a caller error, not as bad text.
  for (double outside : {-693594.0, 2958466.0, 1e12, std::nan("")}) {
    EXPECT_THROW(DateToXMLText(outside), EAssertionFailed) << outside;
  }
}

TEST(StreamingValues, IntegerTexts) {
  EXPECT_EQ(XMLTextToInteger("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(XMLTextToInteger("2147483647"), std::numeric_limits<std::int32_t>::max());
  // Minus zero and leading zeros are accepted; only the digits' value matters.
  EXPECT_EQ(XMLTextToInteger("-0"), 0);
  EXPECT_EQ(XMLTextToInteger("007"), 7);
  EXPECT_EQ(XMLTextToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(XMLTextToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(XMLTextToUInt64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());

  struct TBad {
    const char* Text;
    int Kind; // 0 Integer, 1 Int64, 2 UInt64
  };
  // Each parser rejects one past its range, a plus sign, hex, a decimal point, an exponent,
  // spaces, a lone sign and empty text; the unsigned parser also rejects any minus.
  const TBad bad[] = {
      {"2147483648", 0}, {"-2147483649", 0}, {"12a", 0}, {"", 0},    {" 1", 0},  {"1 ", 0},
      {"+1", 0},         {"0x10", 0},        {"1.0", 0}, {"1e3", 0}, {"-", 0},   {"9223372036854775808", 1},
      {"", 1},           {"abc", 1},         {"-1", 2},  {"18446744073709551616", 2}, {"", 2},
  };
  for (const TBad& c : bad) {
    const std::string message = ConvertErrorOf([&] {
      if (c.Kind == 0) XMLTextToInteger(c.Text);
      if (c.Kind == 1) XMLTextToInt64(c.Text);
      if (c.Kind == 2) XMLTextToUInt64(c.Text);
    });
    // All three widths share one message, quoted with single quotes unlike the boolean and date
    // messages.
    EXPECT_EQ(message, "'" + std::string(c.Text) + "' is not a valid integer value") << c.Kind;
  }
}

TEST(StreamingValues, LineBreaksBecomeCrLf) {
  // Every lone CR, lone LF and CR LF becomes one CR LF, so "\r\r\n" is a lone CR followed by a
  // pair, and "\n\r" is two breaks rather than a reversed pair.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"a\r\nb", "a\r\nb"},     {"a\nb", "a\r\nb"},   {"a\rb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"}, {"\r\r\n", "\r\n\r\n"}, {"\n\r", "\r\n\r\n"}, {"x\r", "x\r\n"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(NormalizeLineBreaks(text), written);
}

TEST(StreamingValues, CommandNames) {
  EXPECT_EQ(XMLCommandName(TXMLCommand::XmlInvalidCommand), "XmlInvalidCommand");
  EXPECT_EQ(XMLCommandName(TXMLCommand::XmlEndProcess), "XmlEndProcess");
  EXPECT_EQ(XMLCommandName(TXMLCommand::XmlGetProcessUsage), "XmlGetProcessUsage");
  EXPECT_EQ(XMLCommandName(TXMLCommand::XmlSetDeviceLimit), "XmlSetDeviceLimit");
  // The numbering has gaps: 10 and 21 have no name, and unnamed or out-of-range values give an
  // empty name instead of throwing.
  EXPECT_EQ(static_cast<int>(TXMLCommand::XmlGetProcessUsage), 11);
  EXPECT_EQ(XMLCommandName(static_cast<TXMLCommand>(10)), "");
  EXPECT_EQ(XMLCommandName(static_cast<TXMLCommand>(21)), "");
  EXPECT_EQ(XMLCommandName(static_cast<TXMLCommand>(-1)), "");

  int previous = -1;
  // XMLCommands must be strictly ascending, end at XMLCommandHigh, and each listed command must
  // have a name that maps back to it.
  for (TXMLCommand command : XMLCommands) {
    EXPECT_GT(static_cast<int>(command), previous);
    previous = static_cast<int>(command);
    const std::string_view name = XMLCommandName(command);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(XMLCommandFromName(name), command) << name;
  }
  EXPECT_EQ(previous, XMLCommandHigh);

  // Lookup is exact and case-sensitive, with no trimming and no numeric form; anything unknown
  // maps to XmlInvalidCommand.
  for (const char* text : {"", "xmlgetprocesstable", "XMLGETPROCESSTABLE", " XmlSessionSetup",
                           "XmlSessionSetup ", "2", "Xml"}) {
    EXPECT_EQ(XMLCommandFromName(text), TXMLCommand::XmlInvalidCommand) << text;
  }
}

// Write overwrites from the current position and extends the data past its end.
TEST(StreamingValues, MemoryStreamWritesAtItsPosition) {
  TMemoryStream stream;
  stream.Write("hello");
  stream.Seek(1);
  stream.Write("EY");
  EXPECT_EQ(stream.Data(), "hEYlo");
  EXPECT_EQ(stream.Position(), 3u);
  stream.Seek(4);
  stream.Write("XYZ");
  EXPECT_EQ(stream.Data(), "hEYlXYZ");
  // Seeking to 9 on 7 bytes and writing leaves bytes 7 and 8 as NULs, giving size 10.
  stream.Seek(9);
  stream.Write("!");
  EXPECT_EQ(stream.Data(), std::string("hEYlXYZ\0\0!", 10));
  // Clear resets both the data and the position to zero.
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(stream.Position(), 0u);
}
