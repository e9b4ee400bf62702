/*
 * Finds the account that owns the client end of a local TCP connection by asking the kernel's
 * sock_diag netlink interface, and decides whether that account administers the service.
 * TcpSocketOwner parses both addresses and asks once in their own family, then for IPv4 once more
 * as v4-mapped IPv6. Each query opens its own netlink socket. IsLocalAdministrator reads the group
 * and account databases anew at each call.
 */
#include "Core/Http/SocketOwner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace Core {

namespace {

// Owns one netlink socket and closes it when it goes out of scope; a failed creation leaves -1,
// which callers check through Get.
class TNetlinkSocket {
public:
  TNetlinkSocket() : FSock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~TNetlinkSocket() {
    if (FSock >= 0) ::close(FSock);
  }
  TNetlinkSocket(const TNetlinkSocket&) = delete;
  TNetlinkSocket& operator=(const TNetlinkSocket&) = delete;
  int Get() const { return FSock; }

private:
  int FSock;
};

// The address in the form the socket has: IPv4 for a plain or IPv4-mapped address
// (family AF_INET), else IPv6.
bool ParseAddress(const std::string& text, int& family, __be32 out[4]) {
  // Zeroed first, so the unused words of an IPv4 address are 0 in the request's 16-byte fields.
  std::memset(out, 0, 4 * sizeof(__be32));
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    family = AF_INET;
    out[0] = v4.s_addr;
    return true;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    family = AF_INET;
    std::memcpy(&out[0], &v6.s6_addr[12], 4);
    return true;
  }
  family = AF_INET6;
  std::memcpy(out, &v6, 16);
  return true;
}

std::optional<uid_t> Ask(int family, const __be32 client[4], int clientPort, const __be32 server[4], int serverPort) {
  TNetlinkSocket nl;
  if (nl.Get() < 0) return std::nullopt;
  // A one-second receive timeout keeps recv from blocking the connection thread when no reply
  // comes.
  timeval timeout{1, 0};
  ::setsockopt(nl.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
  } message{};
  message.Header.nlmsg_len = sizeof message;
  message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.Header.nlmsg_flags = NLM_F_REQUEST; // one socket by its address pair, no dump
  message.Header.nlmsg_seq = 1;
  message.Request.sdiag_family = static_cast<__u8>(family);
  message.Request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state bit is set, so the socket is found whatever state it is in.
  message.Request.idiag_states = ~0u;
  // The socket sought: its own (source) end is the client's, its peer the server.
  message.Request.id.idiag_sport = htons(static_cast<std::uint16_t>(clientPort));
  message.Request.id.idiag_dport = htons(static_cast<std::uint16_t>(serverPort));
  std::memcpy(message.Request.id.idiag_src, client, sizeof message.Request.id.idiag_src);
  std::memcpy(message.Request.id.idiag_dst, server, sizeof message.Request.id.idiag_dst);
  // With no cookie, the kernel looks the socket up by the address pair alone.
  message.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  ssize_t length;
  do {
    length = ::recv(nl.Get(), buffer, sizeof buffer, 0);
  } while (length < 0 && errno == EINTR);
  // A timeout or error, after retrying interrupted calls, yields nothing.
  if (length <= 0) return std::nullopt;
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, static_cast<unsigned>(length));
       header = NLMSG_NEXT(header, length)) {
    // An error message, or the end of the reply before any socket record, yields nothing.
    if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE) return std::nullopt;
    // Messages too short to hold an inet_diag_msg are skipped; the first full record gives the
    // uid.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* reply = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    return static_cast<uid_t>(reply->idiag_uid);
  }
  return std::nullopt;
}

} // namespace

std::optional<uid_t> TcpSocketOwner(const std::string& clientIp, int clientPort, const std::string& serverIp,
                                    int serverPort) {
  int clientFamily = 0;
  int serverFamily = 0;
  __be32 client[4];
  __be32 server[4];
  // Both ends must parse to the same family; a mixed pair cannot name one socket here.
  if (!ParseAddress(clientIp, clientFamily, client) || !ParseAddress(serverIp, serverFamily, server) ||
      clientFamily != serverFamily)
    return std::nullopt;
  if (auto owner = Ask(clientFamily, client, clientPort, server, serverPort)) return owner;
  if (clientFamily == AF_INET) {
    // An IPv6 client socket that reached an IPv4 address (v4-mapped on its side).
    __be32 mappedClient[4] = {0, 0, htonl(0xFFFF), client[0]};
    __be32 mappedServer[4] = {0, 0, htonl(0xFFFF), server[0]};
    return Ask(AF_INET6, mappedClient, clientPort, mappedServer, serverPort);
  }
  return std::nullopt;
}

bool IsLocalAdministrator(uid_t uid) {
  // Root is an administrator without any database lookup.
  if (uid == 0) return true;
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then, and each ERANGE
  // doubles the buffer until the entry fits.
  std::vector<char> groupBuffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  group groupEntry{};
  group* found = nullptr;
  while (::getgrnam_r(AdminGroupName, &groupEntry, groupBuffer.data(), groupBuffer.size(), &found) == ERANGE)
    groupBuffer.resize(groupBuffer.size() * 2);
  // A missing group or a failed lookup admits no one but root.
  if (found == nullptr) return false;
  const gid_t adminGid = found->gr_gid;

  size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> userBuffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd userEntry{};
  passwd* user = nullptr;
  while (::getpwuid_r(uid, &userEntry, userBuffer.data(), userBuffer.size(), &user) == ERANGE)
    userBuffer.resize(userBuffer.size() * 2);
  if (user == nullptr) return false;
  // The primary group is checked directly; getgrouplist adds the supplementary ones.
  if (user->pw_gid == adminGid) return true;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  // When the list is too small, getgrouplist returns -1 and sets count to the number needed; the
  // vector then grows to that plus 64 and the call repeats.
  while (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  // count now holds the number of groups actually filled in.
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), adminGid) != groups.end();
}

} // namespace Core
