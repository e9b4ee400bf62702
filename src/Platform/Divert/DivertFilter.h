#pragma once

// The filter language of diversion handles: the subset of WinDivert's language the engine
// builds, parsed once at open and evaluated per packet or flow event by the backend.
//
//   filter  := or
//   or      := and { ("||" | "or") and }
//   and     := unary { ("&&" | "and") unary }
//   unary   := ("!" | "not") unary | "(" or ")" | term
//   term    := "true" | "false" | flag | addrField op address | portField op number
//   flag    := "tcp" | "udp" | "ip" | "ipv6" | "inbound" | "outbound" | "loopback" | "impostor"
//   addrField := "remoteAddr" | "localAddr"       portField := "remotePort" | "localPort"
//   op      := "==" | "=" | "!=" | "<" | "<=" | ">" | ">="
//
// Names are case-insensitive; addresses are dotted IPv4 or IPv6 text; numbers decimal or
// 0x hexadecimal. "impostor" belongs to the network layers only.
//
// Addresses compare as 128-bit numbers with an IPv4 address taken as its IPv4-mapped IPv6
// form (::ffff:a.b.c.d), as WinDivert does. So an IPv4 packet is never inside a range
// written with IPv6 ends and the reverse, and "remoteAddr < lo || remoteAddr > hi"
// removes exactly the addresses of that range, whatever the packet's family.
//
// Immutable after parsing; Match may be called from any number of threads at once.

#include "Common/IPUtil.h"
#include "Platform/Divert/Divert.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Divert {

// An address as the filter compares it: a 128-bit number (IPv4 as ::ffff:a.b.c.d) in two
// host-order halves, so that a comparison is two integer compares.
struct TFilterAddr {
  std::uint64_t Hi = 0; // bytes 0-7 of the network-order address
  std::uint64_t Lo = 0; // bytes 8-15

  friend auto operator<=>(const TFilterAddr&, const TFilterAddr&) = default;
  bool IsLoopback() const; // 127/8 or ::1

  static TFilterAddr FromIPAddr(const Common::TIPAddr& addr);
  // 4 bytes (network order) for IPv4, 16 for IPv6.
  static TFilterAddr FromIPv4(std::uint32_t networkOrder);
  static TFilterAddr FromIPv6(const std::uint8_t bytes[16]);
  // The host-order words of a flow record (WINDIVERT_DATA_TUPLE).
  static TFilterAddr FromFlowWords(const UINT32 words[4], bool ipv6);
};

// What a filter looks at, taken from a parsed packet or a flow record.
struct TFilterFields {
  bool Outbound = false;
  bool Loopback = false;
  bool Impostor = false;
  bool IPv6 = false;
  bool IsIP = false;          // has an IPv4 or IPv6 header (always, for flow records)
  std::uint8_t Protocol = 0;  // IP protocol / final IPv6 next header
  bool HasPorts = false;      // a TCP or UDP header (or a flow record of either)
  std::uint16_t LocalPort = 0; // host order
  std::uint16_t RemotePort = 0;
  TFilterAddr LocalAddr;
  TFilterAddr RemoteAddr;

  // A network-layer packet: local is the source when outbound, the destination otherwise.
  // False when WinDivertHelperParsePacket rejects the bytes.
  static bool FromPacket(const void* packet, UINT packetLen, const WINDIVERT_ADDRESS& addr, TFilterFields& fields);
  // A FLOW or SOCKET layer record.
  static TFilterFields FromFlow(const WINDIVERT_ADDRESS& addr);
};

struct TFilterError {
  std::string Message;   // "expected ')'"
  std::size_t Position = 0; // 1-based character position in the text
  // "Filter error at position 12: expected ')'"
  std::string ToString() const;
};

class TDivertFilter;
using TDivertFilterPtr = std::shared_ptr<const TDivertFilter>;

class TDivertFilter {
public:
  // Parses text for the given layer. Returns null and fills error (when given) if the
  // text is not a valid filter for that layer.
  static TDivertFilterPtr Parse(std::string_view text, WINDIVERT_LAYER layer, TFilterError* error = nullptr);

  bool Match(const TFilterFields& fields) const;

  const std::string& Text() const { return FText; }
  WINDIVERT_LAYER Layer() const { return FLayer; }

  enum class TNodeKind : std::uint8_t { Const, Flag, AddrCompare, PortCompare, Not, And, Or };
  enum class TFlag : std::uint8_t { Tcp, Udp, Ip, IPv6, Inbound, Outbound, Loopback, Impostor };
  enum class TCompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
  enum class TSide : std::uint8_t { Local, Remote };

  // One node of the parsed expression. And/Or are n-ary (a chain of "&&" is one node), so
  // evaluation nests only as deep as the text's parentheses and negations.
  struct TNode {
    TNodeKind Kind = TNodeKind::Const;
    bool Value = false;          // Const
    TFlag Flag = TFlag::Tcp;     // Flag
    TCompareOp Op = TCompareOp::Eq;
    TSide Side = TSide::Remote;  // AddrCompare, PortCompare
    TFilterAddr Addr;            // AddrCompare
    std::uint32_t Number = 0;    // PortCompare
    std::int32_t Operand = -1;   // Not: index into FNodes
    std::uint32_t First = 0;     // And, Or: operands are FOperands[First, First + Count)
    std::uint32_t Count = 0;
  };

private:
  TDivertFilter() = default;
  bool Eval(std::int32_t node, const TFilterFields& fields) const;

  friend class TFilterParser;
  std::string FText;
  WINDIVERT_LAYER FLayer = WINDIVERT_LAYER_NETWORK;
  std::vector<TNode> FNodes;
  std::vector<std::int32_t> FOperands; // node indexes of And/Or operands
  std::int32_t FRoot = -1;
};

} // namespace Platform::Divert
