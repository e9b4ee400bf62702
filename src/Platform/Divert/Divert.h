#pragma once

// The packet diversion interface of the traffic engine: WinDivert 2.x's seven user-mode
// operations, its address record, layer, flag and error numbers, declared here under
// WinDivert's published names and values so that the engine reads as it would against
// the real library. The operations dispatch to the backend chosen at start-up
// (DivertBackend.h): the simulated network of tests, or the Linux backend.
//
// Error reporting follows the Windows convention the engine is written against: a failed
// call returns false (or INVALID_HANDLE_VALUE) and leaves a Windows error number in the
// calling thread's last error (GetLastError below), plus a detail text that says what
// exactly was wrong (GetLastErrorText).
//
// Threads: a handle may be used from any thread; WinDivertShutdown may be called from one
// thread while another is blocked in a receive on the same handle (that is what wakes it).

#include "Common/Exceptions.h"
#include "Common/Types/Event.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Platform::Divert {

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT16 = std::int16_t;
using INT64 = std::int64_t;
using UINT = std::uint32_t;

// An open diversion handle. Values are small positive numbers handed out by the layer.
using HANDLE = std::intptr_t;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// ---------------------------------------------------------------------------------------
// Windows error numbers the layer reports.

constexpr UINT32 ERROR_SUCCESS = 0;
constexpr UINT32 ERROR_FILE_NOT_FOUND = 2;       // no backend / prerequisite missing
constexpr UINT32 ERROR_ACCESS_DENIED = 5;        // no rights; send on RECV_ONLY, receive on SEND_ONLY
constexpr UINT32 ERROR_INVALID_HANDLE = 6;       // not an open handle
constexpr UINT32 ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr UINT32 ERROR_NOT_SUPPORTED = 50;       // layer or operation the backend does not offer
constexpr UINT32 ERROR_INVALID_PARAMETER = 87;   // bad argument, bad filter text
constexpr UINT32 ERROR_INSUFFICIENT_BUFFER = 122; // first packet larger than the buffer
constexpr UINT32 ERROR_NO_DATA = 232;            // handle shut down and its queue empty
constexpr UINT32 ERROR_OPERATION_ABORTED = 995;  // handle closed while a call waited on it
constexpr UINT32 ERROR_IO_PENDING = 997;         // overlapped operation completes later
constexpr UINT32 ERROR_SERVICE_DOES_NOT_EXIST = 1060;

// OVERLAPPED::Internal while the operation is in flight.
constexpr UINT64 STATUS_PENDING = 259;

// The calling thread's last error number. Set by every failing call of this layer; a
// successful call leaves it as it was (as on Windows).
UINT32 GetLastError();
// Sets the number and clears the detail text.
void SetLastError(UINT32 error);
// Sets the number with a detail text saying what exactly failed (filter error, missing
// prerequisite).
void SetLastError(UINT32 error, std::string detail);
// The system's text for an error number ("The parameter is incorrect."), as Windows words it.
std::string SysErrorMessage(UINT32 error);
// The last error as a text: the system's text followed by the detail, if any
// ("The parameter is incorrect. Filter error at position 4: expected ')'").
std::string GetLastErrorText();

// A failed diversion call; the message holds the call, the error text and the number.
class EDivertError : public Common::Exception {
public:
  EDivertError(const std::string& what, UINT32 errorCode, const std::string& text);
  UINT32 ErrorCode() const { return FErrorCode; }

private:
  UINT32 FErrorCode;
};

// Throws EDivertError for the calling thread's last error: "<what>: <text> (<number>)".
[[noreturn]] void RaiseLastDivertError(const std::string& what);

// ---------------------------------------------------------------------------------------
// Layers, events, flags, limits (WinDivert's published values).

enum WINDIVERT_LAYER : UINT32 {
  WINDIVERT_LAYER_NETWORK = 0,
  WINDIVERT_LAYER_NETWORK_FORWARD = 1,
  WINDIVERT_LAYER_FLOW = 2,
  WINDIVERT_LAYER_SOCKET = 3,
  WINDIVERT_LAYER_REFLECT = 4,
};

