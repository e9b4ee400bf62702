/*
 * Turns the encoded data bytes of the database into TMMDBValue trees. Decode makes a fresh TCursor
 * and calls DecodeAt. DecodeAt reads a control byte, takes the type from its top three bits and
 * the size from its low five, then reads the payload or recurses for pointers, map entries and
 * array elements. Every read passes CheckRange against [FPointerBase, FSectionEnd), and one
 * cursor's value budget is shared by the whole recursion of a Decode call.
 */
#include "Cross/MaxMind/MMDBDecoder.h"

#include "Cross/MaxMind/MMDBError.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace Cross {

namespace {

[[noreturn]] void Corrupt(const char* what) { throw EMMDBError(std::string("Corrupt database: ") + what); }

} // namespace

// Per-call state: how many values this Decode call may still build.
struct TMMDBDecoder::TCursor {
  // Decremented on each DecodeAt entry, pointer hops included, so one Decode visits at most
  // MaxValues values however the pointers fan out.
  std::size_t ValuesLeft = MaxValues;
};

TMMDBDecoder::TMMDBDecoder(std::span<const std::uint8_t> file, std::size_t pointerBase, std::size_t sectionEnd)
    : FFile(file), FPointerBase(pointerBase), FSectionEnd(std::min(sectionEnd, file.size())) {}

TMMDBValue TMMDBDecoder::Decode(std::size_t offset) const {
  TCursor cursor;
  return DecodeAt(cursor, offset, 0);
}

void TMMDBDecoder::CheckRange(std::size_t offset, std::size_t count) const {
  // Written as count > FSectionEnd - offset so a huge count cannot wrap around; the offset test
  // runs first, so the subtraction never underflows. Example: end 100, offset 98, count 3 fails
  // since 3 > 2.
  if (offset < FPointerBase || offset > FSectionEnd || count > FSectionEnd - offset)
    Corrupt("data lies outside its section");
}

std::uint8_t TMMDBDecoder::ReadByte(std::size_t& offset) const {
  CheckRange(offset, 1);
  return FFile[offset++];
}

std::uint64_t TMMDBDecoder::ReadUnsigned(std::size_t& offset, std::size_t count) const {
  CheckRange(offset, count);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | FFile[offset + i];
  offset += count;
  return value;
}

