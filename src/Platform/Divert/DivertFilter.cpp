/*
 * Parses a filter text into a flat array of nodes and tests packet or flow fields against it.
 * TFilterParser is a recursive-descent parser. It appends nodes to the filter's FNodes, stores the
 * operand lists of "&&"/"||" chains contiguously in FOperands (addressed by First/Count), and
 * leaves the root index in FRoot. TFilterFields::FromPacket and FromFlow reduce a packet or a flow
 * address to direction, protocol, and local/remote addresses and ports. Addresses are kept in
 * TFilterAddr's Hi/Lo form, with IPv4 stored as an IPv4-mapped address. Parse checks which fields
 * the layer allows, so Match only compares values.
 */
#include "Platform/Divert/DivertFilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace Platform::Divert {

namespace {

// Parentheses and negations nest at most this deep; deeper texts are rejected so that
// neither the parser nor the evaluation can run out of stack.
constexpr int kMaxDepth = 64;

// A length mismatch is false at once, so the empty view PeekIdent returns for a non-identifier
// never equals a keyword; each byte is lowered through unsigned char so bytes above 127 do not
// reach tolower as negative values.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// '.' is an identifier character, so "tcp.x" is read as one unknown name rather than "tcp"
// followed by junk.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
// Covers dotted IPv4 and colon-separated IPv6 text; the run is only collected here, and inet_pton
// decides whether it is a valid address.
bool IsAddrChar(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':'; }


// Serves both address comparisons (TFilterAddr) and port comparisons (uint32); the trailing false
// only covers an op value outside the enumerators.
template <typename T>
bool Compare(TDivertFilter::TCompareOp op, const T& a, const T& b) {
  using Op = TDivertFilter::TCompareOp;
  switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
  }
  return false;
}

// Used only to build the "not valid for the ... layer" error text.
const char* LayerName(WINDIVERT_LAYER layer) {
  switch (layer) {
    case WINDIVERT_LAYER_NETWORK: return "NETWORK";
    case WINDIVERT_LAYER_NETWORK_FORWARD: return "NETWORK_FORWARD";
    case WINDIVERT_LAYER_FLOW: return "FLOW";
    case WINDIVERT_LAYER_SOCKET: return "SOCKET";
    case WINDIVERT_LAYER_REFLECT: return "REFLECT";
  }
  return "unknown";
}

} // namespace

// ---------------------------------------------------------------------------------------

TFilterAddr TFilterAddr::FromIPv4(std::uint32_t networkOrder) {
  TFilterAddr result;
  result.Lo = 0x0000FFFF00000000ull | ntohl(networkOrder);
  return result;
}

TFilterAddr TFilterAddr::FromIPv6(const std::uint8_t bytes[16]) {
  TFilterAddr result;
  // Bytes are shifted in big-endian order: bytes[0] ends up as the top byte of Hi and bytes[15] as
  // the low byte of Lo.
  for (int i = 0; i < 8; ++i) result.Hi = (result.Hi << 8) | bytes[i];
  for (int i = 8; i < 16; ++i) result.Lo = (result.Lo << 8) | bytes[i];
  return result;
}

bool TFilterAddr::IsLoopback() const {
  if (Hi != 0) return false;
  if ((Lo >> 32) == 0x0000FFFF) return ((Lo >> 24) & 0xFF) == 127;
  return Lo == 1;
}

TFilterAddr TFilterAddr::FromIPAddr(const Common::TIPAddr& addr) {
  // FromIPv4 treats V4Addr as network byte order.
  return addr.Ver == Common::atIPv4 ? FromIPv4(addr.V4Addr) : FromIPv6(addr.V6Addr.Byte);
}

