/*
 * Finds a loopback port that is free for both TCP and UDP. A TCP socket bound to port 0 gets a
 * port from the kernel; that socket is closed and the same address is tried with a UDP bind. After
 * 50 failed attempts it throws.
 */
#include "Support/FreePort.h"

#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

std::uint16_t FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t port = ntohs(a.sin_port);
    close(tcp);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const bool udpFree = bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(udp);
    if (udpFree) return port;
  }
  throw std::runtime_error("no free port");
}

} // namespace TestSupport
