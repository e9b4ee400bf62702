#pragma once

// How a packet captured with a short snap length is handed to the engine.
//
// The engine counts each packet by the extent WinDivertHelperParsePacket gives it (the IP
// length fields) and walks a batch from one packet to the next by that extent. So a copy
// whose IP length fields say the original length, and that occupies that many bytes in
// the caller's buffer, is counted right by the engine and the shared parser as they are:
// the captured bytes (headers, and for outbound TCP to ports 80/443 the first payload
// bytes) are copied, and the bytes the capture left out are zeros. Zero-filling costs a
// memset of each packet's tail in the caller's buffer, far less than copying whole
// packets through the ring, and it needs no change to the parser or the engine.
//
// The original length is the IP header's length field when that is consistent with the
// length the kernel saw (tp_len). tp_len is larger when a driver padded a short frame:
// the padding is not part of the IP packet. When the field cannot hold the length (a
// segmentation-offload packet of more than 64 KiB ("BIG TCP") carries 0) or exceeds
// tp_len, the copy's field is rewritten to tp_len, capped at 65,535, the largest length
// an IP header can express.

#include "Platform/Divert/Divert.h"
#include "Platform/Divert/DivertFilter.h"

namespace Platform::Divert::Linux {

// One packet as the ring holds it.
struct TCapturedPacket {
  const UINT8* Data = nullptr; // starts at the IP header
  UINT CapturedLen = 0;        // bytes present (at most the snap length)
  UINT WireLen = 0;            // the packet's length as the kernel saw it (tp_len)
};

// The length the copy occupies and the engine counts; 0 when the capture is not an IPv4
// or IPv6 packet with its IP header complete.
UINT SniffedLength(const TCapturedPacket& packet);

// The filter's view of the packet, read from the captured headers only. False when the
// capture does not hold the headers the parser needs (then the copy would not parse
// either, and the packet is skipped).
bool SniffedFields(const TCapturedPacket& packet, UINT length, const WINDIVERT_ADDRESS& addr, TFilterFields& fields);

// Writes the first outLen bytes (at most length) of the copy to out: the captured bytes,
// zeros for the rest, the IP length field set to length where it differs.
void WriteSniffedCopy(const TCapturedPacket& packet, UINT length, UINT8* out, UINT outLen);

// WINDIVERT_FLAG_HEADERS: the size of the short copy of a packet of length bytes (its
// captured bytes, at most length).
UINT ShortCopyLength(const TCapturedPacket& packet, UINT length);
// Writes that copy to out (ShortCopyLength bytes) with its IP length field saying so, and
// returns what the record's Reserved2 carries: length, or 0 when the copy is whole.
UINT32 WriteShortCopy(const TCapturedPacket& packet, UINT length, UINT8* out);

} // namespace Platform::Divert::Linux
