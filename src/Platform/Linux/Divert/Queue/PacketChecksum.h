#pragma once

// Internet checksums of whole IPv4/IPv6 packets, for packets this layer sends itself
// through a raw socket: the kernel leaves the TCP and UDP checksums of such packets as
// they are, so they must be right before they leave.

#include <cstdint>

namespace Platform::Divert::Linux {

// Fills in the IPv4 header checksum (IPv4 only) and the TCP or UDP checksum of the
// packet in place (other transports: the IP header only). False when the packet does not
// parse as a whole IPv4 or IPv6 packet of length bytes.
bool FillChecksums(std::uint8_t* packet, std::uint32_t length);

// Whether the IPv4 header checksum and the TCP or UDP checksum are right (a UDP checksum
// of 0 over IPv4 means "none" and counts as right).
bool ChecksumsValid(const std::uint8_t* packet, std::uint32_t length);

} // namespace Platform::Divert::Linux
