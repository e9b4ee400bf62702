/*
 * Builds a connection's two endpoints. On outbound TCP frames to the HTTP or TLS port, it pulls
 * out the TCP payload and passes it to the host sniffer; a name the sniffer returns becomes the
 * remote endpoint's host text.
 */
#include "Core/ProcessTable/ConnectionItem.h"

#include "Core/HostSniff/HostSniff.h"
#include "Platform/Divert/Divert.h"

#include <optional>
#include <span>

namespace Core {

TConnectionItem::TConnectionItem(const Common::TIPAddr& LocalAddr, std::uint16_t LocalPort,
                                 const Common::TIPAddr& RemoteAddr, std::uint16_t RemotePort, std::uint8_t Protocol,
                                 bool Outbound)
    : FLocal(std::make_unique<TConnectionEndpoint>(LocalAddr, LocalPort)),
      FRemote(std::make_unique<TConnectionEndpoint>(RemoteAddr, RemotePort)),
      FOutbound(Outbound),
      FProtocol(Protocol) {}

TConnectionItem::~TConnectionItem() = default;

void TConnectionItem::GetHostName(const std::uint8_t* FrameData, int FrameSize) {
  // The send counter already includes this frame (the caller counts first).
  if (!FOutbound || FProtocol != ProtocolTCP || SendFlow().ByteCount() >= MaxSniffedSendBytes)
    return;
  const std::uint16_t port = FRemote->Port();
  if (port != HttpPort && port != TlsPort)
    return;
  if (FrameData == nullptr || FrameSize <= 0)
    return;
  // Only the payload pointer and its length are asked of the parser; every other header output is
  // passed as null.
  void* payload = nullptr;
  Platform::Divert::UINT payloadLen = 0;
  // A frame that does not parse, or that yields no payload pointer, is skipped without any change
  // to the endpoint.
  if (!Platform::Divert::WinDivertHelperParsePacket(FrameData, static_cast<Platform::Divert::UINT>(FrameSize),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    &payload, &payloadLen, nullptr, nullptr) ||
      payload == nullptr)
    return;
  const std::optional<std::string> name =
      SniffHostName(port, std::span(static_cast<const std::uint8_t*>(payload), payloadLen));
  // SetHostName replaces any earlier name, so a later sniffed name overwrites both the address
  // text and a reverse-query answer.
  if (name)
    FRemote->SetHostName(*name);
}

} // namespace Core
