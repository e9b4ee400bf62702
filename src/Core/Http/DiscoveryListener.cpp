/*
 * One datagram socket is bound per address, then a single thread polls all of them together with
 * an eventfd that Stop writes to. A datagram that is exactly the discovery request gets the
 * computer name back through the socket it arrived on, but only if it comes from an acceptable
 * port and its address is within the limiter's budget.
 */
#include "Core/Http/DiscoveryListener.h"

#include "Common/Exceptions.h"
#include "Common/HttpComm/FindServers.h"
#include "Common/IPUtil.h"
#include "Platform/Clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace Core {

TDiscoveryListener::~TDiscoveryListener() { Stop(); }

void TDiscoveryListener::Start(const std::vector<TBindAddress>& addresses, std::uint16_t port) {
  QL_ASSERT("Core.Http.Server", !FThread.joinable());
  // Sockets are gathered locally and moved into the members only after every bind and the eventfd
  // have succeeded, so a throw midway leaves the members untouched.
  std::vector<Common::TSocketHandle> sockets;
  for (const auto& address : addresses) {
    Common::TSocketHandle sock(::socket(address.Family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) Common::RaiseLastOSError("socket for UDP " + address.Address);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.Family == AF_INET6) {
      // A value of 0 lets one IPv6 socket take IPv4 requests too. A value of 1 keeps it to IPv6,
      // so a separate IPv4 socket can bind the same port.
      const int v6only = address.DualStack ? 0 : 1;
      if (::setsockopt(sock.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0)
        Common::RaiseLastOSError("setsockopt(IPV6_V6ONLY)");
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      if (::inet_pton(AF_INET6, address.Address.c_str(), &v6->sin6_addr) != 1)
        throw Common::EConvertError("Not an IPv6 address: " + address.Address);
      length = sizeof(sockaddr_in6);
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      if (::inet_pton(AF_INET, address.Address.c_str(), &v4->sin_addr) != 1)
        throw Common::EConvertError("Not an IPv4 address: " + address.Address);
      length = sizeof(sockaddr_in);
    }
    if (::bind(sock.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0)
      Common::RaiseLastOSError("Cannot listen on UDP " + address.Address + " port " + std::to_string(port));
    sockets.push_back(std::move(sock));
  }
  Common::TSocketHandle wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) Common::RaiseLastOSError("eventfd");

  FSockets = std::move(sockets);
  FPort = port;
  FWake = std::move(wake);
  // The thread starts last because it reads FSockets, FWake and FPort, which must already be set.
  FThread = std::thread([this] { Execute(); });
}

void TDiscoveryListener::Stop() {
  if (FThread.joinable()) {
    const std::uint64_t one = 1;
    // Any write makes the eventfd readable and ends the poll loop. The join must finish before
    // clear closes the sockets the thread polls.
    [[maybe_unused]] const auto written = ::write(FWake.Get(), &one, sizeof one);
    FThread.join();
  }
  FSockets.clear();
  FWake.Reset();
}

void TDiscoveryListener::Execute() {
  std::vector<pollfd> fds;
  fds.push_back({FWake.Get(), POLLIN, 0});
  for (const auto& sock : FSockets) fds.push_back({sock.Get(), POLLIN, 0});
  for (;;) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return; // cannot happen with valid descriptors; nothing sensible to do but end
    }
    // The wake descriptor is checked before the sockets, so nothing more is answered once Stop has
    // signalled.
    if (fds[0].revents != 0) return;
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) HandleDiscovery(fds[i].fd);
  }
}

void TDiscoveryListener::HandleDiscovery(int sock) {
  try {
    char buffer[64];
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    // MSG_TRUNC: the datagram's real length, so that "Quillon" followed by anything,
    // however long, is told apart from "Quillon".
    const ssize_t n = ::recvfrom(sock, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (n < 0) return;
    const std::size_t length = std::strlen(Common::DiscoveryRequest);
    // Because of MSG_TRUNC, n is the full datagram length, so a longer datagram that merely starts
    // with the request fails the length test.
    if (static_cast<std::size_t>(n) != length || std::memcmp(buffer, Common::DiscoveryRequest, length) != 0) return;
    std::string source;
    std::uint16_t sourcePort = 0;
    // The length checks keep a short sender address from being read as a full one. The limiter key
    // is the raw 4 or 16 address bytes without the port, so all ports of one host share a bucket.
    if (sender.ss_family == AF_INET && senderLength >= sizeof(sockaddr_in)) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&sender);
      source.assign(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
      sourcePort = ntohs(v4->sin_port);
    } else if (sender.ss_family == AF_INET6 && senderLength >= sizeof(sockaddr_in6)) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&sender);
      source.assign(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
      sourcePort = ntohs(v6->sin6_port);
    } else {
      return;
    }
    if (sourcePort == FPort || sourcePort == 0) return;
    // The limiter is consulted only after every other check, so dropped datagrams spend no tokens.
    if (!FLimiter.Allow(source, Platform::GetTickCount64())) return;
    // The reply goes out through the receiving socket. MSG_DONTWAIT means a full send buffer drops
    // the reply instead of stalling the thread.
    const std::string name = Common::GetComputerName();
    ::sendto(sock, name.data(), name.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), senderLength);
  } catch (...) {
  }
}

} // namespace Core