enum WINDIVERT_EVENT : UINT32 {
  WINDIVERT_EVENT_NETWORK_PACKET = 0,
  WINDIVERT_EVENT_FLOW_ESTABLISHED = 1,
  WINDIVERT_EVENT_FLOW_DELETED = 2,
  WINDIVERT_EVENT_SOCKET_BIND = 3,
  WINDIVERT_EVENT_SOCKET_CONNECT = 4,
  WINDIVERT_EVENT_SOCKET_LISTEN = 5,
  WINDIVERT_EVENT_SOCKET_ACCEPT = 6,
  WINDIVERT_EVENT_SOCKET_CLOSE = 7,
  WINDIVERT_EVENT_REFLECT_OPEN = 8,
  WINDIVERT_EVENT_REFLECT_CLOSE = 9,
};

enum WINDIVERT_SHUTDOWN : UINT32 {
  WINDIVERT_SHUTDOWN_RECV = 1,
  WINDIVERT_SHUTDOWN_SEND = 2,
  WINDIVERT_SHUTDOWN_BOTH = 3,
};

constexpr UINT64 WINDIVERT_FLAG_SNIFF = 0x0001;     // copies; the packet goes on at once
constexpr UINT64 WINDIVERT_FLAG_DROP = 0x0002;      // matching packets are dropped unseen
constexpr UINT64 WINDIVERT_FLAG_RECV_ONLY = 0x0004;
constexpr UINT64 WINDIVERT_FLAG_READ_ONLY = WINDIVERT_FLAG_RECV_ONLY;
constexpr UINT64 WINDIVERT_FLAG_SEND_ONLY = 0x0008;
constexpr UINT64 WINDIVERT_FLAG_WRITE_ONLY = WINDIVERT_FLAG_SEND_ONLY;
constexpr UINT64 WINDIVERT_FLAG_NO_INSTALL = 0x0010; // never install the driver/prerequisites
constexpr UINT64 WINDIVERT_FLAG_FRAGMENTS = 0x0020;
// Our addition: copies (of a SNIFF handle, and the copies a diverting handle hands out for
// packets it does not divert) hold only the packet's first bytes, as many as the backend
// captured (the IP, TCP or UDP headers; more where it keeps them): their IP length field
// says that many, and the record's Reserved2 says how long the packet itself was (0: the
// copy is whole). Receivers that count packets need no more, and a batch then holds
// hundreds of copies of 64 KiB packets where it would hold a few.
constexpr UINT64 WINDIVERT_FLAG_HEADERS = 0x0040;
constexpr UINT64 WINDIVERT_FLAGS_ALL = 0x007F;

// Handles of higher priority see a packet first; a re-injected packet continues at the
// handles whose priority is below the injecting handle's.
constexpr INT16 WINDIVERT_PRIORITY_HIGHEST = 30000;
constexpr INT16 WINDIVERT_PRIORITY_LOWEST = -30000;

constexpr UINT WINDIVERT_BATCH_MAX = 0xFF;      // packets per RecvEx / SendEx call
constexpr UINT WINDIVERT_MTU_MAX = 40 + 0xFFFF; // 65,575 bytes: largest packet

// ---------------------------------------------------------------------------------------
// The address record delivered with every packet or event (80 bytes).

struct WINDIVERT_DATA_NETWORK {
  UINT32 IfIdx;    // interface index
  UINT32 SubIfIdx; // sub-interface index
};

// Endpoints of a flow or socket. Addresses are four 32-bit words in host byte order: an
// IPv4 address is word 0 (word 1 holds 0x0000FFFF, the IPv4-mapped form); an IPv6
// address has its most significant word last. Ports are in host byte order.
struct WINDIVERT_DATA_TUPLE {
  UINT32 LocalAddr[4];
  UINT32 RemoteAddr[4];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT8 Protocol; // IPPROTO_TCP 6, IPPROTO_UDP 17
};

struct WINDIVERT_DATA_FLOW {
  UINT64 EndpointId;
  UINT64 ParentEndpointId;
  UINT32 ProcessId;
  WINDIVERT_DATA_TUPLE DataTuple;
};

using WINDIVERT_DATA_SOCKET = WINDIVERT_DATA_FLOW;

struct WINDIVERT_DATA_REFLECT {
  INT64 Timestamp;
  UINT32 ProcessId;
  WINDIVERT_LAYER Layer;
  UINT64 Flags;
  INT16 Priority;
};

