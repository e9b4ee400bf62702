#pragma once

// Service side of discovery: answers the datagram "Quillon" with this computer's name,
// so consoles on the LAN find the service by broadcast. One thread serves all sockets.
// Consoles ask from a port of their own: a request from the discovery port itself (the
// service's own socket, forged, or another service's) is not answered, since the answer
// (a computer named "Quillon" answers "Quillon") would be a request again, and answers
// are rate-limited per source (TDiscoveryLimiter).

#include "Common/HttpComm/SocketHandle.h"
#include "Core/Http/BindAddresses.h"
#include "Core/Http/DiscoveryLimiter.h"

#include <cstdint>
#include <thread>
#include <vector>

namespace Core {

class TDiscoveryListener {
public:
  TDiscoveryListener() = default;
  // Stop.
  ~TDiscoveryListener();
  TDiscoveryListener(const TDiscoveryListener&) = delete;
  TDiscoveryListener& operator=(const TDiscoveryListener&) = delete;

  // Binds one datagram socket per address to port, without address reuse, so a port
  // another program holds fails here (EOSError, errno EADDRINUSE; nothing stays open),
  // then starts the listener thread.
  void Start(const std::vector<TBindAddress>& addresses, std::uint16_t port);
  // Ends the thread and closes the sockets. Idempotent.
  void Stop();

private:
  void Execute();
  // Every failure is swallowed: a bad datagram or a failed reply must not end the thread.
  void HandleDiscovery(int sock);

  std::vector<Common::TSocketHandle> FSockets; // owned; read only by the listener thread
  std::uint16_t FPort = 0;
  TDiscoveryLimiter FLimiter;                  // listener thread only
  Common::TSocketHandle FWake;                 // eventfd that Stop signals
  std::thread FThread;
};

} // namespace Core