// Flow tuples hold each address as 32-bit host-order words with the first bytes of the address in
// words[3], so bytes 0–3 come from words[3]. An IPv4 flow uses only words[0]; htonl turns it into
// the network order that FromIPv4 reverses.
TFilterAddr TFilterAddr::FromFlowWords(const UINT32 words[4], bool ipv6) {
  if (!ipv6) return FromIPv4(htonl(words[0]));
  std::uint8_t bytes[16];
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = htonl(words[3 - i]);
    std::memcpy(bytes + 4 * i, &word, 4);
  }
  return FromIPv6(bytes);
}

bool TFilterFields::FromPacket(const void* packet, UINT packetLen, const WINDIVERT_ADDRESS& addr,
                               TFilterFields& fields) {
  PWINDIVERT_IPHDR ip = nullptr;
  PWINDIVERT_IPV6HDR ip6 = nullptr;
  PWINDIVERT_TCPHDR tcp = nullptr;
  PWINDIVERT_UDPHDR udp = nullptr;
  UINT8 protocol = 0;
  // Fails for data that does not parse as an IP packet; fields is then left unchanged.
  if (!WinDivertHelperParsePacket(packet, packetLen, &ip, &ip6, &protocol, nullptr, nullptr, &tcp, &udp, nullptr,
                                  nullptr, nullptr, nullptr))
    return false;

  // Reset first so that a packet without TCP or UDP gets HasPorts false and zero ports, instead of
  // values left from an earlier call.
  fields = TFilterFields{};
  fields.Outbound = addr.Outbound;
  fields.Loopback = addr.Loopback;
  fields.Impostor = addr.Impostor;
  fields.IsIP = true;
  fields.IPv6 = ip6 != nullptr;
  fields.Protocol = protocol;

  TFilterAddr src, dst;
  if (ip) {
    src = TFilterAddr::FromIPv4(ip->SrcAddr);
    dst = TFilterAddr::FromIPv4(ip->DstAddr);
  } else {
    // The IPv6 addresses are read as raw bytes at their header offsets, so they stay in packet
    // (network) order for FromIPv6.
    const auto* header = reinterpret_cast<const std::uint8_t*>(ip6);
    src = TFilterAddr::FromIPv6(header + offsetof(WINDIVERT_IPV6HDR, SrcAddr));
    dst = TFilterAddr::FromIPv6(header + offsetof(WINDIVERT_IPV6HDR, DstAddr));
  }
  // Ports are only taken from TCP and UDP headers; for other protocols every port test is false
  // (see EvalLeaf).
  std::uint16_t srcPort = 0, dstPort = 0;
  if (tcp) {
    fields.HasPorts = true;
    srcPort = ntohs(tcp->SrcPort);
    dstPort = ntohs(tcp->DstPort);
  } else if (udp) {
    fields.HasPorts = true;
    srcPort = ntohs(udp->SrcPort);
    dstPort = ntohs(udp->DstPort);
  }
  fields.LocalAddr = fields.Outbound ? src : dst;
  fields.RemoteAddr = fields.Outbound ? dst : src;
  fields.LocalPort = fields.Outbound ? srcPort : dstPort;
  fields.RemotePort = fields.Outbound ? dstPort : srcPort;
  return true;
}

// The flow tuple already names local and remote, so nothing is swapped here, and its ports are
// used as stored, with no ntohs.
TFilterFields TFilterFields::FromFlow(const WINDIVERT_ADDRESS& addr) {
  TFilterFields fields;
  const WINDIVERT_DATA_TUPLE& tuple = addr.Flow.DataTuple;
  fields.Outbound = addr.Outbound;
  fields.Loopback = addr.Loopback;
  fields.Impostor = addr.Impostor;
  fields.IPv6 = addr.IPv6;
  fields.IsIP = true;
  fields.Protocol = tuple.Protocol;
  fields.HasPorts = true;
  fields.LocalPort = tuple.LocalPort;
  fields.RemotePort = tuple.RemotePort;
  fields.LocalAddr = TFilterAddr::FromFlowWords(tuple.LocalAddr, addr.IPv6);
  fields.RemoteAddr = TFilterAddr::FromFlowWords(tuple.RemoteAddr, addr.IPv6);
  return fields;
}