struct WINDIVERT_ADDRESS {
  INT64 Timestamp; // when the packet or event was seen (the backend's clock, see there)
  // One 32-bit word; bit 0 is Layer's lowest bit.
  UINT32 Layer : 8;      // bits 0-7
  UINT32 Event : 8;      // bits 8-15
  UINT32 Sniffed : 1;    // bit 16: a copy taken by a SNIFF handle
  UINT32 Outbound : 1;   // bit 17: sent by this machine
  UINT32 Loopback : 1;   // bit 18
  UINT32 Impostor : 1;   // bit 19: injected by another diverter, not from the stack
  UINT32 IPv6 : 1;       // bit 20
  UINT32 IPChecksum : 1; // bit 21: checksum known valid
  UINT32 TCPChecksum : 1; // bit 22
  UINT32 UDPChecksum : 1; // bit 23
  UINT32 Reserved1 : 8;  // bits 24-31
  // Our use: the backend's reference to a packet it still holds for the engine (0 = none).
  // Set on packets from a handle without SNIFF; see WinDivertHelperReleasePacket. On a copy
  // (Sniffed) cut short under WINDIVERT_FLAG_HEADERS: the length of the packet itself.
  UINT32 Reserved2;
  union {
    WINDIVERT_DATA_NETWORK Network;
    WINDIVERT_DATA_FLOW Flow;
    WINDIVERT_DATA_SOCKET Socket;
    WINDIVERT_DATA_REFLECT Reflect;
    UINT8 Reserved3[64];
  };
};
using PWINDIVERT_ADDRESS = WINDIVERT_ADDRESS*;

static_assert(sizeof(WINDIVERT_DATA_FLOW) == 64);
static_assert(sizeof(WINDIVERT_ADDRESS) == 80);

// ---------------------------------------------------------------------------------------
// Packet headers located by WinDivertHelperParsePacket. Multi-byte fields are in network
// byte order, as in the packet; bit-fields follow the little-endian bit order. Packets lie
// back to back in a batch, so a header may start at any address: the structures are
// byte-aligned, and their fields are read by value (never through a pointer to a field).

#pragma pack(push, 1)

struct WINDIVERT_IPHDR {
  UINT8 HdrLength : 4; // in 32-bit words
  UINT8 Version : 4;
  UINT8 TOS;
  UINT16 Length; // total length in bytes
  UINT16 Id;
  UINT16 FragOff0; // flags and fragment offset
  UINT8 TTL;
  UINT8 Protocol;
  UINT16 Checksum;
  UINT32 SrcAddr;
  UINT32 DstAddr;
};

struct WINDIVERT_IPV6HDR {
  UINT8 TrafficClass0 : 4;
  UINT8 Version : 4;
  UINT8 FlowLabel0 : 4;
  UINT8 TrafficClass1 : 4;
  UINT16 FlowLabel1;
  UINT16 Length; // payload length in bytes (extension headers included)
  UINT8 NextHdr;
  UINT8 HopLimit;
  UINT32 SrcAddr[4];
  UINT32 DstAddr[4];
};

struct WINDIVERT_ICMPHDR {
  UINT8 Type;
  UINT8 Code;
  UINT16 Checksum;
  UINT32 Body;
};
using WINDIVERT_ICMPV6HDR = WINDIVERT_ICMPHDR;

struct WINDIVERT_TCPHDR {
  UINT16 SrcPort;
  UINT16 DstPort;
  UINT32 SeqNum;
  UINT32 AckNum;
  UINT16 Reserved1 : 4;
  UINT16 HdrLength : 4; // in 32-bit words
  UINT16 Fin : 1;
  UINT16 Syn : 1;
  UINT16 Rst : 1;
  UINT16 Psh : 1;
  UINT16 Ack : 1;
  UINT16 Urg : 1;
  UINT16 Reserved2 : 2;
  UINT16 Window;
  UINT16 Checksum;
  UINT16 UrgPtr;
};

struct WINDIVERT_UDPHDR {
  UINT16 SrcPort;
  UINT16 DstPort;
  UINT16 Length;
  UINT16 Checksum;
};

#pragma pack(pop)

static_assert(sizeof(WINDIVERT_IPHDR) == 20);
static_assert(sizeof(WINDIVERT_IPV6HDR) == 40);
static_assert(sizeof(WINDIVERT_ICMPHDR) == 8);
static_assert(sizeof(WINDIVERT_TCPHDR) == 20);
static_assert(sizeof(WINDIVERT_UDPHDR) == 8);

