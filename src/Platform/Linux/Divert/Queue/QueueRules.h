#pragma once

// The iptables rules that send this machine's TCP and UDP packets to our netfilter queues,
// or a copy of them to our log group. They live in the mangle table (so the filter table's
// own rules still apply after our verdict), in chains of ours that INPUT and OUTPUT jump
// to, for IPv4 and IPv6 (iptables-legacy and ip6tables-legacy, run as child processes):
//
//   mangle INPUT  ! -i lo -j QUILLON-IN
//   mangle OUTPUT ! -o lo -j QUILLON-OUT
//   QUILLON-IN :  [-m iprange --src-range lo-hi -j RETURN]   one per LAN range
//                 -g QUILLON-HOLD-IN | -g QUILLON-PICK-IN     the mode rule (SetHoldAll)
//   QUILLON-OUT:  -m mark --mark <ours> -j RETURN             our own re-sends
//                 [-m iprange --dst-range lo-hi -j RETURN]
//                 -g QUILLON-HOLD-OUT | -g QUILLON-PICK-OUT
//   QUILLON-HOLD-IN :  -p tcp|udp -j NFQUEUE --queue-num <held> --queue-bypass
//   QUILLON-HOLD-OUT:  -p tcp -j NFQUEUE --queue-num <taken> --queue-bypass
//                      -p udp -j NFQUEUE --queue-num <held> --queue-bypass
//   QUILLON-PICK-OUT:  -m mark --mark <hold out>/<hold out> -g QUILLON-HOLD-OUT
//                      -g QUILLON-LOG-OUT
//   QUILLON-PICK-IN :  -m mark ! --mark 0 -g QUILLON-LOG-IN      marked by others: not ours
//                      -m socket --nowildcard --restore-skmark -g QUILLON-FOUND-IN
//                      -g QUILLON-LOG-IN
//   QUILLON-FOUND-IN:  -m mark --mark <hold in>/<hold in> -g QUILLON-HOLD0-IN
//                      -j MARK --set-mark 0                  the mark was 0 before the restore
//                      -g QUILLON-LOG-IN
//   QUILLON-HOLD0-IN:  -j MARK --set-mark 0, -g QUILLON-HOLD-IN
//   QUILLON-LOG-IN  :  -p tcp|udp -j NFLOG --nflog-group <log> --nflog-size <headers>
//   QUILLON-LOG-OUT :  -p tcp --dports 80,443 -j NFLOG ... --nflog-size <headers + 2048>
//                      -p tcp --dports 80,443 -j RETURN
//                      -p tcp|udp -j NFLOG ... --nflog-size <headers>
//
// Holding everything (the default) is the queue as it always was. Holding by choice
// (HoldChoice.h) queues the packets whose socket carries the hold mark of their direction
// (one bit each way): outbound packets carry their socket's mark; an inbound one gets the
// mark of the socket it is for (looked up, or found by the stack's early demultiplexing)
// and loses it again at once. Every
// packet passes these chains once, so it is queued or logged, never both: the mode rule
// and the marks may change at any moment without losing or doubling a packet.
//
// --queue-bypass lets packets pass while no program is bound to a queue. Removal is one
// flush of each chain after the jumps, then one delete each; leftovers of a run that died
// are found by the chain names and removed before new rules go in.
//
// The rules belong to the network namespace of the thread that created the object; every
// command runs there, whichever thread asks.

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Divert::Linux {

// An address range the filter excludes, in its text form; both ends of one family.
struct TAddrRange {
  bool IPv6 = false;
  std::string Lo;
  std::string Hi;
  friend bool operator==(const TAddrRange&, const TAddrRange&) = default;
};

// The LAN ranges of an engine filter text: every top-level conjunct of the form
// "(remoteAddr < lo || remoteAddr > hi)" with both ends of one family. The filter rejects
// every packet whose remote address lies in such a range, so those packets may skip the
// queue altogether. Nothing when the text's top level is not a conjunction.
std::vector<TAddrRange> LanRangesOf(const std::string& filterText);

class TQueueRules {
public:
  static constexpr const char* InChain = "QUILLON-IN";
  static constexpr const char* OutChain = "QUILLON-OUT";
  // Bytes a log copy keeps: the largest IPv4 and TCP headers; IPv6 with extension headers
  // in front; for outbound TCP to ports 80 and 443 also the first 2,048 payload bytes the
  // host-name sniffers read.
  static constexpr std::uint32_t LogHeadersV4 = 128;
  static constexpr std::uint32_t LogHeadersV6 = 256;
  static constexpr std::uint32_t LogHostName = 256 + 2048;

  // Remembers the calling thread's network namespace. Throws Common::EOSError if it
  // cannot be opened.
  TQueueRules(std::uint16_t heldQueue, std::uint16_t takenQueue, std::uint32_t mark, std::uint32_t holdInMark,
              std::uint32_t holdOutMark, std::uint16_t logGroup);
  ~TQueueRules(); // removes the rules if installed
  TQueueRules(const TQueueRules&) = delete;
  TQueueRules& operator=(const TQueueRules&) = delete;

  // The missing tool's name ("iptables-legacy") or empty when both are there.
  static std::string MissingTool();

  // Removes leftovers, then creates the chains and jumps. On failure removes what it made
  // and returns the tool's complaint; empty on success.
  std::string Install(const std::vector<TAddrRange>& lanRanges);
  // Removes our jumps and chains (also those of an earlier run). Never fails. Removing the
  // socket match unregisters the kernel's defragmentation hooks it needed, and the kernel
  // then drops every packet still queued in the namespace: Detach first, settle what is
  // queued, then Remove.
  void Remove();
  // Removes only the jumps from INPUT and OUTPUT: no packet enters our chains any more.
  void Detach();
  bool Installed() const { return FInstalled; }
  // Replaces the mode rules: every packet held, or those chosen by mark. Empty on success.
  std::string SetHoldAll(bool all);
  bool HoldsAll() const { return FHoldAll; }

private:
  const std::uint16_t FHeldQueue;
  const std::uint16_t FTakenQueue;
  const std::uint32_t FMark;
  const std::uint32_t FHoldInMark;
  const std::uint32_t FHoldOutMark;
  const std::uint16_t FLogGroup;
  bool FHoldAll = true;
  // The mode rules' positions in the IN and OUT chains, per tool (IPv4, IPv6).
  int FModeRuleIn[2] = {0, 0};
  int FModeRuleOut[2] = {0, 0};
  int FNetNs = -1; // the namespace's file; owned
  bool FInstalled = false;
};

} // namespace Platform::Divert::Linux
