#pragma once

// Reader of MaxMind DB files (format version 2), the country database of the service
// (unit General.MaxMind). Opening finds and checks the metadata; Get walks the binary
// search tree for an address and decodes the data record it leads to.
//
// The file is untrusted: every read stays inside the file, damaged trees, records and
// data raise EMMDBError (texts in MMDBError.h), and no input makes the reader loop
// forever. The reader never changes after construction, so Get may run on several
// threads at once.

#include "Cross/MaxMind/MMDBDecoder.h"
#include "Cross/MaxMind/MMDBError.h"
#include "Cross/MaxMind/MMDBValue.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Cross {

class TMMDBReader {
public:
  // The metadata lies in the last MetaSearchSize bytes of the file, after this marker.
  static constexpr std::size_t MetaSearchSize = 128 * 1024;
  static constexpr std::string_view MetaMarker{"\xAB\xCD\xEF" "MaxMind.com", 14};

  // data: the whole file (not owned; must stay mapped while the reader lives). Raises
  // EMMDBError "Cannot find metadata", "Unknown database version" or
  // "Corrupt database: ..." when the file cannot be used.
  explicit TMMDBReader(std::span<const std::uint8_t> data);

  // address: dotted IPv4 text or IPv6 text (groups, "::"). True with the decoded data
  // record in info when the address is in the database, false when it is not (info is
  // then left alone). Raises EMMDBError "Invalid address format" for other text,
  // "Cannot lookup IPv6 in IPv4 database", or the decoding errors of a damaged record.
  bool Get(std::string_view address, TMMDBValue& info) const;
  // The same for an address given as 4 or 16 bytes in network order.
  bool Get(std::span<const std::uint8_t> address, TMMDBValue& info) const;

  // The file offset of the address's data record, 0 when the address is not in the
  // database; Get without the decoding. Same errors as Get for damaged trees.
  std::size_t FindRecord(std::span<const std::uint8_t> address) const;

  const TMMDBValue& MetaData() const { return FMetaData; }
  std::uint32_t NodeCount() const { return FNodeCount; }
  std::int32_t RecordSize() const { return FRecordSize; }
  std::int16_t ProtoVersion() const { return FProtoVersion; }

private:
  std::uint32_t ReadRecord(std::uint32_t node, unsigned bit) const;

  std::span<const std::uint8_t> FStream;
  std::size_t FMetaOffset = 0; // first byte after the metadata marker
  TMMDBValue FMetaData;
  std::uint32_t FNodeCount = 0;
  std::uint32_t FNodeSize = 0;   // bytes per tree node: 6, 7 or 8
  std::uint64_t FTreeSize = 0;   // FNodeSize * FNodeCount
  std::int32_t FRecordSize = 0;  // bits per record: 24, 28 or 32
  std::int16_t FProtoVersion = 0; // 4 or 6
  std::uint32_t FIPv4Start = 0;  // where IPv4 lookups start: after 96 zero bits in an IPv6 tree
  TMMDBDecoder FData{{}, 0, 0};  // the data section
};

} // namespace Cross
