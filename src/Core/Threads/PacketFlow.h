#pragma once

// Flow keys of the packet threads: the flow hash of a captured packet and of a flow-layer
// event, and the endpoint addresses of a flow record. Both kinds of key meet under one
// hash (HashFlowKey is symmetric), which is how a packet finds the process that the flow
// event named. Pure functions, any thread; nothing here allocates or throws.

#include "Common/IPUtil.h"
#include "Platform/Divert/Divert.h"

#include <cstdint>

namespace Core {

// Hash of a packet located by WinDivertHelperParsePacket: A is the source, B the
// destination; ports from the TCP header, else the UDP header, else 0; protocol the
// transport protocol the parser found. 0 without an IPv4 or IPv6 header.
std::uint64_t PacketFlowHash(const Platform::Divert::WINDIVERT_IPHDR* IpHdr,
                             const Platform::Divert::WINDIVERT_IPV6HDR* Ipv6Hdr, std::uint8_t Protocol,
                             const Platform::Divert::WINDIVERT_TCPHDR* TcpHdr,
                             const Platform::Divert::WINDIVERT_UDPHDR* UdpHdr);

// Hash of a flow-layer record: A is the local end, B the remote end; the IPv6 form when
// the record's IPv6 bit is set.
std::uint64_t FlowEventHash(const Platform::Divert::WINDIVERT_ADDRESS& Addr);

// An address of a flow record (four host-order words, IPv4 in word 0, IPv6 most
// significant word last) in network byte order.
Common::TIPAddr FlowWordsToAddr(const Platform::Divert::UINT32 Words[4], bool IPv6);

} // namespace Core
