#pragma once

// The packets of one netfilter queue that the kernel holds for us, by packet id. The
// kernel numbers a queue's packets one by one (wrapping at 2^32) and hands them over in
// that order, so the set is a window of states from the oldest id still held to the
// newest seen: O(1) to add, settle and test, and the window's start is the lowest id
// still held, which is what tells whether a batch verdict (all ids up to one) is safe.
//
// Not thread-safe: the owner's lock guards it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace Platform::Divert::Linux {

class THeldSet {
public:
  // Ids skipped between two messages longer than this are not reported as missing (the
  // queue was re-created, or the loss is beyond repair by single verdicts).
  static constexpr std::uint32_t MaxGap = 65536;
  // Packets held longer than this many later ids are let go (see Add).
  static constexpr std::size_t DefaultMaxWindow = std::size_t{1} << 24;

  explicit THeldSet(std::size_t maxWindow = DefaultMaxWindow) : FMaxWindow(maxWindow) {}

  // The message for id arrived; held says whether the kernel keeps the packet for us (or
  // it got its verdict at once). Ids between the previous message's and this one never
  // arrived (messages lost for want of socket room, or passed by the kernel's fail-open)
  // and are appended to missing: the kernel may still hold them. Held ids pushed out of
  // the window are settled and appended to expired: they need a verdict now.
  void Add(std::uint32_t id, bool held, std::vector<std::uint32_t>& missing, std::vector<std::uint32_t>& expired);
  // Settles id; true when it was held (the caller then gives its verdict), false when it
  // is unknown or settled already.
  bool Settle(std::uint32_t id);
  bool Held(std::uint32_t id) const;
  // Whether any message arrived yet, and the newest id.
  bool Started() const { return FStarted; }
  std::uint32_t Newest() const { return FNext - 1; }
  // Whether id comes before every id still held: a batch verdict up to id touches no held
  // packet. Ids are compared modulo 2^32, relative to the newest.
  bool BeforeAllHeld(std::uint32_t id) const;
  std::size_t Count() const { return FCount; }
  // Settles every held id and returns them.
  std::vector<std::uint32_t> SettleAll();

private:
  void Trim();

  const std::size_t FMaxWindow;
  bool FStarted = false;
  std::uint32_t FBase = 0; // id of FState[0]
  std::uint32_t FNext = 0; // id after the newest seen
  std::deque<std::uint8_t> FState; // 1: held
  std::size_t FCount = 0;
};

} // namespace Platform::Divert::Linux
