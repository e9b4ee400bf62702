/*
 * Opens a database file and answers address lookups against it. The constructor finds the metadata
 * near the end of the file, decodes and checks it, and derives the tree layout and the data
 * decoder from it. A lookup parses text into 4 or 16 bytes. FindRecord then walks the search tree
 * one address bit per node through ReadRecord, and Get decodes the data record the walk ends on.
 * All state is set in the constructor and only read afterwards.
 */
#include "Cross/MaxMind/MMDBReader.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace Cross {

namespace {

[[noreturn]] void CorruptDatabase(const char* what) { throw EMMDBError(std::string("Corrupt database: ") + what); }
[[noreturn]] void InvalidAddress() { throw EMMDBError("Invalid address format"); }

// A metadata member that must be an unsigned number; false when absent or of another kind.
bool MetaUnsigned(const TMMDBValue& meta, std::string_view key, std::uint64_t& value) {
  const TMMDBValue* member = meta.Find(key);
  if (!member || member->Kind() != vkUnsigned) return false;
  value = member->AsUnsigned();
  return true;
}

// Accepts one to three decimal digits up to 255; leading zeros pass, so "010" gives 10.
bool ParseDecimalByte(std::string_view piece, std::uint8_t& out) {
  if (piece.empty() || piece.size() > 3) return false;
  unsigned value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return false;
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool ParseIPv4(std::string_view text, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = text.find('.');
    // The first three pieces must end in a dot and the fourth must not, so exactly four pieces are
    // accepted: "1.2.3" fails at its third piece and "1.2.3.4.5" at its fourth.
    if ((dot == std::string_view::npos) != (i == 3)) return false;
    if (!ParseDecimalByte(text.substr(0, dot), out[i])) return false;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return true;
}

bool ParseGroup(std::string_view piece, std::uint16_t& out) {
  if (piece.empty() || piece.size() > 4) return false;
  unsigned value = 0;
  for (const char c : piece) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    value = value * 16 + digit;
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

// Hexadecimal groups separated by ":"; the last piece may be a dotted IPv4 address
// (two groups). Appends the groups' bytes; false on a malformed piece.
bool ParseGroups(std::string_view text, std::vector<std::uint8_t>& bytes) {
  if (text.empty()) return true;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      std::uint8_t v4[4];
      if (!ParseIPv4(piece, v4)) return false;
      bytes.insert(bytes.end(), v4, v4 + 4);
      return true;
    }
    std::uint16_t group;
    if (!ParseGroup(piece, group)) return false;
    bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    bytes.push_back(static_cast<std::uint8_t>(group));
    if (colon == std::string_view::npos) return true;
    text = text.substr(colon + 1);
  }
}

// The groups before "::" fill the address from the front, those after it from the back.
bool ParseIPv6(std::string_view text, std::uint8_t* out) {
  std::vector<std::uint8_t> head, tail;
  // Without "::" the groups must fill exactly 16 bytes. With it, a second "::" is refused, and
  // head plus tail may take at most 14 bytes, so the gap stands for at least one zero group.
  // Example: "2001:db8::1" gives 4 head bytes, 2 tail bytes and ten zeros between them.
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, head) || head.size() != 16) return false;
  } else {
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return false;
    if (!ParseGroups(text.substr(0, gap), head) || !ParseGroups(after, tail)) return false;
    if (head.size() + tail.size() > 14) return false;
  }
  std::fill(out, out + 16, std::uint8_t{0});
  std::copy(head.begin(), head.end(), out);
  std::copy(tail.begin(), tail.end(), out + 16 - tail.size());
  return true;
}

} // namespace

