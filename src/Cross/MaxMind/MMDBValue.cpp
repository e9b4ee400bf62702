/*
 * Builds, queries, prints and compares TMMDBValue trees. Each factory sets a kind and fills one
 * payload: FText for strings and bytes, the FNumber union for numbers and booleans, and FKeys and
 * FItems for containers. The converters read the union according to the kind. Add and Reserve grow
 * containers, and AppendJSON recurses through the tree for ToJSON.
 */
#include "Cross/MaxMind/MMDBValue.h"

#include <cstdio>
#include <utility>

namespace Cross {

TMMDBValue TMMDBValue::Object() {
  TMMDBValue v;
  v.FKind = vkObject;
  return v;
}

TMMDBValue TMMDBValue::Array() {
  TMMDBValue v;
  v.FKind = vkArray;
  return v;
}

TMMDBValue TMMDBValue::String(std::string text) {
  TMMDBValue v;
  v.FKind = vkString;
  v.FText = std::move(text);
  return v;
}

TMMDBValue TMMDBValue::Bytes(std::string bytes) {
  TMMDBValue v;
  v.FKind = vkBytes;
  v.FText = std::move(bytes);
  return v;
}

TMMDBValue TMMDBValue::Unsigned(std::uint64_t value) {
  TMMDBValue v;
  v.FKind = vkUnsigned;
  v.FNumber.U = value;
  return v;
}

TMMDBValue TMMDBValue::Signed(std::int64_t value) {
  TMMDBValue v;
  v.FKind = vkSigned;
  v.FNumber.S = value;
  return v;
}

TMMDBValue TMMDBValue::Double(double value) {
  TMMDBValue v;
  v.FKind = vkDouble;
  v.FNumber.D = value;
  return v;
}

TMMDBValue TMMDBValue::Boolean(bool value) {
  TMMDBValue v;
  v.FKind = vkBoolean;
  v.FNumber.U = value ? 1 : 0;
  return v;
}

std::uint64_t TMMDBValue::AsUnsigned() const {
  switch (FKind) {
  case vkUnsigned: return FNumber.U;
  // The conversion is modular, so a negative signed value comes out large: -1 gives 2^64 - 1.
  case vkSigned: return static_cast<std::uint64_t>(FNumber.S);
  // The range test, from 0 up to 2^64, comes before the cast because converting an out-of-range
  // double to an integer is undefined; NaN fails both tests and gives 0.
  case vkDouble: return FNumber.D >= 0 && FNumber.D < 18446744073709551616.0 ? static_cast<std::uint64_t>(FNumber.D) : 0;
  default: return 0;
  }
}

std::int64_t TMMDBValue::AsSigned() const {
  switch (FKind) {
  case vkUnsigned: return static_cast<std::int64_t>(FNumber.U);
  case vkSigned: return FNumber.S;
  case vkDouble:
    return FNumber.D >= -9223372036854775808.0 && FNumber.D < 9223372036854775808.0 ? static_cast<std::int64_t>(FNumber.D) : 0;
  default: return 0;
  }
}

double TMMDBValue::AsDouble() const {
  switch (FKind) {
  case vkUnsigned: return static_cast<double>(FNumber.U);
  case vkSigned: return static_cast<double>(FNumber.S);
  case vkDouble: return FNumber.D;
  default: return 0;
  }
}

const std::string& TMMDBValue::Key(std::size_t index) const {
  static const std::string kNone;
  // On an object, an index out of range throws std::out_of_range from at(); every other kind
  // returns a shared empty string.
  return FKind == vkObject ? FKeys.at(index) : kNone;
}

const TMMDBValue* TMMDBValue::Find(std::string_view key) const {
  if (FKind != vkObject) return nullptr;
  for (std::size_t i = 0; i < FKeys.size(); ++i)
    if (FKeys[i] == key) return &FItems[i];
  return nullptr;
}

void TMMDBValue::Add(std::string key, TMMDBValue value) {
  // The key is stored only for objects, so FKeys stays parallel to FItems there and stays empty
  // for arrays and other kinds.
  if (FKind == vkObject) FKeys.push_back(std::move(key));
  FItems.push_back(std::move(value));
}

void TMMDBValue::Add(TMMDBValue value) { Add(std::string(), std::move(value)); }

void TMMDBValue::Reserve(std::size_t count) {
  if (FKind == vkObject) FKeys.reserve(count);
  FItems.reserve(count);
}

namespace {

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += ch;
      }
    }
  }
  out += '"';
}

} // namespace

void TMMDBValue::AppendJSON(std::string& out) const {
  switch (FKind) {
  case vkNull: out += "null"; break;
  case vkObject:
    out += '{';
    for (std::size_t i = 0; i < FItems.size(); ++i) {
      if (i) out += ',';
      AppendQuoted(out, FKeys[i]);
      out += ':';
      FItems[i].AppendJSON(out);
    }
    out += '}';
    break;
  case vkArray:
    out += '[';
    for (std::size_t i = 0; i < FItems.size(); ++i) {
      if (i) out += ',';
      FItems[i].AppendJSON(out);
    }
    out += ']';
    break;
  case vkString: AppendQuoted(out, FText); break;
  case vkBytes:
    out += '[';
    for (std::size_t i = 0; i < FText.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(static_cast<unsigned char>(FText[i]));
    }
    out += ']';
    break;
  case vkUnsigned: out += std::to_string(FNumber.U); break;
  case vkSigned: out += std::to_string(FNumber.S); break;
  case vkDouble: {
    char buf[40];
    // Seventeen significant digits are enough for the printed text to read back as the same
    // double.
    std::snprintf(buf, sizeof buf, "%.17g", FNumber.D);
    out += buf;
    break;
  }
  case vkBoolean: out += FNumber.U ? "true" : "false"; break;
  }
}

std::string TMMDBValue::ToJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

bool operator==(const TMMDBValue& a, const TMMDBValue& b) {
  if (a.FKind != b.FKind) return false;
  switch (a.FKind) {
  case vkUnsigned:
  case vkSigned:
  case vkBoolean:
    if (a.FNumber.U != b.FNumber.U) return false;
    break;
  case vkDouble:
    if (a.FNumber.D != b.FNumber.D) return false;
    break;
  default: break;
  }
  // The fields a kind does not use stay empty, so comparing all three for every kind only tells
  // apart strings, bytes and containers; nested items compare recursively through this same
  // operator.
  return a.FText == b.FText && a.FKeys == b.FKeys && a.FItems == b.FItems;
}

} // namespace Cross
