#pragma once

// One decoded value of a MaxMind DB data record: a small JSON-like tree (object, array,
// string, number, boolean) that the caller navigates, e.g.
//   if (const TMMDBValue* c = info.Find("country")) if (const TMMDBValue* iso = c->Find("iso_code")) ...
//
// Numbers keep the width class the file gave them: unsigned (uint16/32/64), signed
// (int32) and double (double and float). A uint128 is an array of two unsigned numbers,
// low 64 bits first, then high 64 bits. The bytes type keeps its raw bytes in the text.
// Object members keep their file order; Find returns the first member of a name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Cross {

enum TMMDBValueKind : std::uint8_t {
  vkNull = 0, // a default-constructed value; never produced by decoding
  vkObject,
  vkArray,
  vkString,
  vkBytes,
  vkUnsigned,
  vkSigned,
  vkDouble,
  vkBoolean,
};

class TMMDBValue {
public:
  TMMDBValue() = default;

  static TMMDBValue Object();
  static TMMDBValue Array();
  static TMMDBValue String(std::string text);
  static TMMDBValue Bytes(std::string bytes);
  static TMMDBValue Unsigned(std::uint64_t value);
  static TMMDBValue Signed(std::int64_t value);
  static TMMDBValue Double(double value);
  static TMMDBValue Boolean(bool value);

  TMMDBValueKind Kind() const { return FKind; }
  bool IsObject() const { return FKind == vkObject; }
  bool IsArray() const { return FKind == vkArray; }
  bool IsString() const { return FKind == vkString; }
  bool IsNumber() const { return FKind == vkUnsigned || FKind == vkSigned || FKind == vkDouble; }

  // The text of a string, the raw bytes of a bytes value; empty for other kinds.
  const std::string& Text() const { return FText; }
  // The number converted to the asked form (0 / false for other kinds).
  std::uint64_t AsUnsigned() const;
  std::int64_t AsSigned() const;
  double AsDouble() const;
  bool AsBoolean() const { return FKind == vkBoolean && FNumber.U != 0; }

  // Members of an object or elements of an array; 0 for other kinds.
  std::size_t Count() const { return FItems.size(); }
  const TMMDBValue& Item(std::size_t index) const { return FItems.at(index); }
  // The name of an object's member; "" for array elements.
  const std::string& Key(std::size_t index) const;
  // The first member of an object with that name; nullptr when absent or not an object.
  const TMMDBValue* Find(std::string_view key) const;

  // Appends a member (object) or an element (array; key ignored).
  void Add(std::string key, TMMDBValue value);
  void Add(TMMDBValue value);
  void Reserve(std::size_t count);

  // Compact JSON text, for logs and test diagnostics. Bytes appear as an array of numbers;
  // doubles with 17 significant digits.
  std::string ToJSON() const;

  friend bool operator==(const TMMDBValue& a, const TMMDBValue& b);

private:
  void AppendJSON(std::string& out) const;

  TMMDBValueKind FKind = vkNull;
  union {
    std::uint64_t U;
    std::int64_t S;
    double D;
  } FNumber{0};
  std::string FText;
  std::vector<std::string> FKeys; // object member names, parallel to FItems
  std::vector<TMMDBValue> FItems;
};

} // namespace Cross