std::string TFilterError::ToString() const {
  // Position is 1-based because FailAt stores the index plus one.
  return "Filter error at position " + std::to_string(Position) + ": " + Message;
}

// ---------------------------------------------------------------------------------------
// Recursive descent over the text; each parse function returns a node index, or -1 after
// recording the first error.

class TFilterParser {
public:
  // FText views the string owned by the filter being built, which stays alive for as long as the
  // parser does.
  TFilterParser(std::string_view text, TDivertFilter& filter) : FText(text), FFilter(filter) {}

  // The whole text must form one "||" expression. An empty text fails in ParseTerm with "found the
  // end of the filter", and "tcp )" fails on the stray ')'.
  bool Run(TFilterError& error) {
    FFilter.FRoot = ParseOr();
    if (FFailed) {
      error = FError;
      return false;
    }
    SkipSpace();
    if (FPos < FText.size()) {
      Fail("unexpected '" + std::string(1, FText[FPos]) + "'");
      error = FError;
      return false;
    }
    return true;
  }

private:
  using TNode = TDivertFilter::TNode;
  using TKind = TDivertFilter::TNodeKind;

  std::int32_t Fail(const std::string& message) { return FailAt(message, FPos); }

  // Only the first failure is recorded; later calls just return -1 as the error unwinds, so the
  // reported position is where parsing first went wrong.
  std::int32_t FailAt(const std::string& message, std::size_t pos) {
    if (!FFailed) {
      FFailed = true;
      FError.Message = message;
      FError.Position = pos + 1;
    }
    return -1;
  }