TMMDBReader::TMMDBReader(std::span<const std::uint8_t> data) : FStream(data) {
  const std::size_t size = FStream.size();
  // Only the last MetaSearchSize bytes are searched, and rfind takes the marker closest to the
  // end.
  const std::size_t searchStart = size > MetaSearchSize ? size - MetaSearchSize : 0;
  const std::string_view window(reinterpret_cast<const char*>(FStream.data()) + searchStart, size - searchStart);
  const std::size_t found = window.rfind(MetaMarker);
  if (found == std::string_view::npos) throw EMMDBError("Cannot find metadata");
  const std::size_t markerStart = searchStart + found;
  FMetaOffset = markerStart + MetaMarker.size();

  // The metadata gets its own decoder whose section runs from just after the marker to the end of
  // the file, with pointers counted from that start.
  FMetaData = TMMDBDecoder(FStream, FMetaOffset, size).Decode(FMetaOffset);
  if (!FMetaData.IsObject()) CorruptDatabase("metadata is not a map");

  std::uint64_t major = 0, minor = 0;
  if (!MetaUnsigned(FMetaData, "binary_format_major_version", major) ||
      !MetaUnsigned(FMetaData, "binary_format_minor_version", minor) || major != 2 || minor != 0)
    throw EMMDBError("Unknown database version");

  std::uint64_t nodeCount = 0, recordSize = 0, ipVersion = 0;
  if (!MetaUnsigned(FMetaData, "node_count", nodeCount) || nodeCount > UINT32_MAX)
    CorruptDatabase("invalid node_count in metadata");
  if (!MetaUnsigned(FMetaData, "record_size", recordSize) ||
      (recordSize != 24 && recordSize != 28 && recordSize != 32))
    CorruptDatabase("invalid record_size in metadata");
  if (!MetaUnsigned(FMetaData, "ip_version", ipVersion) || (ipVersion != 4 && ipVersion != 6))
    CorruptDatabase("invalid ip_version in metadata");

  FNodeCount = static_cast<std::uint32_t>(nodeCount);
  FRecordSize = static_cast<std::int32_t>(recordSize);
  // A node holds two records, so its byte count is 2 × recordSize / 8: 24 gives 6, 28 gives 7, 32
  // gives 8.
  FNodeSize = static_cast<std::uint32_t>(recordSize / 4);
  FProtoVersion = static_cast<std::int16_t>(ipVersion);
  FTreeSize = std::uint64_t{FNodeSize} * FNodeCount;
  // The tree, the 16-byte separator and the metadata marker must follow one another.
  if (FTreeSize + 16 > markerStart) CorruptDatabase("search tree larger than the file");
  FData = TMMDBDecoder(FStream, static_cast<std::size_t>(FTreeSize) + 16, markerStart);

  FIPv4Start = 0;
  // In an IPv6 tree, IPv4 addresses sit under 96 zero bits, so the left record is followed 96
  // times. The walk stops early when it leaves the tree; FindRecord then starts from that record
  // value and reads no node.
  if (FProtoVersion == 6)
    for (int i = 0; i < 96 && FIPv4Start < FNodeCount; ++i) FIPv4Start = ReadRecord(FIPv4Start, 0);
}

std::uint32_t TMMDBReader::ReadRecord(std::uint32_t node, unsigned bit) const {
  // node < FNodeCount, so the node lies inside the tree checked at construction.
  const std::uint8_t* p = FStream.data() + std::uint64_t{node} * FNodeSize;
  switch (FRecordSize) {
  case 24:
    p += bit * 3;
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  case 28:
    // The middle byte's high nibble heads the left record, its low nibble the right one.
    if (bit == 0) return std::uint32_t{p[3] & 0xF0u} << 20 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    return std::uint32_t{p[3] & 0x0Fu} << 24 | std::uint32_t{p[4]} << 16 | std::uint32_t{p[5]} << 8 | p[6];
  default:
    p += bit * 4;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
}

std::size_t TMMDBReader::FindRecord(std::span<const std::uint8_t> address) const {
  const std::size_t count = address.size();
  if (count != 4 && count != 16) InvalidAddress();
  if (count == 16 && FProtoVersion == 4) throw EMMDBError("Cannot lookup IPv6 in IPv4 database");

  std::uint32_t node = count == 4 && FProtoVersion == 6 ? FIPv4Start : 0;
  // Bits are taken most significant first: bit i is bit 7 - i%8 of byte i/8, and its value picks
  // the left (0) or right (1) record.
  for (std::size_t i = 0; i < count * 8 && node < FNodeCount; ++i)
    node = ReadRecord(node, (address[i >> 3] >> (7 - (i & 7))) & 1u);

  // A record equal to the node count marks an address without data, reported as offset 0.
  if (node == FNodeCount) return 0;
  if (node < FNodeCount) CorruptDatabase("search tree deeper than the address");
  // Records above the node count point into the data section, which begins 16 bytes after the
  // tree: offset = record − node count + tree size. Example: with 100 nodes of 6 bytes, record 130
  // gives 30 + 600 = 630, 14 bytes into the data section. Records from count+1 to count+15 land in
  // the separator and are refused below.
  const std::uint64_t offset = std::uint64_t{node} - FNodeCount + FTreeSize;
  if (offset < FTreeSize + 16 || offset >= FMetaOffset - MetaMarker.size())
    CorruptDatabase("search tree record outside the data section");
  return static_cast<std::size_t>(offset);
}

bool TMMDBReader::Get(std::span<const std::uint8_t> address, TMMDBValue& info) const {
  const std::size_t offset = FindRecord(address);
  // 0 never names a real record, since data starts at least 16 bytes into the file, so it can mean
  // "not found".
  if (offset == 0) return false;
  info = FData.Decode(offset);
  return true;
}

bool TMMDBReader::Get(std::string_view address, TMMDBValue& info) const {
  std::array<std::uint8_t, 16> bytes{};
  if (address.find(':') != std::string_view::npos) {
    if (!ParseIPv6(address, bytes.data())) InvalidAddress();
    return Get(std::span<const std::uint8_t>(bytes.data(), 16), info);
  }
  if (address.find('.') != std::string_view::npos) {
    if (!ParseIPv4(address, bytes.data())) InvalidAddress();
    return Get(std::span<const std::uint8_t>(bytes.data(), 4), info);
  }
  InvalidAddress();
}

} // namespace Cross
