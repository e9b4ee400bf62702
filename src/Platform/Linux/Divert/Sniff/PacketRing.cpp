/*
 * Opens a packet capture socket and reads its TPACKET_V3 ring in place. Open sets things up in a
 * fixed order: socket, filter program, ring version, ring request, mapping, and finally the bind
 * that starts delivery. Each failure step returns null after SetLastError, and the half-built
 * ring's destructor releases whatever was already made. On the read side, Current finds the frame
 * at the read position and Advance moves past it. The block status word is how the reader and the
 * kernel pass each block back and forth, and the ring itself is filled and read in block order.
 */
#include "Platform/Linux/Divert/Sniff/PacketRing.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

// The block status word is shared with the kernel: read with acquire (the frames behind
// it were written first), written back with release (we are done with them).
std::uint32_t LoadStatus(const tpacket_block_desc* block) {
  return __atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE);
}

// Always returns false and appends strerror's text for the saved errno; callers ignore the result
// and return null themselves.
bool FailRing(UINT32 error, const std::string& text, int errnoValue) {
  SetLastError(error, text + ": " + std::strerror(errnoValue));
  return false;
}

} // namespace

std::unique_ptr<TPacketRing> TPacketRing::Open(const std::vector<sock_filter>& program) {
  std::unique_ptr<TPacketRing> ring(new TPacketRing());
  // Protocol 0 receives nothing until bind: the program and the ring are in place before
  // the first packet arrives.
  ring->FSocket = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (ring->FSocket < 0) {
    // errno is copied first because FailRing's string building may change it; permission errors
    // map to access denied, everything else to not found.
    const int error = errno;
    if (error == EPERM || error == EACCES)
      FailRing(ERROR_ACCESS_DENIED, "Packet capture not permitted: run as root or grant CAP_NET_RAW", error);
    else
      FailRing(ERROR_FILE_NOT_FOUND, "AF_PACKET sockets not available", error);
    return nullptr;
  }

  // On failure the unique_ptr's destructor closes the socket, as it does for every later return.
  if (!ring->Attach(program)) {
    FailRing(ERROR_NOT_SUPPORTED, "Packet socket filter (classic BPF) not accepted", errno);
    return nullptr;
  }
  int version = TPACKET_V3;
  // The version has to be set before PACKET_RX_RING, since the kernel refuses a version change
  // once a ring exists.
  if (::setsockopt(ring->FSocket, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
    FailRing(ERROR_NOT_SUPPORTED, "TPACKET_V3 packet rings not available", errno);
    return nullptr;
  }
  tpacket_req3 request{};
  request.tp_block_size = kBlockSize;
  request.tp_block_nr = kBlockCount;
  // For V3 the frame size only has to divide the blocks; frames are packed by size.
  request.tp_frame_size = 4096;
  // 262144 / 4096 = 64 frames per block, times 16 blocks = 1024.
  request.tp_frame_nr = kBlockSize / request.tp_frame_size * kBlockCount;
  request.tp_retire_blk_tov = kRetireMs;
  if (::setsockopt(ring->FSocket, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) {
    // 262144 / 1024 * 16 = 4096, so the text reads "4096 KiB".
    FailRing(ERROR_NOT_ENOUGH_MEMORY, "Packet ring of " + std::to_string(kBlockSize / 1024 * kBlockCount) +
                                      " KiB not allocated",
         errno);
    return nullptr;
  }
  // All blocks are mapped as one contiguous area, which is why Block(i) is simply FMap + i *
  // kBlockSize.
  ring->FMapSize = static_cast<std::size_t>(kBlockSize) * kBlockCount;
  void* map = ::mmap(nullptr, ring->FMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, ring->FSocket, 0);
  if (map == MAP_FAILED) {
    FailRing(ERROR_NOT_ENOUGH_MEMORY, "Packet ring not mapped", errno);
    return nullptr;
  }
  ring->FMap = static_cast<UINT8*>(map);

  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = 0; // every interface
  if (::bind(ring->FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    FailRing(ERROR_FILE_NOT_FOUND, "Packet socket not bound to the interfaces", errno);
    return nullptr;
  }
  return ring;
}

TPacketRing::~TPacketRing() {
  // Either member may still be unset when Open failed early; the ring is unmapped before the
  // socket closes.
  if (FMap != nullptr) ::munmap(FMap, FMapSize);
  if (FSocket >= 0) ::close(FSocket);
}

tpacket_block_desc* TPacketRing::Block(std::uint32_t index) const {
  return reinterpret_cast<tpacket_block_desc*>(FMap + static_cast<std::size_t>(index) * kBlockSize);
}

const tpacket3_hdr* TPacketRing::Current() {
  // Loops so that empty blocks are skipped; when a frame is already current, it is returned
  // unchanged.
  while (FFrame == nullptr) {
    tpacket_block_desc* block = Block(FBlock);
    // FBlock stays put, so the next call checks the same block again.
    if ((LoadStatus(block) & TP_STATUS_USER) == 0) return nullptr;
    FFramesLeft = block->hdr.bh1.num_pkts;
    if (FFramesLeft == 0) {
      // Not produced by the kernel for V3, but harmless: give it back and go on.
      __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
      // Wraps around, for example from block 15 back to 0.
      FBlock = (FBlock + 1) % kBlockCount;
      continue;
    }
    FFrame = reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<UINT8*>(block) + block->hdr.bh1.offset_to_first_pkt);
  }
  return FFrame;
}

void TPacketRing::Advance() {
  if (FFrame == nullptr) return;
  // FFramesLeft counts the current frame, so a block of 3 frames moves twice and returns to the
  // kernel on the third Advance.
  if (--FFramesLeft > 0) {
    FFrame = reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<UINT8*>(FFrame) + FFrame->tp_next_offset);
    return;
  }
  // Release ordering makes every read of this block's frames happen before the kernel may
  // overwrite it.
  __atomic_store_n(&Block(FBlock)->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
  FBlock = (FBlock + 1) % kBlockCount;
  FFrame = nullptr;
}

bool TPacketRing::PendingInOpenBlock() const {
  // A frame still being read counts as pending.
  if (FFrame != nullptr) return true;
  const tpacket_block_desc* block = Block(FBlock);
  if ((LoadStatus(block) & TP_STATUS_USER) != 0) return true;
  // The kernel counts frames into the open block as it stores them.
  return __atomic_load_n(&block->hdr.bh1.num_pkts, __ATOMIC_RELAXED) != 0;
}

bool TPacketRing::Wait(int wakeFd, int timeoutMs) const {
  pollfd fds[2] = {{FSocket, POLLIN | POLLERR, 0}, {wakeFd, POLLIN, 0}};
  // Polls only the socket when no wake descriptor is given; a timeout (0) also returns true.
  const int result = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
  // EINTR counts as success, so the caller simply checks Current again.
  return result >= 0 || errno == EINTR;
}

bool TPacketRing::Attach(const std::vector<sock_filter>& program) const {
  sock_fprog fprog{};
  fprog.len = static_cast<unsigned short>(program.size());
  // sock_fprog takes a non-const pointer; the kernel reads the instructions during the setsockopt
  // call.
  fprog.filter = const_cast<sock_filter*>(program.data());
  return ::setsockopt(FSocket, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) == 0;
}

std::uint64_t TPacketRing::TakeDrops() const {
  tpacket_stats_v3 stats{};
  socklen_t size = sizeof stats;
  // Reading PACKET_STATISTICS resets the kernel's counters, which gives the "since the last call"
  // behaviour; a failed read reports 0 drops.
  if (::getsockopt(FSocket, SOL_PACKET, PACKET_STATISTICS, &stats, &size) != 0) return 0;
  return stats.tp_drops;
}

const sockaddr_ll* TPacketRing::LinkAddress(const tpacket3_hdr* frame) {
  // The kernel stores the address right after the header, rounded up with TPACKET_ALIGN.
  return reinterpret_cast<const sockaddr_ll*>(reinterpret_cast<const UINT8*>(frame) +
                                              TPACKET_ALIGN(sizeof(tpacket3_hdr)));
}

const UINT8* TPacketRing::FrameData(const tpacket3_hdr* frame) {
  // tp_net is the offset from the frame header to the network header, which is the IP header on
  // this SOCK_DGRAM socket.
  return reinterpret_cast<const UINT8*>(frame) + frame->tp_net;
}

} // namespace Platform::Divert::Linux