  void SkipSpace() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
  }

  // A symbol such as "&&"; no word boundary needed.
  bool AcceptSymbol(std::string_view symbol) {
    SkipSpace();
    // There is no word boundary, so "<" would also match the start of "<="; ParseOperator orders
    // its candidates to account for this.
    if (FText.substr(FPos, symbol.size()) != symbol) return false;
    FPos += symbol.size();
    return true;
  }

  // Only leading whitespace is consumed; the identifier itself is left for the caller to accept.
  std::string_view PeekIdent() {
    SkipSpace();
    if (FPos >= FText.size() || !IsIdentStart(FText[FPos])) return {};
    std::size_t end = FPos + 1;
    while (end < FText.size() && IsIdentChar(FText[end])) ++end;
    return FText.substr(FPos, end - FPos);
  }

  bool AcceptWord(std::string_view word) {
    const std::string_view ident = PeekIdent();
    // The whole identifier must equal the word, so "order" is not taken as "or" followed by "der",
    // and "android" is not taken as "and".
    if (!EqualsNoCase(ident, word)) return false;
    FPos += ident.size();
    return true;
  }

  std::int32_t Add(const TNode& node) {
    FFilter.FNodes.push_back(node);
    // Children are always added before their parent, so an operand's index is lower than the index
    // of the node that refers to it.
    return static_cast<std::int32_t>(FFilter.FNodes.size() - 1);
  }

  // Both "&&" chains and "||" chains: one n-ary node, or the single operand itself.
  template <typename ParseOperand, typename AcceptOperator>
  std::int32_t ParseChain(TKind kind, ParseOperand parseOperand, AcceptOperator acceptOperator) {
    // Operands are gathered locally and appended to FOperands only at the end, because nested
    // chains inside them append their own lists first; this keeps each node's First..First+Count
    // range contiguous.
    std::vector<std::int32_t> operands;
    const std::int32_t first = parseOperand();
    if (first < 0) return -1;
    operands.push_back(first);
    while (acceptOperator()) {
      const std::int32_t next = parseOperand();
      if (next < 0) return -1;
      operands.push_back(next);
    }
    // A chain of one operand gets no wrapper node, so "tcp" alone is a single Flag node.
    if (operands.size() == 1) return first;
    TNode node;
    node.Kind = kind;
    node.First = static_cast<std::uint32_t>(FFilter.FOperands.size());
    node.Count = static_cast<std::uint32_t>(operands.size());
    FFilter.FOperands.insert(FFilter.FOperands.end(), operands.begin(), operands.end());
    return Add(node);
  }

  // "||" chains are built from "&&" chains, so "and" binds tighter than "or": "a or b and c" means
  // a or (b and c).
  std::int32_t ParseOr() {
    return ParseChain(
        TKind::Or, [this] { return ParseAnd(); }, [this] { return AcceptSymbol("||") || AcceptWord("or"); });
  }

  std::int32_t ParseAnd() {
    return ParseChain(
        TKind::And, [this] { return ParseUnary(); }, [this] { return AcceptSymbol("&&") || AcceptWord("and"); });
  }

  std::int32_t ParseUnary() {
    SkipSpace();
    bool negation = false;
    // "!=" is not read as a negation, so a stray "!=" in term position reaches ParseTerm and is
    // reported there as an unexpected '!'.
    if (FText.substr(FPos, 1) == "!" && FText.substr(FPos, 2) != "!=") {
      ++FPos;
      negation = true;
    } else {
      negation = AcceptWord("not");
    }
    // A negation is parsed first, so "!(tcp)" becomes a Not node whose operand is parsed by the
    // recursive ParseUnary as a group.
    const bool group = !negation && AcceptSymbol("(");
    if (!negation && !group) return ParseTerm();

    // Negations and parentheses share one depth count, so 65 nested "!" or "(" fail with this
    // error.
    if (++FDepth > kMaxDepth) return Fail("filter nests too deeply");
    std::int32_t result;
    if (negation) {
      const std::int32_t operand = ParseUnary();
      if (operand < 0) return -1;
      TNode node;
      node.Kind = TKind::Not;
      node.Operand = operand;
      result = Add(node);
    } else {
      result = ParseOr();
      if (result < 0) return -1;
      if (!AcceptSymbol(")")) return Fail("expected ')'");
    }
    --FDepth;
    return result;
  }

  bool ParseOperator(TDivertFilter::TCompareOp& op) {
    using Op = TDivertFilter::TCompareOp;
    static constexpr struct {
      std::string_view Text;
      Op Value;
    } kOps[] = {{"==", Op::Eq}, {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge},
                {"=", Op::Eq},  {"<", Op::Lt},  {">", Op::Gt}};
    for (const auto& candidate : kOps)
      if (AcceptSymbol(candidate.Text)) {
        op = candidate.Value;
        return true;
      }
    return false;
  }

  std::int32_t ParseTerm() {
    SkipSpace();
    // The start of the name is saved so that errors about the field point at the name, not at what
    // follows it.
    const std::size_t start = FPos;
    const std::string_view name = PeekIdent();
    if (name.empty()) {
      if (FPos >= FText.size()) return Fail("expected a filter term, found the end of the filter");
      return Fail("expected a filter term, found '" + std::string(1, FText[FPos]) + "'");
    }
    FPos += name.size();

    TNode node;
    if (EqualsNoCase(name, "true") || EqualsNoCase(name, "false")) {
      node.Kind = TKind::Const;
      node.Value = EqualsNoCase(name, "true");
      return Add(node);
    }

    using TFlag = TDivertFilter::TFlag;
    static constexpr struct {
      std::string_view Name;
      TFlag Flag;
    } kFlags[] = {{"tcp", TFlag::Tcp},           {"udp", TFlag::Udp},          {"ip", TFlag::Ip},
                  {"ipv6", TFlag::IPv6},         {"inbound", TFlag::Inbound},  {"outbound", TFlag::Outbound},
                  {"loopback", TFlag::Loopback}, {"impostor", TFlag::Impostor}};

    // The REFLECT layer accepts no flags or fields, only true/false. Impostor is accepted only at
    // the NETWORK and NETWORK_FORWARD layers.
    const bool reflect = FFilter.FLayer == WINDIVERT_LAYER_REFLECT;
    auto invalidForLayer = [&] {
      return FailAt("field '" + std::string(name) + "' is not valid for the " + LayerName(FFilter.FLayer) + " layer",
                    start);
    };

    for (const auto& flag : kFlags) {
      if (!EqualsNoCase(name, flag.Name)) continue;
      const bool networkOnly = flag.Flag == TFlag::Impostor;
      if (reflect || (networkOnly && FFilter.FLayer != WINDIVERT_LAYER_NETWORK &&
                      FFilter.FLayer != WINDIVERT_LAYER_NETWORK_FORWARD))
        return invalidForLayer();
      node.Kind = TKind::Flag;
      node.Flag = flag.Flag;
      return Add(node);
    }

    const bool isAddr = EqualsNoCase(name, "remoteAddr") || EqualsNoCase(name, "localAddr");
    const bool isPort = EqualsNoCase(name, "remotePort") || EqualsNoCase(name, "localPort");
    if (!isAddr && !isPort) return FailAt("unknown field '" + std::string(name) + "'", start);
    if (reflect) return invalidForLayer();

    node.Side = std::tolower(static_cast<unsigned char>(name[0])) == 'r' ? TDivertFilter::TSide::Remote
                                                                         : TDivertFilter::TSide::Local;
    if (!ParseOperator(node.Op)) return Fail("expected a comparison operator after '" + std::string(name) + "'");

    SkipSpace();
    const std::size_t valueStart = FPos;
    if (isAddr) {
      std::size_t end = FPos;
      while (end < FText.size() && IsAddrChar(FText[end])) ++end;
      const std::string value(FText.substr(FPos, end - FPos));
      if (value.empty()) return Fail("expected an address after the operator");
      in_addr v4{};
      in6_addr v6{};
      if (value.find(':') == std::string::npos && ::inet_pton(AF_INET, value.c_str(), &v4) == 1)
        node.Addr = TFilterAddr::FromIPv4(v4.s_addr);
      else if (value.find(':') != std::string::npos && ::inet_pton(AF_INET6, value.c_str(), &v6) == 1)
        node.Addr = TFilterAddr::FromIPv6(v6.s6_addr);
      else
        return FailAt("'" + value + "' is not a valid address", valueStart);
      FPos = end;
      node.Kind = TKind::AddrCompare;
      return Add(node);
    }

    // A port number: decimal or 0x hexadecimal, at most 65535.
    std::size_t end = FPos;
    int base = 10;
    if (FText.substr(FPos, 2) == "0x" || FText.substr(FPos, 2) == "0X") {
      base = 16;
      end += 2;
    }
    const std::size_t digitsStart = end;
    std::uint64_t value = 0;
    // In base 10, the loop stops at the first hex letter, and the check below then rejects it:
    // "80abc" fails, while "0x1F90" gives 8080.
    while (end < FText.size() && std::isxdigit(static_cast<unsigned char>(FText[end]))) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(FText[end])));
      if (base == 10 && !std::isdigit(static_cast<unsigned char>(c))) break;
      value = value * base + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
      // Range is checked after every digit, so the value never grows past 0xFFFF * 16 + 15 before
      // it is rejected.
      if (value > 0xFFFF) return FailAt("port number out of range", valueStart);
      ++end;
    }
    // Rejects "0x" with no digits and a number that runs straight into an identifier character;
    // "80)" and "80 and tcp" pass.
    if (end == digitsStart || (end < FText.size() && IsIdentChar(FText[end])))
      return FailAt("expected a port number after the operator", valueStart);
    FPos = end;
    node.Kind = TKind::PortCompare;
    node.Number = static_cast<std::uint32_t>(value);
    return Add(node);
  }

  std::string_view FText;
  TDivertFilter& FFilter;
  std::size_t FPos = 0;
  int FDepth = 0;
  bool FFailed = false;
  TFilterError FError;
};

