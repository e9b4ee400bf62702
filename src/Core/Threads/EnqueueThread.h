#pragma once

// Unit Core.Threads: the receive thread. Takes packets off the stack in batches of up to
// 254 and finds each one's flow. In sniff mode its handle only copies traffic (the stack
// delivers the packet itself) and the thread counts each packet for its process and
// connection (AccountPacket). In shaping mode its handle diverts the packets the engine
// holds and the thread files each one into its process's receive or send queue, or the
// common pass queue, or drops it (EnqueuePacket); the copies of the rest (see
// TDequeueThread on the choice) are counted as in sniff mode. After a batch that filed a
// packet which may leave at once it wakes the re-inject thread; the shaping tick wakes it
// for the others.
//
// Handle: NETWORK layer, priority 0, RECV_ONLY (shaping) or SNIFF + RECV_ONLY (sniff),
// with HEADERS (copies hold the headers and their packet's length: a batch of copies of
// large packets is not limited by their size), filter "!impostor && " + the base filter,
// so packets the engine re-injects itself are not taken again.

#include "Core/Buffers.h"
#include "Core/Threads/QueueThread.h"

namespace Core {

class TEnqueueThread : public TQueueThread {
public:
  // Packets per receive call; the address array holds this many records.
  static constexpr Platform::Divert::UINT MaxBatch = 254;
  // The larger of MaxBatch full-size frames and 16 of WinDivert's largest packets: held
  // packets come whole, segmentation offload packets of up to 64 KiB included, and a batch
  // of a fast flow's should not stop at five.
  static constexpr Platform::Divert::UINT PacketBufferSize = MaxBatch * 1500 > 16 * Platform::Divert::WINDIVERT_MTU_MAX
                                                                 ? MaxBatch * 1500
                                                                 : 16 * Platform::Divert::WINDIVERT_MTU_MAX;
  static constexpr Platform::Divert::UINT AddrBufferSize =
      MaxBatch * static_cast<Platform::Divert::UINT>(sizeof(Platform::Divert::WINDIVERT_ADDRESS));

  // Reads the mode, opens the handle, starts the thread; raises when the database cannot
  // be read or the handle cannot be opened. The collaborators are not owned and must
  // outlive the thread.
  TEnqueueThread(TProcessDictionary& ProcessDictionary, TSettings& Settings, TDatabase& Database, TLogger& Logger);
  ~TEnqueueThread() noexcept(false) override;

  void GetParams(Platform::Divert::WINDIVERT_LAYER& Layer, Platform::Divert::INT16& Priority,
                 Platform::Divert::UINT64& Flags) const override;
  std::string GetFilter() const override;

protected:
  void Execute() override;

private:
  // Splits one received batch into packets and hands each to AccountPacket or
  // EnqueuePacket with its address record. Stops at the first packet the parser rejects.
  // True when a filed packet may leave at once (the re-inject thread should look now).
  bool ProcessBatch(std::uint8_t* Buffer, Platform::Divert::UINT RecvLen,
                    const Platform::Divert::WINDIVERT_ADDRESS* Addrs, Platform::Divert::UINT Records);
  // Shaping mode, table lock held: files the packet into its process's receive or send
  // queue, or the pass queue; leaves Buffer set when it is dropped (blocked process, full
  // queue). True when the packet heads its queue and may leave now (NowMs: the capture
  // clock of TDataBuffer::Time).
  bool EnqueuePacket(PDataBuffer& Buffer, std::uint32_t NowMs);
  // Sniffed copies, table lock held: adds the length to the owning process's and connection's
  // counters (TProcessDictionary::AccountFlowBytes: also when the flow event has not come
  // yet or has just gone).
  void AccountPacket(const std::uint8_t* Packet, Platform::Divert::UINT Length, std::uint64_t Hash,
                     const Platform::Divert::WINDIVERT_ADDRESS& Addr, std::uint64_t NowMs);

  struct TParsedPacket {
    const std::uint8_t* Packet;
    Platform::Divert::UINT Length;
    std::uint64_t Hash;
    const Platform::Divert::WINDIVERT_ADDRESS* Addr;
  };
  // Shaping mode: the copies of the batch being filed; empty between batches.
  PDataBuffer FBatchBuffers[MaxBatch];
};

} // namespace Core