using PWINDIVERT_IPHDR = WINDIVERT_IPHDR*;
using PWINDIVERT_IPV6HDR = WINDIVERT_IPV6HDR*;
using PWINDIVERT_ICMPHDR = WINDIVERT_ICMPHDR*;
using PWINDIVERT_ICMPV6HDR = WINDIVERT_ICMPV6HDR*;
using PWINDIVERT_TCPHDR = WINDIVERT_TCPHDR*;
using PWINDIVERT_UDPHDR = WINDIVERT_UDPHDR*;

// ---------------------------------------------------------------------------------------
// Overlapped I/O. A call given an OVERLAPPED either completes at once (returns true; the
// event is set and the fields filled as well) or fails with ERROR_IO_PENDING: then
// Internal reads STATUS_PENDING until the operation ends, when InternalHigh receives the
// byte count, Internal the final status (0 = success) and hEvent is set. The fields are
// atomic because the completing thread is not the caller's.
struct OVERLAPPED {
  std::atomic<UINT64> Internal{0};     // status: STATUS_PENDING while in flight, then 0
  std::atomic<UINT64> InternalHigh{0}; // bytes transferred
  Common::TEvent* hEvent = nullptr;    // manual-reset event set on completion; not owned
};
using LPOVERLAPPED = OVERLAPPED*;

// For backends: marks an overlapped operation as started (Internal = STATUS_PENDING,
// event reset) and as finished (byte count, status, then the event).
void BeginOverlapped(LPOVERLAPPED overlapped);
void CompleteOverlapped(LPOVERLAPPED overlapped, UINT bytes, UINT64 status = 0);

// ---------------------------------------------------------------------------------------
// The seven operations.

// Opens a handle on layer with the filter text (see DivertFilter.h for the language).
// Returns INVALID_HANDLE_VALUE on failure: ERROR_INVALID_PARAMETER for an unknown layer
// or flag, a priority outside +-30000, or a filter text that does not parse (the parse
// error is in GetLastErrorText); other numbers come from the backend (missing
// prerequisites, no rights, no backend selected).
HANDLE WinDivertOpen(const char* filter, WINDIVERT_LAYER layer, INT16 priority, UINT64 flags);

// Receives one packet or event: as WinDivertRecvEx with a single address record. pPacket
// may be null with packetLen 0 (flow events, or to drop a packet unread).
bool WinDivertRecv(HANDLE handle, void* pPacket, UINT packetLen, UINT* pRecvLen, WINDIVERT_ADDRESS* pAddr);

// Blocks until at least one packet is queued for the handle, then returns as many whole
// packets as fit in pPacket (back to back) and as records fit in pAddr (*pAddrLen bytes
// in, the bytes of records written out; one record per packet, same order; at most
// WINDIVERT_BATCH_MAX). pAddrLen null means one record. flags must be 0. Fails with
// ERROR_NO_DATA once the handle is shut down for receiving and its queue is empty, and
// with ERROR_INSUFFICIENT_BUFFER when the first packet is larger than packetLen (the
// packet is then consumed, its first packetLen bytes returned). With lpOverlapped the
// call may complete at once, filling the structure as well.
bool WinDivertRecvEx(HANDLE handle, void* pPacket, UINT packetLen, UINT* pRecvLen, UINT64 flags,
                     WINDIVERT_ADDRESS* pAddr, UINT* pAddrLen, LPOVERLAPPED lpOverlapped);

// Injects packets (back to back, packetLen bytes in all) each with its address record
// (addrLen bytes, one record per packet, at most WINDIVERT_BATCH_MAX). The Outbound bit of
// each record gives the direction; the packets continue past the handles whose priority
// is below this handle's. flags must be 0. *pSendLen (optional) receives the bytes
// injected. With lpOverlapped the call may fail with ERROR_IO_PENDING and complete later.
bool WinDivertSendEx(HANDLE handle, const void* pPacket, UINT packetLen, UINT* pSendLen, UINT64 flags,
                     const WINDIVERT_ADDRESS* pAddr, UINT addrLen, LPOVERLAPPED lpOverlapped);

