#include "Platform/Linux/Divert/Sniff/SniffedPacket.h"

#include <algorithm>
#include <cstring>

namespace Platform::Divert::Linux {

namespace {

constexpr UINT kIPv4HeaderMin = 20;
constexpr UINT kIPv6Header = 40;
constexpr UINT kMaxIPLength = 0xFFFF;
// Headers the filter needs lie in the first bytes: the snap lengths keep at most this many
// before the payload (see SniffProgram.h).
constexpr UINT kFieldScratch = 256;

UINT ReadSniffedBE16(const UINT8* p) { return static_cast<UINT>((p[0] << 8) | p[1]); }

void WriteBE16(UINT8* p, UINT value) {
  p[0] = static_cast<UINT8>(value >> 8);
  p[1] = static_cast<UINT8>(value);
}

// Sets the IP length field of the header at p for a packet of length bytes.
void SetIPLength(UINT8* p, UINT length) {
  if ((p[0] >> 4) == 4)
    WriteBE16(p + 2, length);
  else
    WriteBE16(p + 4, length - kIPv6Header);
}

} // namespace

UINT SniffedLength(const TCapturedPacket& packet) {
  const UINT8* p = packet.Data;
  if (p == nullptr || packet.CapturedLen == 0 || packet.CapturedLen > packet.WireLen) return 0;
  const UINT wireLen = std::min(packet.WireLen, kMaxIPLength);
  switch (p[0] >> 4) {
    case 4: {
      if (packet.CapturedLen < kIPv4HeaderMin) return 0;
      const UINT headerLen = static_cast<UINT>(p[0] & 0x0F) * 4;
      if (headerLen < kIPv4HeaderMin || headerLen > packet.CapturedLen) return 0;
      const UINT totalLen = ReadSniffedBE16(p + 2);
      if (totalLen >= headerLen && totalLen <= packet.WireLen) return totalLen;
      return wireLen >= headerLen ? wireLen : 0;
    }
    case 6: {
      if (packet.CapturedLen < kIPv6Header) return 0;
      const UINT payloadLen = ReadSniffedBE16(p + 4);
      if (payloadLen != 0 && kIPv6Header + payloadLen <= packet.WireLen) return kIPv6Header + payloadLen;
      return wireLen;
    }
    default:
      return 0;
  }
}

bool SniffedFields(const TCapturedPacket& packet, UINT length, const WINDIVERT_ADDRESS& addr, TFilterFields& fields) {
  // The parser wants a whole packet, so it reads a short copy of the headers whose length
  // field says exactly what the copy holds.
  UINT8 scratch[kFieldScratch];
  const UINT size = std::min({packet.CapturedLen, length, kFieldScratch});
  std::memcpy(scratch, packet.Data, size);
  SetIPLength(scratch, size);
  return TFilterFields::FromPacket(scratch, size, addr, fields);
}

void WriteSniffedCopy(const TCapturedPacket& packet, UINT length, UINT8* out, UINT outLen) {
  const UINT total = std::min(length, outLen);
  const UINT copied = std::min(packet.CapturedLen, total);
  std::memcpy(out, packet.Data, copied);
  if (total > copied) std::memset(out + copied, 0, total - copied);
  // The length field lies within the first 6 bytes; a buffer that short gets no fix-up.
  if (total >= 6) {
    const UINT field = (out[0] >> 4) == 4 ? ReadSniffedBE16(out + 2) : kIPv6Header + ReadSniffedBE16(out + 4);
    if (field != length) SetIPLength(out, length);
  }
}

UINT ShortCopyLength(const TCapturedPacket& packet, UINT length) { return std::min(packet.CapturedLen, length); }

UINT32 WriteShortCopy(const TCapturedPacket& packet, UINT length, UINT8* out) {
  const UINT size = ShortCopyLength(packet, length);
  std::memcpy(out, packet.Data, size);
  if (size == length) return 0;
  SetIPLength(out, size);
  return length;
}

} // namespace Platform::Divert::Linux
