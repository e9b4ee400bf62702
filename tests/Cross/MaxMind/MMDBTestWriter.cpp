/*
 * Encodes single MaxMind DB data fields as byte strings and assembles whole database files for
 * tests. Callers add encoded fields with AddData, keep the returned data-section offsets, and pass
 * them to Insert, which walks or splits a binary tree one address bit per level. Lookup walks the
 * same tree to predict what a reader must find. Build turns each node's two slots into numeric
 * records, then writes the tree, a 16-byte zero gap, the data, the metadata marker and the
 * metadata map. FileOffset and the default metadata use the node count at call time, so they match
 * the built file only once all inserts are done.
 */
#include "Cross/MaxMind/MMDBTestWriter.h"

#include <arpa/inet.h>

#include <bit>
#include <stdexcept>

namespace MMDBTest {

namespace {

// Writes the low byteCount bytes of value, most significant first; higher bytes are dropped, so
// 0x0102 with byteCount 1 gives the single byte 0x02.
void AppendBigEndian(std::string& out, std::uint64_t value, int byteCount) {
  for (int i = byteCount - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Counts the bytes needed without leading zero bytes: 0 gives 0, 0xFF gives 1, 0x100 gives 2.
int MinimalWidth(std::uint64_t value) {
  int n = 0;
  while (value) {
    ++n;
    value >>= 8;
  }
  return n;
}

} // namespace

// Packs the type into the top 3 bits and the size into the low 5 bits. Sizes of 29 and up store a
// marker (29, 30 or 31) plus a biased length after the type bytes; for example size 300 gives
// marker 30 and two bytes 0x00 0x0F (300 minus 285).
std::string Control(std::uint32_t type, std::size_t size) {
  std::string out;
  // Types above 7 leave 0 in the type bits and are written as type minus 7 in the extra byte added
  // below.
  const std::uint32_t typeBits = type <= 7 ? type : 0;
  std::string sizeBytes;
  std::uint32_t sizeBits;
  if (size < 29) {
    sizeBits = static_cast<std::uint32_t>(size);
  } else if (size < 285) {
    sizeBits = 29;
    AppendBigEndian(sizeBytes, size - 29, 1);
  } else if (size < 65821) {
    sizeBits = 30;
    AppendBigEndian(sizeBytes, size - 285, 2);
  } else {
    sizeBits = 31;
    AppendBigEndian(sizeBytes, size - 65821, 3);
  }
  out += static_cast<char>(typeBits << 5 | sizeBits);
  // The extended type byte goes before any size bytes.
  if (type > 7) out += static_cast<char>(type - 7);
  return out + sizeBytes;
}

std::string Str(std::string_view text) { return Control(2, text.size()) + std::string(text); }
std::string Bytes(std::string_view bytes) { return Control(4, bytes.size()) + std::string(bytes); }

// A negative byteCount picks the minimal width, so 300 becomes size 2 with bytes 0x01 0x2C, and 0
// gets an empty payload.
std::string UInt(std::uint32_t type, std::uint64_t value, int byteCount) {
  if (byteCount < 0) byteCount = MinimalWidth(value);
  std::string out = Control(type, static_cast<std::size_t>(byteCount));
  AppendBigEndian(out, value, byteCount);
  return out;
}

std::string UInt128(std::uint64_t high, std::uint64_t low) {
  std::string out = Control(10, 16);
  AppendBigEndian(out, high, 8);
  AppendBigEndian(out, low, 8);
  return out;
}

// The value's two's-complement bits always take 4 bytes, so -1 is written as FF FF FF FF.
std::string Int32(std::int32_t value) { return UInt(8, static_cast<std::uint32_t>(value), 4); }

// The IEEE bit pattern is written big-endian, 8 bytes.
std::string Double(double value) {
  std::string out = Control(3, 8);
  AppendBigEndian(out, std::bit_cast<std::uint64_t>(value), 8);
  return out;
}

std::string Float(float value) {
  std::string out = Control(15, 4);
  AppendBigEndian(out, std::bit_cast<std::uint32_t>(value), 4);
  return out;
}

// The value lives in the size field, so no payload bytes follow.
std::string Bool(bool value) { return Control(14, value ? 1 : 0); }
// The count is the number of key-value pairs, and the caller must append exactly that many pairs.
std::string MapHeader(std::size_t count) { return Control(7, count); }
std::string ArrayHeader(std::size_t count) { return Control(11, count); }

// The control byte is 0x20, with the size selector in bits 3 and 4. For sizes 1 to 3, the value's
// top 3 bits go in the low bits. Sizes 2 and 3 subtract a bias first, so offset 3000 with size 2
// stores 952 as 0x28 0x03 0xB8. Any size other than 1 to 3 takes the 4-byte form with no bias.
std::string Pointer(std::uint32_t value, int size) {
  std::string out;
  switch (size) {
  case 1:
    out += static_cast<char>(0x20 | ((value >> 8) & 7));
    AppendBigEndian(out, value, 1);
    break;
  case 2:
    value -= 2048;
    out += static_cast<char>(0x20 | 1 << 3 | ((value >> 16) & 7));
    AppendBigEndian(out, value, 2);
    break;
  case 3:
    value -= 526336;
    out += static_cast<char>(0x20 | 2 << 3 | ((value >> 24) & 7));
    AppendBigEndian(out, value, 3);
    break;
  default:
    out += static_cast<char>(0x20 | 3 << 3);
    AppendBigEndian(out, value, 4);
    break;
  }
  return out;
}

// The header count of 9 must equal the key-value pairs that follow. The description value is a
// one-entry map and languages is a one-element array.
std::string StandardMetadata(std::uint32_t nodeCount, int recordSize, int ipVersion, std::uint64_t major,
                             std::uint64_t minor) {
  return MapHeader(9) +                                                    //
         Str("binary_format_major_version") + UInt(5, major) +             //
         Str("binary_format_minor_version") + UInt(5, minor) +             //
         Str("build_epoch") + UInt(9, 1700000000) +                        //
         Str("database_type") + Str("Quillon-Test") +                      //
         Str("description") + MapHeader(1) + Str("en") + Str("test db") + //
         Str("ip_version") + UInt(5, static_cast<std::uint64_t>(ipVersion)) +
         Str("languages") + ArrayHeader(1) + Str("en") +                   //
         Str("node_count") + UInt(6, nodeCount) +                          //
         Str("record_size") + UInt(5, static_cast<std::uint64_t>(recordSize));
}

// The tree starts with one root whose two slots are empty, so node 0 always exists for Insert and
// Lookup.
TMMDBTestWriter::TMMDBTestWriter(int ipVersion, int recordSize)
    : FIPVersion(ipVersion), FRecordSize(recordSize), FNodes(1) {}

// Offsets are relative to the start of the data section; FileOffset converts them to positions in
// the built file.
std::size_t TMMDBTestWriter::AddData(std::string_view encoded) {
  const std::size_t offset = FData.size();
  FData += encoded;
  return offset;
}

// Bits are taken most significant first. At the prefix's last bit the slot is overwritten, even if
// it held a subtree. Nodes cut off that way stay in FNodes and are still counted and written.
void TMMDBTestWriter::Insert(std::span<const std::uint8_t> network, unsigned prefixLength, std::size_t dataOffset) {
  if (network.size() != (FIPVersion == 4 ? 4u : 16u) || prefixLength == 0 || prefixLength > network.size() * 8)
    throw std::invalid_argument("bad network for this tree");
  std::size_t node = 0;
  for (unsigned i = 0; i < prefixLength; ++i) {
    // Bit i is in byte i>>3, counting from the top, so i = 9 reads bit 6 of byte 1.
    const unsigned bit = (network[i >> 3] >> (7 - (i & 7))) & 1u;
    if (i + 1 == prefixLength) {
      FNodes[node].Child[bit] = {skData, dataOffset};
      return;
    }
    const TSlot slot = FNodes[node].Child[bit];
    if (slot.Kind == skNode) {
      node = slot.Value;
      continue;
    }
    // Split: the new node inherits what the slot held for both halves.
    FNodes.push_back(TNode{{slot, slot}});
    // The new node's index is taken after push_back, and FNodes[node] is indexed again rather than
    // held as a reference across the reallocation.
    FNodes[node].Child[bit] = {skNode, FNodes.size() - 1};
    node = FNodes.size() - 1;
  }
}

void TMMDBTestWriter::Insert(std::string_view networkText, unsigned prefixLength, std::size_t dataOffset) {
  Insert(AddressBytes(networkText), prefixLength, dataOffset);
}

// Returns at the first data or empty slot. Walking past every bit of the address while still on
// nodes also gives nullopt.
std::optional<std::size_t> TMMDBTestWriter::Lookup(std::span<const std::uint8_t> address) const {
  std::size_t node = 0;
  for (std::size_t i = 0; i < address.size() * 8; ++i) {
    const TSlot slot = FNodes[node].Child[(address[i >> 3] >> (7 - (i & 7))) & 1u];
    if (slot.Kind == skEmpty) return std::nullopt;
    if (slot.Kind == skData) return slot.Value;
    node = slot.Value;
  }
  return std::nullopt;
}

// Each node holds two records of FRecordSize bits, so it takes FRecordSize/4 bytes (28 gives 7).
// The 16-byte gap follows the tree.
std::size_t TMMDBTestWriter::FileOffset(std::size_t dataOffset) const {
  return FNodes.size() * static_cast<std::size_t>(FRecordSize / 4) + 16 + dataOffset;
}

std::vector<std::uint8_t> TMMDBTestWriter::Build() const {
  const std::uint64_t nodeCount = FNodes.size();
  // An empty slot becomes nodeCount, a node slot its index, and data nodeCount + 16 + offset. With
  // 5 nodes, offset 3 becomes 24.
  auto recordValue = [&](const TSlot& slot) -> std::uint64_t {
    switch (slot.Kind) {
    case skEmpty: return nodeCount;
    case skNode: return slot.Value;
    default: return nodeCount + 16 + slot.Value;
    }
  };
  std::string out;
  for (const TNode& node : FNodes) {
    const std::uint64_t left = recordValue(node.Child[0]);
    const std::uint64_t right = recordValue(node.Child[1]);
    // Any record value needing more than FRecordSize bits aborts the build with length_error.
    if (left >> FRecordSize || right >> FRecordSize) throw std::length_error("record does not fit");
    switch (FRecordSize) {
    case 24:
      AppendBigEndian(out, left, 3);
      AppendBigEndian(out, right, 3);
      break;
    case 28:
      // Each record's low 24 bits go in 3 bytes; the middle byte holds left's top 4 bits in its
      // high nibble and right's in its low nibble. For example, left 0x1234567 gives bytes 23 45
      // 67 and high nibble 1.
      AppendBigEndian(out, left & 0xFFFFFF, 3);
      out += static_cast<char>((left >> 24) << 4 | (right >> 24));
      AppendBigEndian(out, right & 0xFFFFFF, 3);
      break;
    // Any record size other than 24 or 28 is written as two 4-byte records.
    default:
      AppendBigEndian(out, left, 4);
      AppendBigEndian(out, right, 4);
      break;
    }
  }
  // This zero gap is the 16 counted in recordValue and FileOffset.
  out.append(16, '\0');
  out += FData;
  // The explicit length 14 covers the 3 marker bytes plus the 11 characters.
  out += std::string("\xAB\xCD\xEF" "MaxMind.com", 14);
  // A SetMetadata map replaces the generated one in full; otherwise the map is generated from the
  // current node count.
  out += FMetadata ? *FMetadata : StandardMetadata(static_cast<std::uint32_t>(nodeCount), FRecordSize, FIPVersion);
  return {out.begin(), out.end()};
}

// Any colon selects IPv6 and 16 bytes, otherwise IPv4 and 4 bytes; text that inet_pton rejects
// throws invalid_argument.
std::vector<std::uint8_t> AddressBytes(std::string_view text) {
  const std::string s(text);
  std::uint8_t buf[16];
  if (s.find(':') != std::string::npos) {
    if (inet_pton(AF_INET6, s.c_str(), buf) != 1) throw std::invalid_argument("bad IPv6 text " + s);
    return {buf, buf + 16};
  }
  if (inet_pton(AF_INET, s.c_str(), buf) != 1) throw std::invalid_argument("bad IPv4 text " + s);
  return {buf, buf + 4};
}

} // namespace MMDBTest
