// Decoding of data records: every type and size form, pointers of every width, and the
// bounds that keep damaged or hostile data from running away.

#include "Cross/MaxMind/MMDBReader.h"
#include "Cross/MaxMind/MMDBTestWriter.h"

#include <gtest/gtest.h>

using namespace Cross;
using namespace MMDBTest;

namespace {

// Decodes `data` as the record of 1.0.0.0/8, after `before` in the data section.
TMMDBValue DecodeRecord(const std::string& data, const std::string& before = "") {
  TMMDBTestWriter w(4, 24);
  w.AddData(before);
  w.Insert("1.0.0.0", 8, w.AddData(data));
  const std::vector<std::uint8_t> bytes = w.Build();
  const TMMDBReader reader(bytes);
  TMMDBValue v;
  if (!reader.Get("1.1.1.1", v)) throw std::runtime_error("not found");
  return v;
}

std::string DecodeError(const std::string& data, const std::string& before = "") {
  try {
    DecodeRecord(data, before);
  } catch (const EMMDBError& e) {
    return e.what();
  }
  return "<no error>";
}

} // namespace

TEST(MMDBDecoder, ScalarTypes) {
  const std::pair<std::string, const char*> cases[] = {
      {Str(""), R"("")"},
      {Str("h\xC3\xA9llo"), "\"h\xC3\xA9llo\""},
      {UInt(5, 0), "0"},
      {UInt(5, 65535), "65535"},
      {UInt(6, 4294967295u), "4294967295"},
      {UInt(6, 7, 1), "7"},
      {UInt(9, UINT64_MAX), "18446744073709551615"},
      {UInt(9, 0x0102, 8), "258"},
      {UInt128(0, 5), "[5,0]"},
      {UInt128(1, 0), "[0,1]"},
      {UInt(10, 0x0102030405060708ull, 8) , "[72623859790382856,0]"},
      {UInt(10, 0, 0), "[0,0]"},
      {Int32(-1), "-1"},
      {Int32(INT32_MIN), "-2147483648"},
      {UInt(8, 0xFFFFFF, 3), "16777215"}, // shorter forms are zero-padded: positive
      {UInt(8, 0, 0), "0"},
      {Double(-0.5), "-0.5"},
      {Double(1e300), "1.0000000000000001e+300"},
      {Float(0.25f), "0.25"},
      {Bool(true), "true"},
      {Bool(false), "false"},
      {Bytes(std::string("\x00\xFF", 2)), "[0,255]"},
  };
  for (const auto& [data, json] : cases) EXPECT_EQ(DecodeRecord(data).ToJSON(), json) << json;

  EXPECT_EQ(DecodeRecord(Int32(-5)).Kind(), vkSigned);
  EXPECT_EQ(DecodeRecord(Float(1.5f)).Kind(), vkDouble);
  EXPECT_EQ(DecodeRecord(Bytes("ab")).Kind(), vkBytes);
}

TEST(MMDBDecoder, SizeForms) {
  // Sizes below 29 sit in the control byte; 29, 30 and 31 announce 1, 2 and 3 more bytes.
  for (const std::size_t size : {0u, 28u, 29u, 284u, 285u, 65820u, 65821u, 70000u}) {
    const std::string text(size, 'q');
    EXPECT_EQ(DecodeRecord(Str(text)).Text(), text) << size;
  }
  std::string array = ArrayHeader(300);
  for (int i = 0; i < 300; ++i) array += UInt(5, static_cast<std::uint64_t>(i));
  const TMMDBValue v = DecodeRecord(array);
  ASSERT_EQ(v.Count(), 300u);
  EXPECT_EQ(v.Item(299).AsUnsigned(), 299u);
}

TEST(MMDBDecoder, MapsAndArrays) {
  const TMMDBValue v = DecodeRecord(MapHeader(3) + Str("a") + ArrayHeader(2) + UInt(6, 1) + Str("two") + Str("b") +
                                    MapHeader(0) + Str("a") + Bool(true));
  EXPECT_EQ(v.ToJSON(), R"({"a":[1,"two"],"b":{},"a":true})");
  EXPECT_EQ(v.Find("a")->ToJSON(), R"([1,"two"])"); // the first of a repeated name
  EXPECT_EQ(v.Find("c"), nullptr);
  EXPECT_EQ(v.Find("b")->Find("x"), nullptr);

  EXPECT_EQ(DecodeError(MapHeader(1) + UInt(6, 1) + Str("v")), "Corrupt database: map key is not a string");
}