// ---------------------------------------------------------------------------------------

TDivertFilterPtr TDivertFilter::Parse(std::string_view text, WINDIVERT_LAYER layer, TFilterError* error) {
  // The text is copied into the filter before parsing because the parser and its error messages
  // work on that copy. On failure the filter is discarded, and error is written only when it is
  // non-null.
  std::shared_ptr<TDivertFilter> filter(new TDivertFilter);
  filter->FText = std::string(text);
  filter->FLayer = layer;
  TFilterParser parser(filter->FText, *filter);
  TFilterError parseError;
  if (!parser.Run(parseError)) {
    if (error) *error = parseError;
    return nullptr;
  }
  return filter;
}

// FRoot is only set by a successful Parse, which is the only way a filter is returned.
bool TDivertFilter::Match(const TFilterFields& fields) const { return Eval(FRoot, fields); }

namespace {

// The tests on packet fields; the composite nodes are TDivertFilter::Eval's. Inlined into
// the loops over "&&" and "||" operands, which is where a long LAN filter spends its time.
inline bool EvalLeaf(const TDivertFilter::TNode& node, const TFilterFields& f, bool& leaf) {
  using TKind = TDivertFilter::TNodeKind;
  using TFlag = TDivertFilter::TFlag;
  // leaf tells Eval whether this node was a field test; for Not, And and Or it is set to false and
  // the returned value means nothing.
  leaf = true;
  switch (node.Kind) {
    case TKind::AddrCompare:
      // A test on a field the packet does not have is false, whatever the operator.
      return f.IsIP && Compare(node.Op, node.Side == TDivertFilter::TSide::Remote ? f.RemoteAddr : f.LocalAddr,
                               node.Addr);
    case TKind::PortCompare:
      return f.HasPorts &&
             Compare(node.Op,
                     static_cast<std::uint32_t>(node.Side == TDivertFilter::TSide::Remote ? f.RemotePort : f.LocalPort),
                     node.Number);
    case TKind::Const:
      return node.Value;
    case TKind::Flag:
      switch (node.Flag) {
        case TFlag::Tcp: return f.IsIP && f.Protocol == IPPROTO_TCP;
        case TFlag::Udp: return f.IsIP && f.Protocol == IPPROTO_UDP;
        case TFlag::Ip: return f.IsIP && !f.IPv6;
        case TFlag::IPv6: return f.IsIP && f.IPv6;
        // Inbound is simply not Outbound; the flag tests carry no IsIP condition.
        case TFlag::Inbound: return !f.Outbound;
        case TFlag::Outbound: return f.Outbound;
        case TFlag::Loopback: return f.Loopback;
        case TFlag::Impostor: return f.Impostor;
      }
      return false;
    default:
      leaf = false;
      return false;
  }
}

} // namespace

