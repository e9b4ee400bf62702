#pragma once

// Netfilter netlink messages as the queue and log sockets build and read them: a netlink
// header, the subsystem's nfgenmsg and attributes, each padded to four bytes.

#include <arpa/inet.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Platform::Divert::Linux {

constexpr std::size_t NfAlign(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One request to a netfilter subsystem about resource resId (a queue or log group).
class TNfMessage {
public:
  TNfMessage(std::uint8_t subsystem, std::uint8_t type, std::uint16_t flags, std::uint16_t resId,
             std::uint32_t sequence) {
    FData.resize(NLMSG_HDRLEN + NfAlign(sizeof(nfgenmsg)));
    auto* header = reinterpret_cast<nlmsghdr*>(FData.data());
    header->nlmsg_type = static_cast<std::uint16_t>(subsystem << 8 | type);
    header->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    header->nlmsg_seq = sequence;
    auto* general = reinterpret_cast<nfgenmsg*>(FData.data() + NLMSG_HDRLEN);
    general->nfgen_family = AF_UNSPEC;
    general->version = NFNETLINK_V0;
    general->res_id = htons(resId);
  }
  void Attr(std::uint16_t type, const void* data, std::size_t size) {
    const std::size_t at = FData.size();
    FData.resize(at + NfAlign(NLA_HDRLEN + size));
    auto* attr = reinterpret_cast<nlattr*>(FData.data() + at);
    attr->nla_type = type;
    attr->nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
    std::memcpy(FData.data() + at + NLA_HDRLEN, data, size);
  }
  void AttrU32(std::uint16_t type, std::uint32_t hostValue) {
    const std::uint32_t value = htonl(hostValue);
    Attr(type, &value, sizeof value);
  }
  const std::vector<std::uint8_t>& Finish() {
    reinterpret_cast<nlmsghdr*>(FData.data())->nlmsg_len = static_cast<std::uint32_t>(FData.size());
    return FData;
  }

private:
  std::vector<std::uint8_t> FData;
};

// Calls visit(type, value, size) for each attribute of a netfilter message, in order,
// stopping at the first one whose length does not fit the message.
template <class TVisit>
void NfForEachAttr(const nlmsghdr* header, TVisit&& visit) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(header);
  std::size_t offset = NLMSG_HDRLEN + NfAlign(sizeof(nfgenmsg));
  while (offset + NLA_HDRLEN <= header->nlmsg_len) {
    const auto* attr = reinterpret_cast<const nlattr*>(base + offset);
    if (attr->nla_len < NLA_HDRLEN || offset + attr->nla_len > header->nlmsg_len) break;
    visit(static_cast<std::uint16_t>(attr->nla_type & NLA_TYPE_MASK), base + offset + NLA_HDRLEN,
          static_cast<std::size_t>(attr->nla_len - NLA_HDRLEN));
    offset += NfAlign(attr->nla_len);
  }
}

// A big-endian 32-bit attribute value, read from any alignment.
inline std::uint32_t NfReadBE32(const void* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return ntohl(value);
}

} // namespace Platform::Divert::Linux
