#pragma once

// The classic BPF program attached to the capture socket. It runs in the kernel for every
// packet of every interface of the namespace, so it does the cheap, fixed part of the
// selection and leaves the handle's filter text (address ranges, flags) to user space:
//
//   - drops packets of loopback devices (hardware type ARPHRD_LOOPBACK): traffic between
//     programs of this machine never leaves it, and the engine's filter starts with
//     "!loopback" anyway;
//   - drops the looped-back copies of multicast packets this machine sends (packet type
//     PACKET_LOOPBACK): the packet itself is seen once, going out;
//   - drops packets that still carry a VLAN tag: the same packet is seen again, untagged,
//     on the VLAN device, where the IP stack handles it;
//   - keeps IPv4 and IPv6 packets carrying TCP or UDP (IPv6 also with extension headers
//     in front, which user space walks), drops everything else;
//   - returns the number of bytes to copy into the ring (the snap length), see below.
//
// The socket is SOCK_DGRAM, so the program's offset 0, like the ring's copy, is the IP
// header whatever the link type of the device.

#include <cstdint>
#include <vector>

#include <linux/filter.h>

namespace Platform::Divert::Linux {

// Bytes kept of a packet: the engine reads only the IP and transport headers, so 128
// bytes hold the largest IPv4 (60) plus TCP (60) header. IPv6 packets with extension
// headers keep 256 for the chain in front of the transport header.
constexpr std::uint32_t kSnapHeaders = 128;
constexpr std::uint32_t kSnapExtHeaders = 256;
// Outbound TCP to port 80 or 443 also keeps the payload the host-name sniffers read: they
// look at a connection only while it has sent fewer than 2,048 bytes (MaxSniffedSendBytes
// of Core/HostSniff), so the largest headers plus 2,048 bytes hold everything they could
// read (a TLS ClientHello of 1.5 to 2 KB sent in one piece included).
constexpr std::uint32_t kSnapHostName = 60 + 60 + 2048;

// The capture program described above.
std::vector<sock_filter> BuildSniffProgram();
// A program that drops everything: attached at shutdown so the kernel stops filling the ring.
std::vector<sock_filter> BuildDropAllProgram();

} // namespace Platform::Divert::Linux
