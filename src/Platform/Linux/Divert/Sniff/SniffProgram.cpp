#include "Platform/Linux/Divert/Sniff/SniffProgram.h"

#include "Common/Exceptions.h"

#include <array>
#include <iterator>

#include <linux/if_arp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

namespace Platform::Divert::Linux {

namespace {

// Jump targets of the program, resolved to the 8-bit relative offsets of classic BPF when
// the program is built.
enum TLabel : int {
  lNext = -1, // the following instruction
  lV4 = 0,
  lV4Tcp,
  lV6,
  lV6Tcp,
  lKeepHeaders,
  lKeepExtHeaders,
  lKeepHostName,
  lDrop,
  lCount
};

struct TInsn {
  int Here; // label defined at this instruction, or lNext for none
  std::uint16_t Code;
  int True;
  int False;
  std::uint32_t K;
};

constexpr std::uint32_t kAncillary = static_cast<std::uint32_t>(SKF_AD_OFF);

} // namespace

std::vector<sock_filter> BuildSniffProgram() {
  constexpr std::uint16_t ldAbsW = BPF_LD | BPF_W | BPF_ABS;
  constexpr std::uint16_t ldAbsH = BPF_LD | BPF_H | BPF_ABS;
  constexpr std::uint16_t ldAbsB = BPF_LD | BPF_B | BPF_ABS;
  constexpr std::uint16_t ldIndH = BPF_LD | BPF_H | BPF_IND;
  constexpr std::uint16_t ldxMsh = BPF_LDX | BPF_B | BPF_MSH;
  constexpr std::uint16_t jeq = BPF_JMP | BPF_JEQ | BPF_K;
  constexpr std::uint16_t jset = BPF_JMP | BPF_JSET | BPF_K;
  constexpr std::uint16_t ret = BPF_RET | BPF_K;

  // Offsets are from the IP header. A load beyond the packet's end ends the program with
  // 0 (dropped), so a packet too short for its headers never reaches the ring.
  static const TInsn code[] = {
      {lNext, ldAbsW, lNext, lNext, kAncillary + SKF_AD_HATYPE},
      {lNext, jeq, lDrop, lNext, ARPHRD_LOOPBACK},
      {lNext, ldAbsW, lNext, lNext, kAncillary + SKF_AD_VLAN_TAG_PRESENT},
      {lNext, jeq, lNext, lDrop, 0},
      {lNext, ldAbsW, lNext, lNext, kAncillary + SKF_AD_PKTTYPE},
      {lNext, jeq, lDrop, lNext, PACKET_LOOPBACK},
      {lNext, ldAbsW, lNext, lNext, kAncillary + SKF_AD_PROTOCOL},
      {lNext, jeq, lV4, lNext, ETH_P_IP},
      {lNext, jeq, lV6, lDrop, ETH_P_IPV6},
      // IPv4: protocol at 9.
      {lV4, ldAbsB, lNext, lNext, 9},
      {lNext, jeq, lV4Tcp, lNext, IPPROTO_TCP},
      {lNext, jeq, lKeepHeaders, lDrop, IPPROTO_UDP},
      {lV4Tcp, ldAbsW, lNext, lNext, kAncillary + SKF_AD_PKTTYPE},
      {lNext, jeq, lNext, lKeepHeaders, PACKET_OUTGOING},
      // A later fragment has no TCP header to read a port from.
      {lNext, ldAbsH, lNext, lNext, 6},
      {lNext, jset, lKeepHeaders, lNext, 0x1FFF},
      {lNext, ldxMsh, lNext, lNext, 0}, // X = IPv4 header length
      {lNext, ldIndH, lNext, lNext, 2}, // TCP destination port
      {lNext, jeq, lKeepHostName, lNext, 443},
      {lNext, jeq, lKeepHostName, lKeepHeaders, 80},
      // IPv6: next header at 6; TCP or UDP right behind the fixed header, or an
      // extension header chain for user space to walk.
      {lV6, ldAbsB, lNext, lNext, 6},
      {lNext, jeq, lV6Tcp, lNext, IPPROTO_TCP},
      {lNext, jeq, lKeepHeaders, lNext, IPPROTO_UDP},
      {lNext, jeq, lKeepExtHeaders, lNext, IPPROTO_HOPOPTS},
      {lNext, jeq, lKeepExtHeaders, lNext, IPPROTO_ROUTING},
      {lNext, jeq, lKeepExtHeaders, lNext, IPPROTO_FRAGMENT},
      {lNext, jeq, lKeepExtHeaders, lNext, IPPROTO_DSTOPTS},
      {lNext, jeq, lKeepExtHeaders, lDrop, IPPROTO_AH},
      {lV6Tcp, ldAbsW, lNext, lNext, kAncillary + SKF_AD_PKTTYPE},
      {lNext, jeq, lNext, lKeepHeaders, PACKET_OUTGOING},
      {lNext, ldAbsH, lNext, lNext, 40 + 2},
      {lNext, jeq, lKeepHostName, lNext, 443},
      {lNext, jeq, lKeepHostName, lKeepHeaders, 80},
      {lKeepHeaders, ret, lNext, lNext, kSnapHeaders},
      {lKeepExtHeaders, ret, lNext, lNext, kSnapExtHeaders},
      {lKeepHostName, ret, lNext, lNext, kSnapHostName},
      {lDrop, ret, lNext, lNext, 0},
  };

  std::array<int, lCount> at{};
  at.fill(-1);
  for (std::size_t i = 0; i < std::size(code); ++i)
    if (code[i].Here != lNext) at[static_cast<std::size_t>(code[i].Here)] = static_cast<int>(i);

  std::vector<sock_filter> program;
  program.reserve(std::size(code));
  for (std::size_t i = 0; i < std::size(code); ++i) {
    const TInsn& insn = code[i];
    auto offset = [&](int label) -> std::uint8_t {
      if (label == lNext) return 0;
      const int target = at[static_cast<std::size_t>(label)];
      QL_ASSERT("Platform.Divert.Linux.SniffProgram", target > static_cast<int>(i) && target - static_cast<int>(i) - 1 < 256);
      return static_cast<std::uint8_t>(target - static_cast<int>(i) - 1);
    };
    const bool jump = BPF_CLASS(insn.Code) == BPF_JMP;
    program.push_back(sock_filter{insn.Code, jump ? offset(insn.True) : std::uint8_t{0},
                                  jump ? offset(insn.False) : std::uint8_t{0}, insn.K});
  }
  return program;
}

std::vector<sock_filter> BuildDropAllProgram() { return {sock_filter{BPF_RET | BPF_K, 0, 0, 0}}; }

} // namespace Platform::Divert::Linux