// Leaves are answered directly. For "&&" and "||", each operand is first tried as a leaf, which
// avoids a recursive call for the common field tests. Evaluation stops early: "&&" at its first
// false operand, "||" at its first true one.
bool TDivertFilter::Eval(std::int32_t index, const TFilterFields& f) const {
  const TNode& node = FNodes[static_cast<std::size_t>(index)];
  bool leaf;
  const bool value = EvalLeaf(node, f, leaf);
  if (leaf) return value;
  auto operand = [&](std::uint32_t i) {
    const std::int32_t child = FOperands[node.First + i];
    bool childLeaf;
    const bool childValue = EvalLeaf(FNodes[static_cast<std::size_t>(child)], f, childLeaf);
    return childLeaf ? childValue : Eval(child, f);
  };
  switch (node.Kind) {
    case TNodeKind::Not:
      // A Not node's operand is a single index in Operand, not an entry in FOperands.
      return !Eval(node.Operand, f);
    case TNodeKind::And:
      for (std::uint32_t i = 0; i < node.Count; ++i)
        if (!operand(i)) return false;
      return true;
    case TNodeKind::Or:
      for (std::uint32_t i = 0; i < node.Count; ++i)
        if (operand(i)) return true;
      return false;
    default:
      return false;
  }
}

} // namespace Platform::Divert
