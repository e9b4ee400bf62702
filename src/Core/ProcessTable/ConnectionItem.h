#pragma once

// One open connection of a process: its byte counters (TFlowableItem), both endpoints, the
// direction it was opened in and its protocol. Owned by its process's Connections map,
// under the flow hash it is also registered with in the table's FlowHash. Guarded by the
// process table's lock.

#include "Core/ProcessTable/ConnectionEndpoint.h"
#include "Core/ProcessTable/ConnectionFlow.h"

#include <cstdint>
#include <memory>

namespace Core {

class TConnectionItem : public TFlowableItem {
public:
  static constexpr std::uint8_t ProtocolTCP = 6;
  static constexpr std::uint8_t ProtocolUDP = 17;

  // Ports in host order. Outbound: the flow was opened from this machine.
  TConnectionItem(const Common::TIPAddr& LocalAddr, std::uint16_t LocalPort, const Common::TIPAddr& RemoteAddr,
                  std::uint16_t RemotePort, std::uint8_t Protocol, bool Outbound);
  ~TConnectionItem() override;

  TConnectionEndpoint& Local() { return *FLocal; }
  const TConnectionEndpoint& Local() const { return *FLocal; }
  TConnectionEndpoint& Remote() { return *FRemote; }
  const TConnectionEndpoint& Remote() const { return *FRemote; }
  bool Outbound() const { return FOutbound; }
  std::uint8_t Protocol() const { return FProtocol; }

  // Packet threads, table lock held: looks for the host name in an outbound frame (the
  // whole IP packet, FrameSize bytes) of this connection and hands a name it finds to the
  // remote endpoint. Only outbound TCP connections are examined, and only while fewer
  // than MaxSniffedSendBytes have been sent (the name travels in the first request), so
  // the common call returns at once.
  void GetHostName(const std::uint8_t* FrameData, int FrameSize);

private:
  std::unique_ptr<TConnectionEndpoint> FLocal;
  std::unique_ptr<TConnectionEndpoint> FRemote;
  bool FOutbound;
  std::uint8_t FProtocol; // 6 TCP, 17 UDP
};

} // namespace Core
