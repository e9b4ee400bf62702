#pragma once

// The iptables rules that send this machine's TCP and UDP packets to our netfilter queues.
// They live in the mangle table (so the filter table's own rules still apply after our
// verdict), in two chains of ours that INPUT and OUTPUT jump to, for IPv4 and IPv6
// (iptables-legacy and ip6tables-legacy, run as child processes):
//
//   mangle INPUT  ! -i lo -j QUILLON-IN
//   mangle OUTPUT ! -o lo -j QUILLON-OUT
//   QUILLON-IN :  [-m iprange --src-range lo-hi -j RETURN]   one per LAN range
//                 -p tcp|udp -j NFQUEUE --queue-num <held> --queue-bypass
//   QUILLON-OUT:  -m mark --mark <ours> -j RETURN             our own re-sends
//                 [-m iprange --dst-range lo-hi -j RETURN]
//                 -p tcp -j NFQUEUE --queue-num <taken> --queue-bypass
//                 -p udp -j NFQUEUE --queue-num <held> --queue-bypass
//
// --queue-bypass lets packets pass while no program is bound to a queue. Removal is one
// flush and delete per chain after the jumps; leftovers of a run that died are found by
// the chain names and removed before new rules go in.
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

  // Remembers the calling thread's network namespace. Throws Common::EOSError if it
  // cannot be opened.
  TQueueRules(std::uint16_t heldQueue, std::uint16_t takenQueue, std::uint32_t mark);
  ~TQueueRules(); // removes the rules if installed
  TQueueRules(const TQueueRules&) = delete;
  TQueueRules& operator=(const TQueueRules&) = delete;

  // The missing tool's name ("iptables-legacy") or empty when both are there.
  static std::string MissingTool();

  // Removes leftovers, then creates the chains and jumps. On failure removes what it made
  // and returns the tool's complaint; empty on success.
  std::string Install(const std::vector<TAddrRange>& lanRanges);
  // Removes our jumps and chains (also those of an earlier run). Never fails.
  void Remove();
  bool Installed() const { return FInstalled; }

private:
  const std::uint16_t FHeldQueue;
  const std::uint16_t FTakenQueue;
  const std::uint32_t FMark;
  int FNetNs = -1; // the namespace's file; owned
  bool FInstalled = false;
};

} // namespace Platform::Divert::Linux
