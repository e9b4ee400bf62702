/*
 * Tests the base64 codec: the RFC 4648 vectors in both line modes, where CR LF breaks fall in
 * 76-character output, how decoding treats characters outside the alphabet and missing padding,
 * and round trips of random data. Two small helpers turn text into bytes and call the
 * pointer-and-size encoder.
 */
#include "Common/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Common;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string Encode(const std::vector<std::uint8_t>& data, TBase64Lines lines) {
  return Base64Encode(data.data(), data.size(), lines);
}

} // namespace

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  // Each vector is short enough for one line, so Crlf76 must give the same text as None, with no
  // break added.
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Encode(Bytes(plain), TBase64Lines::None), coded);
    EXPECT_EQ(Encode(Bytes(plain), TBase64Lines::Crlf76), coded);
    EXPECT_EQ(Base64Decode(coded), Bytes(plain)) << coded;
  }
  // Every sextet of these three bytes has its high bits set, so the output reaches the alphabet's
  // last two entries, + and /.
  const std::vector<std::uint8_t> high = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(Encode(high, TBase64Lines::None), "+/+/");
}

// A break follows every 19th complete group, also the last one; a padded group never counts.
TEST(Base64, LineBreaksAfterEveryNineteenthGroup) {
  struct TCase {
    std::size_t Bytes;
    std::vector<std::size_t> LineLengths; // without the CR LF
    bool EndsWithBreak;
  };
  // 57 bytes make 19 groups of 4, one 76-character line; 58 bytes give those 19 groups, a break,
  // then one byte padded to 4 characters.
  const TCase cases[] = {
      {56, {76}, false},       // 18 groups + a padded one: 76 characters, no break
      {57, {76}, true},        // exactly 19 groups
      {58, {76, 4}, false},    // the padded group starts the next line
      {113, {76, 76}, false},
      {114, {76, 76}, true},
      {171, {76, 76, 76}, true},
      {172, {76, 76, 76, 4}, false},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> data(c.Bytes, 0x5a);
    const std::string text = Encode(data, TBase64Lines::Crlf76);
    std::string expected;
    const std::string unbroken = Encode(data, TBase64Lines::None);
    // Slices the unbroken text into the expected lengths, with CR LF between lines and after the
    // last only when EndsWithBreak.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < c.LineLengths.size(); ++i) {
      expected += unbroken.substr(pos, c.LineLengths[i]);
      pos += c.LineLengths[i];
      if (i + 1 < c.LineLengths.size() || c.EndsWithBreak) expected += "\r\n";
    }
    EXPECT_EQ(pos, unbroken.size()) << c.Bytes;
    EXPECT_EQ(text, expected) << c.Bytes;
  }
}

TEST(Base64, DecodeSkipsForeignCharacters) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), Bytes("foobar"));
  EXPECT_EQ(Base64Decode(" Z m 9 v Y g = = "), Bytes("foob"));
  EXPECT_EQ(Base64Decode("Zm9vYg"), Bytes("foob"));  // padding optional
  EXPECT_EQ(Base64Decode("Zm9vY"), Bytes("foo"));    // a lone sixth of a byte is dropped
  EXPECT_EQ(Base64Decode("!!!\r\n"), Bytes(""));
}

TEST(Base64, RandomRoundTrips) {
  std::mt19937 rng(42);
  // Sizes up to 299 cover every remainder modulo 3 and several line breaks; the fixed seed keeps
  // failures repeatable.
  for (std::size_t size = 0; size < 300; ++size) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (const auto lines : {TBase64Lines::None, TBase64Lines::Crlf76})
      EXPECT_EQ(Base64Decode(Encode(data, lines)), data) << size;
  }
}
