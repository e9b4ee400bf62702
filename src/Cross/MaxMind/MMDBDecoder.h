#pragma once

// Decodes data values of a MaxMind DB file (format version 2) into TMMDBValue trees.
//
// The bytes come from an untrusted file: every read is checked against the section the
// decoder was made for, pointers must land inside that section, and one Decode call
// follows at most MaxDepth nested containers and pointers and builds at most MaxValues
// values, so a pointer cycle or a pointer fan-out ends in EMMDBError instead of running
// forever. Stateless between calls; safe to use from several threads at once.

#include "Cross/MaxMind/MMDBValue.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Cross {

// The type numbers of the format; 0 in the control byte announces an extended type.
enum TMMDBDataType : std::uint32_t {
  dtExtended = 0,
  dtPointer = 1,
  dtString = 2,
  dtDouble = 3,
  dtBytes = 4,
  dtUInt16 = 5,
  dtUInt32 = 6,
  dtMap = 7,
  dtInt32 = 8,
  dtUInt64 = 9,
  dtUInt128 = 10,
  dtArray = 11,
  dtContainer = 12, // the writer's data cache; never a value of its own
  dtEndMarker = 13, // marks the end of the data section; never a value of its own
  dtBoolean = 14,
  dtFloat = 15,
};

class TMMDBDecoder {
public:
  static constexpr unsigned MaxDepth = 512;
  static constexpr std::size_t MaxValues = std::size_t{1} << 16;

  // file: the whole database (not owned; must outlive the decoder). Values may lie in
  // [pointerBase, sectionEnd); a pointer p refers to file offset pointerBase + p.
  TMMDBDecoder(std::span<const std::uint8_t> file, std::size_t pointerBase, std::size_t sectionEnd);

  // Decodes the value at file offset `offset`.
  TMMDBValue Decode(std::size_t offset) const;

private:
  struct TCursor;

  TMMDBValue DecodeAt(TCursor& cursor, std::size_t& offset, unsigned depth) const;
  std::uint8_t ReadByte(std::size_t& offset) const;
  std::uint64_t ReadUnsigned(std::size_t& offset, std::size_t count) const;
  void CheckRange(std::size_t offset, std::size_t count) const;

  std::span<const std::uint8_t> FFile;
  std::size_t FPointerBase;
  std::size_t FSectionEnd;
};

} // namespace Cross
