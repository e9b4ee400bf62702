#pragma once

// A tiny MaxMind DB writer for the reader's tests: builds databases of any record size and
// tree kind from networks and hand-encoded data, and knows what a lookup must find. It
// can also write what a real writer never would (broken versions, pointer cycles), to
// test the reader's checks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace MMDBTest {

// Encoders of single data fields; a map or array header is followed by its entries.
std::string Control(std::uint32_t type, std::size_t size);
std::string Str(std::string_view text);
std::string Bytes(std::string_view bytes);
std::string UInt(std::uint32_t type, std::uint64_t value, int byteCount = -1); // minimal width by default
std::string UInt128(std::uint64_t high, std::uint64_t low);
std::string Int32(std::int32_t value);
std::string Double(double value);
std::string Float(float value);
std::string Bool(bool value);
std::string MapHeader(std::size_t count);
std::string ArrayHeader(std::size_t count);
// A pointer of the given size (1 to 4 bytes after the control byte) to data-section offset value.
std::string Pointer(std::uint32_t value, int size);

// The metadata map a real writer produces, optionally with other version numbers.
std::string StandardMetadata(std::uint32_t nodeCount, int recordSize, int ipVersion, std::uint64_t major = 2,
                             std::uint64_t minor = 0);

class TMMDBTestWriter {
public:
  TMMDBTestWriter(int ipVersion, int recordSize);

  // Appends encoded bytes to the data section; returns their data-section offset.
  std::size_t AddData(std::string_view encoded);
  // The network's addresses (prefixLength leading bits of network, 4 or 16 bytes as the
  // tree kind demands) lead to the data at dataOffset; a later insert wins where
  // networks overlap.
  void Insert(std::span<const std::uint8_t> network, unsigned prefixLength, std::size_t dataOffset);
  void Insert(std::string_view networkText, unsigned prefixLength, std::size_t dataOffset);

  // What the tree holds for an address of the tree's width: the data offset, or nullopt.
  std::optional<std::size_t> Lookup(std::span<const std::uint8_t> address) const;

  std::uint32_t NodeCount() const { return static_cast<std::uint32_t>(FNodes.size()); }
  // The file offset of a data-section offset in the built file.
  std::size_t FileOffset(std::size_t dataOffset) const;

  // Replaces the metadata map (encoded) written by Build.
  void SetMetadata(std::string encoded) { FMetadata = std::move(encoded); }

  std::vector<std::uint8_t> Build() const;

private:
  enum TSlotKind : std::uint8_t { skEmpty, skNode, skData };
  struct TSlot {
    TSlotKind Kind = skEmpty;
    std::size_t Value = 0;
  };
  struct TNode {
    TSlot Child[2];
  };

  int FIPVersion;
  int FRecordSize;
  std::vector<TNode> FNodes;
  std::string FData;
  std::optional<std::string> FMetadata;
};

// The 4 or 16 bytes of an address text (inet_pton), for tests.
std::vector<std::uint8_t> AddressBytes(std::string_view text);

} // namespace MMDBTest
