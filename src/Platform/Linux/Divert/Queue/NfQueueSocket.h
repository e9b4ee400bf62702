#pragma once

// A netlink socket of the netfilter queue subsystem (raw netlink, no library): binds queue
// instances to itself, reads packet messages many per system call and sends verdicts many
// per system call. The kernel takes verdicts only from the socket its queue is bound to,
// which is why one such socket serves both the receiving and the re-injecting handle.
//
// Threads: Receive from one thread at a time; Send from any thread (the kernel handles a
// socket's sends one after another, and each send's messages in order).

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform::Divert::Linux {

// One packet message; Payload points into the socket's receive slots and stays valid until
// the next Receive.
struct TNfPacket {
  std::uint16_t Queue = 0;
  std::uint32_t Id = 0;
  std::uint8_t Hook = 0; // NF_INET_LOCAL_IN (1) or NF_INET_LOCAL_OUT (3)
  const std::uint8_t* Payload = nullptr;
  std::uint32_t Length = 0; // bytes in Payload
  std::uint32_t WireLength = 0; // the packet's whole length: Length unless Truncated
  std::uint32_t InDev = 0;
  std::uint32_t OutDev = 0;
  bool ChecksumNotReady = false;    // transport checksum left to the device (GSO queues)
  bool ChecksumNotVerified = false; // inbound checksum not checked by the device
  bool Truncated = false;           // longer than the copy range: Payload is cut short
};

// Verdict messages gathered for one send.
class TVerdictBatch {
public:
  // The verdict for one packet.
  void Add(std::uint16_t queue, std::uint32_t id, std::uint32_t verdict);
  // The verdict for every packet still queued whose id is not after maxId (the kernel's
  // batch verdict: it walks its queue only up to maxId).
  void AddUpTo(std::uint16_t queue, std::uint32_t maxId, std::uint32_t verdict);
  bool Empty() const { return FData.empty(); }
  void Clear() { FData.clear(); }
  const std::vector<std::uint8_t>& Data() const { return FData; }

private:
  void Append(std::uint16_t type, std::uint16_t queue, std::uint32_t id, std::uint32_t verdict);
  std::vector<std::uint8_t> FData;
};

class TNfQueueSocket {
public:
  // Throws Common::EOSError when the socket cannot be made (the errno tells why).
  TNfQueueSocket();
  ~TNfQueueSocket();
  TNfQueueSocket(const TNfQueueSocket&) = delete;
  TNfQueueSocket& operator=(const TNfQueueSocket&) = delete;

  int Fd() const { return FFd; }

  // Binds queue to this socket: the first copyRange bytes of each packet (whole packets up
  // to 64 KiB by default), at most maxLen held in the kernel (beyond that packets pass:
  // fail-open), GSO packets whole with their checksums not filled in when gso is set.
  // Returns 0 or the kernel's errno (EPERM: no CAP_NET_ADMIN; EBUSY: bound by another
  // socket). Only while no packet is queued to this socket (the answers are read from it).
  int Bind(std::uint16_t queue, std::uint32_t maxLen, bool gso, std::uint32_t copyRange = 0xFFFF);
  // Unbinds; the kernel drops what is still queued there.
  void Unbind(std::uint16_t queue);

  // Reads the messages waiting now, without blocking, into out (cleared first): packet
  // messages only (answers to verdicts are skipped). False when nothing was waiting.
  // Also true when only non-packet messages were read.
  bool Receive(std::vector<TNfPacket>& out);

  // Sends the batch; false on a send error (errno kept).
  bool Send(const TVerdictBatch& batch);

private:
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kSlotSize = 65536 + 1024; // a 64 KiB packet and its attributes

  int FFd = -1;
  std::uint32_t FSequence = 0;
  std::unique_ptr<std::uint8_t[]> FSlots; // kSlots * kSlotSize, made by the first Receive
};

} // namespace Platform::Divert::Linux