TMMDBValue TMMDBDecoder::DecodeAt(TCursor& cursor, std::size_t& offset, unsigned depth) const {
  // Each pointer hop and each container level adds one, so a pointer that leads back to itself
  // stops here after MaxDepth hops.
  if (depth > MaxDepth) Corrupt("data nested too deeply");
  if (cursor.ValuesLeft == 0) Corrupt("data record too large");
  --cursor.ValuesLeft;

  const std::uint8_t control = ReadByte(offset);
  std::uint32_t type = control >> 5;
  if (type == dtPointer) {
    // Bits 3–4 give how many pointer bytes follow, 1 to 4, and bits 0–2 add high bits to the
    // shorter forms. Each longer form adds the range the shorter ones cover (2048 = 2^11, 526336 =
    // 2048 + 2^19), so no pointer has two encodings. Example: control 0x2A followed by 00 01 reads
    // two bytes and gives (1 | 2 << 16) + 2048 = 133121.
    const std::size_t extra = ((control >> 3) & 3) + 1;
    std::uint64_t pointer = ReadUnsigned(offset, extra);
    switch (extra) {
    case 1: pointer |= std::uint64_t{control & 7u} << 8; break;
    case 2: pointer = (pointer | std::uint64_t{control & 7u} << 16) + 2048; break;
    case 3: pointer = (pointer | std::uint64_t{control & 7u} << 24) + 526336; break;
    default: break; // 4 bytes: the control byte's low bits are not part of the pointer
    }
    // The pointer counts from FPointerBase and must stay below the section length; the min keeps
    // the subtraction from wrapping.
    if (pointer >= FSectionEnd - std::min(FSectionEnd, FPointerBase)) Corrupt("pointer outside the data section");
    std::size_t target = FPointerBase + static_cast<std::size_t>(pointer);
    return DecodeAt(cursor, target, depth + 1);
  }
  if (type == dtExtended) {
    // Extended types are 7 plus the next byte, so 1 gives 8 (int32) and 8 gives 15 (float); 0
    // would give 7 and is refused.
    type = 7u + ReadByte(offset);
    if (type < 8) Corrupt("invalid extended type");
  }

  // Sizes 0–28 are literal; 29, 30 and 31 read 1, 2 or 3 more bytes, offset past what the shorter
  // forms cover: 285 = 29 + 256 and 65821 = 285 + 65536. Example: 30 followed by 00 10 gives 301.
  std::size_t size = control & 31u;
  if (size == 29)
    size = 29 + ReadUnsigned(offset, 1);
  else if (size == 30)
    size = 285 + ReadUnsigned(offset, 2);
  else if (size == 31)
    size = 65821 + ReadUnsigned(offset, 3);

  switch (type) {
  case dtString:
  case dtBytes: {
    CheckRange(offset, size);
    std::string text(reinterpret_cast<const char*>(FFile.data() + offset), size);
    offset += size;
    return type == dtString ? TMMDBValue::String(std::move(text)) : TMMDBValue::Bytes(std::move(text));
  }
  case dtDouble: {
    if (size != 8) Corrupt("invalid size of a double");
    return TMMDBValue::Double(std::bit_cast<double>(ReadUnsigned(offset, 8)));
  }
  case dtFloat: {
    if (size != 4) Corrupt("invalid size of a float");
    return TMMDBValue::Double(std::bit_cast<float>(static_cast<std::uint32_t>(ReadUnsigned(offset, 4))));
  }
  case dtUInt16:
  case dtUInt32:
  case dtUInt64: {
    const std::size_t limit = type == dtUInt16 ? 2 : type == dtUInt32 ? 4 : 8;
    if (size > limit) Corrupt("invalid size of an unsigned number");
    return TMMDBValue::Unsigned(ReadUnsigned(offset, size));
  }
  case dtInt32: {
    if (size > 4) Corrupt("invalid size of a signed number");
    // Shorter forms are zero-padded on the left, so only the full four bytes can be negative.
    const auto bits = static_cast<std::uint32_t>(ReadUnsigned(offset, size));
    return TMMDBValue::Signed(static_cast<std::int32_t>(bits));
  }
  case dtUInt128: {
    if (size > 16) Corrupt("invalid size of an unsigned number");
    // The last eight bytes form the low word and any earlier ones the high word; size 10 reads 2
    // high bytes, then 8 low bytes.
    const std::size_t highCount = size > 8 ? size - 8 : 0;
    const std::uint64_t high = ReadUnsigned(offset, highCount);
    const std::uint64_t low = ReadUnsigned(offset, size - highCount);
    TMMDBValue pair = TMMDBValue::Array();
    pair.Add(TMMDBValue::Unsigned(low));
    pair.Add(TMMDBValue::Unsigned(high));
    return pair;
  }
  case dtBoolean:
    // A boolean has no payload; its value is the size field itself.
    if (size > 1) Corrupt("invalid boolean");
    return TMMDBValue::Boolean(size == 1);
  case dtMap:
  case dtArray: {
    TMMDBValue container = type == dtMap ? TMMDBValue::Object() : TMMDBValue::Array();
    // Every entry takes at least one byte, so the rest of the section bounds what a
    // declared size may reserve.
    container.Reserve(std::min(size, FSectionEnd - std::min(offset, FSectionEnd)));
    for (std::size_t i = 0; i < size; ++i) {
      if (type == dtMap) {
        TMMDBValue key = DecodeAt(cursor, offset, depth + 1);
        if (!key.IsString()) Corrupt("map key is not a string");
        TMMDBValue value = DecodeAt(cursor, offset, depth + 1);
        container.Add(std::string(key.Text()), std::move(value));
      } else {
        container.Add(DecodeAt(cursor, offset, depth + 1));
      }
    }
    return container;
  }
  case dtContainer:
  case dtEndMarker:
    Corrupt(("unexpected data type " + std::to_string(type)).c_str());
  default:
    throw EMMDBError("Unknown data type " + std::to_string(type));
  }
}

} // namespace Cross
