#pragma once

// An AF_PACKET capture socket with a TPACKET_V3 receive ring shared with the kernel.
//
// The kernel fills fixed-size blocks with variable-size frames and hands a block to user
// space when it is full or when its retire timer runs out (kRetireMs after the first
// frame); user space reads the block's frames and gives the block back. A block never
// retires while empty, so an idle ring costs no wake-ups.
//
// Type SOCK_DGRAM: the kernel strips the link-layer header, so every frame (and the BPF
// program) starts at the IP header, whatever the device's link type (Ethernet, tun,
// Wi-Fi, PPP). Bound to protocol ETH_P_ALL and interface 0: every interface of the
// network namespace of the thread that opens the ring, in both directions.
//
// SO_RCVBUF plays no part: with a ring the kernel writes into the mapped blocks, and
// the socket's receive buffer is only used for frames that do not fit a block, which
// our snap lengths rule out.
//
// Threads: one reader (Current/Advance/Wait); Detach and the destructor's teardown come
// from the owner (see TSniffHandle).

#include "Platform/Divert/Divert.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <linux/filter.h>
#include <linux/if_packet.h>

namespace Platform::Divert::Linux {

class TPacketRing {
public:
  // Block geometry: 16 blocks of 256 KiB (4 MiB of locked kernel memory). A frame of
  // 128 captured bytes takes ~200 bytes with its headers, so the ring holds ~20,000
  // packets: at 1 million packets per second, 20 ms for the reader to come back.
  static constexpr std::uint32_t kBlockSize = 256 * 1024;
  static constexpr std::uint32_t kBlockCount = 16;
  static constexpr std::uint32_t kRetireMs = 8;

  // Opens the socket with program attached before it sees a packet. Returns null after
  // SetLastError (with a text naming what is missing) on failure.
  static std::unique_ptr<TPacketRing> Open(const std::vector<sock_filter>& program);
  ~TPacketRing();
  TPacketRing(const TPacketRing&) = delete;
  TPacketRing& operator=(const TPacketRing&) = delete;

  // The frame at the read position, or null when the kernel has not handed over the
  // next block yet.
  const tpacket3_hdr* Current();
  // Moves past the current frame; a block whose frames are all read goes back to the
  // kernel.
  void Advance();
  // Whether the block the kernel is filling (the next one to read) already holds frames
  // that will be handed over when its retire timer runs out.
  bool PendingInOpenBlock() const;
  // Waits until a block is handed over, wakeFd becomes readable or timeoutMs passes
  // (-1: no limit). Returns false when poll itself fails.
  bool Wait(int wakeFd, int timeoutMs) const;
  // Replaces the socket's program (from any thread): used to stop the capture.
  bool Attach(const std::vector<sock_filter>& program) const;

  // Frames the kernel could not store because the ring was full, since the last call.
  std::uint64_t TakeDrops() const;

  // The link-level address the kernel stores behind each frame's header.
  static const sockaddr_ll* LinkAddress(const tpacket3_hdr* frame);
  static const UINT8* FrameData(const tpacket3_hdr* frame);

private:
  TPacketRing() = default;
  tpacket_block_desc* Block(std::uint32_t index) const;

  int FSocket = -1;
  UINT8* FMap = nullptr;
  std::size_t FMapSize = 0;
  // Read position; used by the reader thread only.
  std::uint32_t FBlock = 0;            // block being read (or waited for)
  tpacket3_hdr* FFrame = nullptr;      // current frame in FBlock; null until the block is handed over
  std::uint32_t FFramesLeft = 0;       // frames of FBlock not yet read, FFrame included
};

} // namespace Platform::Divert::Linux