// Stops new packets being queued (RECV) or injected (SEND). A receive blocked on the
// handle in another thread returns at once; receives then drain the queue and fail with
// ERROR_NO_DATA.
bool WinDivertShutdown(HANDLE handle, WINDIVERT_SHUTDOWN how);

// Releases the handle; packets still queued for it are lost.
bool WinDivertClose(HANDLE handle);

// Locates the headers of the first packet in pPacket: IPv4 or IPv6 header (IPv6 extension
// headers hop-by-hop, routing, fragment, destination options and authentication are
// skipped), the protocol, the ICMP/ICMPv6/TCP/UDP header, the transport payload, and the
// next packet of a batch (null and 0 when this packet ends the buffer). Every output is
// optional; absent headers come back null. The packet's extent is taken from its IP
// length fields. Fails (false, outputs cleared) on anything that is not a whole IPv4 or
// IPv6 packet within packetLen, or whose transport header is cut short. Reads nothing
// outside [pPacket, pPacket + packetLen). Pure and thread-safe; sets no last error.
bool WinDivertHelperParsePacket(const void* pPacket, UINT packetLen, PWINDIVERT_IPHDR* ppIpHdr,
                                PWINDIVERT_IPV6HDR* ppIpv6Hdr, UINT8* pProtocol, PWINDIVERT_ICMPHDR* ppIcmpHdr,
                                PWINDIVERT_ICMPV6HDR* ppIcmpv6Hdr, PWINDIVERT_TCPHDR* ppTcpHdr,
                                PWINDIVERT_UDPHDR* ppUdpHdr, void** ppData, UINT* pDataLen, void** ppNext,
                                UINT* pNextLen);

// ---------------------------------------------------------------------------------------
// Our one addition to the operations above. A backend may keep each packet it diverts
// until the engine decides its fate (Linux's netfilter queue holds it in the kernel and
// keeps a queue slot until it gets a verdict), so a diverted packet must be settled either
// way: re-injected with WinDivertSendEx, or released here when the engine throws it away
// (full queue, blocked process). The record's Reserved2 carries the backend's reference;
// the reference travels with the record and a re-injection settles it, so whoever frees a
// record that still holds one calls this. Ignores records without a reference (sniffed
// copies, whatever their Reserved2, and events) and references already settled; never
// fails; any thread.
void WinDivertHelperReleasePacket(const WINDIVERT_ADDRESS* pAddr);

// Our second addition: which packets the NETWORK layer diverts. By default a handle without
// SNIFF diverts every packet its filter takes. After this call with a list of process ids,
// only the packets of flows owned by those processes are diverted; every other packet the
// filter takes goes on at once and reaches the receiving handle as a copy, as a SNIFF
// handle's would (Sniffed set, no reference in Reserved2). pProcessIds null (count 0) goes
// back to diverting everything. The choice is made once per packet, so each packet is
// either diverted or copied, never both and never neither, also while the choice changes;
// packets diverted before a change stay diverted. The choice is the backend's, shared by
// all its NETWORK layer handles without SNIFF (the one that re-injects may make it for the
// one that receives). Fails with ERROR_INVALID_HANDLE, with ERROR_NOT_SUPPORTED for other
// handles or a backend that cannot choose, and with the backend's error when the choice
// could not be put in place (the previous one then stays).
bool WinDivertHelperDivertProcesses(HANDLE handle, const UINT32* pProcessIds, UINT count);

// The same choice with a direction per process: pDirections[i] says which of process
// pProcessIds[i]'s packets are diverted (inbound, outbound or both); the packets of the other
// direction are copied as everybody else's. A process named twice gets both entries'
// directions. pDirections null diverts both directions of every process listed (as the call
// above). Fails with ERROR_INVALID_PARAMETER for a direction of none or of other bits.
enum : UINT8 {
  WINDIVERT_DIVERT_INBOUND = 0x1,
  WINDIVERT_DIVERT_OUTBOUND = 0x2,
  WINDIVERT_DIVERT_BOTH = WINDIVERT_DIVERT_INBOUND | WINDIVERT_DIVERT_OUTBOUND,
};
bool WinDivertHelperDivertProcessesEx(HANDLE handle, const UINT32* pProcessIds, const UINT8* pDirections,
                                      UINT count);

} // namespace Platform::Divert