TEST(MMDBDecoder, PointersOfEveryWidth) {
  // Targets placed so that each pointer width is the natural one for its offset:
  // 1 byte below 2,048, 2 bytes up to 526,335, 3 bytes above; 4 bytes may point anywhere.
  std::string section = Str("near");                                // offset 0
  section += Bytes(std::string(3000 - section.size() - 3, 'p'));    // pad (3-byte bytes header)
  const std::size_t mid = section.size();
  section += Str("middle");
  section += Bytes(std::string(530000 - section.size() - 4, 'p'));
  const std::size_t far = section.size();
  section += Str("far");
  ASSERT_GE(mid, 2048u);
  ASSERT_GE(far, 526336u);

  const TMMDBValue v = DecodeRecord(ArrayHeader(5) + Pointer(0, 1) + Pointer(static_cast<std::uint32_t>(mid), 2) +
                                        Pointer(static_cast<std::uint32_t>(far), 3) +
                                        Pointer(static_cast<std::uint32_t>(far), 4) + Pointer(0, 4),
                                    section);
  EXPECT_EQ(v.ToJSON(), R"(["near","middle","far","far","near"])");

  // Map keys may be pointers to strings, and decoding resumes after a pointer.
  const TMMDBValue m = DecodeRecord(MapHeader(2) + Pointer(0, 1) + UInt(5, 1) + Str("k") + Pointer(0, 1), section);
  EXPECT_EQ(m.ToJSON(), R"({"near":1,"k":"near"})");
}

TEST(MMDBDecoder, PointerBounds) {
  // A pointer past the data section (into the metadata and beyond) is rejected.
  EXPECT_EQ(DecodeError(Pointer(1000, 1)), "Corrupt database: pointer outside the data section");
  EXPECT_EQ(DecodeError(Pointer(0xFFFFFFFF, 4)), "Corrupt database: pointer outside the data section");
  // A string running past the end of the data section.
  EXPECT_EQ(DecodeError(Control(2, 50) + "short"), "Corrupt database: data lies outside its section");
  // A truncated control byte sequence at the very end of the data section.
  EXPECT_EQ(DecodeError(std::string("\x5d", 1)), "Corrupt database: data lies outside its section");
}

TEST(MMDBDecoder, PointerCyclesEndWithAnError) {
  // The record's first value is an array holding a pointer to the record itself.
  TMMDBTestWriter w(4, 24);
  w.Insert("1.0.0.0", 8, w.AddData(ArrayHeader(1) + Pointer(0, 1)));
  // A pointer to itself (the first record takes 4 bytes).
  w.Insert("2.0.0.0", 8, w.AddData(Pointer(4, 1)));
  const std::vector<std::uint8_t> bytes = w.Build();
  const TMMDBReader reader(bytes);
  TMMDBValue v;
  for (const char* address : {"1.1.1.1", "2.2.2.2"}) {
    try {
      reader.Get(address, v);
      ADD_FAILURE() << address << " decoded " << v.ToJSON().substr(0, 100);
    } catch (const EMMDBError& e) {
      EXPECT_STREQ(e.what(), "Corrupt database: data nested too deeply") << address;
    }
  }
}

TEST(MMDBDecoder, PointerFanOutIsBounded) {
  // Level i is an array of two 4-byte pointers to level i + 1; 40 levels would be 2^40
  // values if followed naively. Each level takes 2 + 2 * 5 = 12 bytes (arrays have an
  // extended type byte).
  std::string section;
  const int levels = 40;
  for (int i = 0; i < levels; ++i) {
    const auto next = static_cast<std::uint32_t>((i + 1) * 12);
    section += ArrayHeader(2) + Pointer(next, 4) + Pointer(next, 4);
  }
  section += Str("leaf");
  EXPECT_EQ(DecodeError(Pointer(0, 4), section), "Corrupt database: data record too large");
}

TEST(MMDBDecoder, TypesThatAreNotValues) {
  EXPECT_EQ(DecodeError(Control(12, 0)), "Corrupt database: unexpected data type 12");
  EXPECT_EQ(DecodeError(Control(13, 0)), "Corrupt database: unexpected data type 13");
  EXPECT_EQ(DecodeError(Control(16, 0)), "Unknown data type 16");
  EXPECT_EQ(DecodeError(Control(262, 0)), "Unknown data type 262");
  // Extended type byte 0 would name type 7, which has its own short form.
  EXPECT_EQ(DecodeError(std::string("\x00\x00", 2)), "Corrupt database: invalid extended type");
  // Sizes a fixed-width type cannot have.
  EXPECT_EQ(DecodeError(Control(3, 4) + "abcd"), "Corrupt database: invalid size of a double");
  EXPECT_EQ(DecodeError(Control(15, 8) + "abcdefgh"), "Corrupt database: invalid size of a float");
  EXPECT_EQ(DecodeError(Control(5, 3) + "abc"), "Corrupt database: invalid size of an unsigned number");
  EXPECT_EQ(DecodeError(Control(8, 5) + "abcde"), "Corrupt database: invalid size of a signed number");
  EXPECT_EQ(DecodeError(Control(10, 17) + std::string(17, 'a')), "Corrupt database: invalid size of an unsigned number");
  EXPECT_EQ(DecodeError(Control(14, 2)), "Corrupt database: invalid boolean");
}

TEST(MMDBDecoder, DeclaredSizesDoNotReserveMemory) {
  // A map claiming 16 million entries in a tiny section fails on the first missing byte.
  EXPECT_EQ(DecodeError(Control(7, 65821 + 0xFFFFFF)), "Corrupt database: data lies outside its section");
  EXPECT_EQ(DecodeError(Control(11, 65821 + 0xFFFFFF) + UInt(5, 1)), "Corrupt database: data lies outside its section");
}
