#pragma once

// Who is on the other end of a loopback connection. A local client's socket lives in
// this kernel, which knows the account that opened it: the sock_diag netlink interface
// looks the socket up by its address pair and reports its owner's uid (what `ss -e`
// shows), without trusting anything the client sends.

#include <optional>
#include <string>
#include <sys/types.h>

namespace Core {

// The uid owning the TCP socket whose local end is clientIp:clientPort and whose peer is
// serverIp:serverPort, both as numeric texts (IPv4, IPv6 or IPv4-mapped IPv6). Nothing
// when no such socket exists in this network namespace (it closed meanwhile) or the
// kernel cannot be asked.
std::optional<uid_t> TcpSocketOwner(const std::string& clientIp, int clientPort, const std::string& serverIp,
                                    int serverPort);

// The group whose members administer the service locally without a password.
inline constexpr const char* AdminGroupName = "quillon";

// True for root and for accounts in the group AdminGroupName (as primary or
// supplementary group). Read from the account databases at each call, so joining the
// group takes effect with the next connection.
bool IsLocalAdministrator(uid_t uid);

} // namespace Core
