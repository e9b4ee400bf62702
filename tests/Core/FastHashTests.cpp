/*
 * Checks the flow keys built by MakeFlowKeyV4 and MakeFlowKeyV6 and the hash HashFlowKey takes of
 * them, using XXH64 from the xxhash library as the reference. The tests cover the packed byte
 * layout, the direction-independent XOR form, the zero hash of a key equal to its mirror,
 * sensitivity to each field, and the absence of collisions among 50,000 client flows. RandomEnds
 * supplies random endpoints for both key kinds.
 */
#include "Core/FastHash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <array>
#include <random>
#include <unordered_set>

using namespace Core;

namespace {

// The addresses are 16 bytes, so one set of ends feeds the IPv6 key and, through its leading
// bytes, the 13-byte IPv4 key.
struct TEnds {
  std::array<uint8_t, 16> AddrA, AddrB;
  uint16_t PortA, PortB;
  uint8_t Protocol;
};

TEnds RandomEnds(std::mt19937& Random) {
  TEnds ends;
  for (auto& b : ends.AddrA)
    b = static_cast<uint8_t>(Random());
  for (auto& b : ends.AddrB)
    b = static_cast<uint8_t>(Random());
  ends.PortA = static_cast<uint16_t>(Random());
  ends.PortB = static_cast<uint16_t>(Random());
  // The protocol is 6 or 17, chosen with equal odds.
  ends.Protocol = Random() % 2 ? 6 : 17;
  return ends;
}

} // namespace

// The IPv4 key is a, b, port A big-endian, port B and protocol: 8080 = 0x1F90 and 80 = 0x0050. The
// IPv6 key has the same order across 37 bytes: port 443 = 0x01BB at 32–33, 50000 = 0xC350 at
// 34–35, and the protocol at 36.
TEST(FastHash, KeyLayoutIsNetworkOrderAndPacked) {
  const uint8_t a[4] = {10, 0, 0, 1};
  const uint8_t b[4] = {192, 168, 1, 2};
  EXPECT_EQ(MakeFlowKeyV4(a, b, 8080, 80, 6),
            (TFlowKeyV4{10, 0, 0, 1, 192, 168, 1, 2, 0x1F, 0x90, 0x00, 0x50, 6}));
  uint8_t a6[16] = {0x20, 0x01, 0x0d, 0xb8};
  uint8_t b6[16] = {};
  a6[15] = 1;
  b6[15] = 2;
  const TFlowKeyV6 key = MakeFlowKeyV6(a6, b6, 443, 50000, 17);
  EXPECT_EQ(key[0], 0x20);
  EXPECT_EQ(key[15], 1);
  EXPECT_EQ(key[31], 2);
  EXPECT_EQ(key[32], 0x01);
  EXPECT_EQ(key[33], 0xBB);
  EXPECT_EQ(key[34], 0xC3);
  EXPECT_EQ(key[35], 0x50);
  EXPECT_EQ(key[36], 17);
}

// The hash is XXH64 (seed 0) of the key XOR XXH64 of the mirror key, and so the same for
// both directions of a flow.
TEST(FastHash, XorOfXxh64OfKeyAndMirror) {
  // The fixed seed makes every run draw the same 200 cases.
  std::mt19937 random(1);
  for (int i = 0; i < 200; ++i) {
    const TEnds e = RandomEnds(random);
    const TFlowKeyV4 v4 = MakeFlowKeyV4(e.AddrA.data(), e.AddrB.data(), e.PortA, e.PortB, e.Protocol);
    const TFlowKeyV4 v4Mirror = MakeFlowKeyV4(e.AddrB.data(), e.AddrA.data(), e.PortB, e.PortA, e.Protocol);
    EXPECT_EQ(HashFlowKey(v4), XXH64(v4.data(), v4.size(), 0) ^ XXH64(v4Mirror.data(), v4Mirror.size(), 0));
    EXPECT_EQ(HashFlowKey(v4), HashFlowKey(v4Mirror));

    const TFlowKeyV6 v6 = MakeFlowKeyV6(e.AddrA.data(), e.AddrB.data(), e.PortA, e.PortB, e.Protocol);
    const TFlowKeyV6 v6Mirror = MakeFlowKeyV6(e.AddrB.data(), e.AddrA.data(), e.PortB, e.PortA, e.Protocol);
    // This checks the pointer-and-length overload against the same XOR.
    EXPECT_EQ(HashFlowKey(v6.data(), v6.size()),
              XXH64(v6.data(), v6.size(), 0) ^ XXH64(v6Mirror.data(), v6Mirror.size(), 0));
    EXPECT_EQ(HashFlowKey(v6), HashFlowKey(v6Mirror));
    EXPECT_NE(HashFlowKey(v6), 0u);
  }
}

// When a key equals its mirror (same address and port on both sides), the two XXH64 values are
// equal and their XOR is 0.
TEST(FastHash, SelfMirrorKeyHashesToZero) {
  const uint8_t a[16] = {127, 0, 0, 1};
  EXPECT_EQ(HashFlowKey(MakeFlowKeyV4(a, a, 5353, 5353, 17)), 0u);
  EXPECT_EQ(HashFlowKey(MakeFlowKeyV6(a, a, 0, 0, 6)), 0u);
  // Same address, different ports: a real flow.
  EXPECT_NE(HashFlowKey(MakeFlowKeyV4(a, a, 5353, 5354, 17)), 0u);
}

// Each change alters the hash, including a swap of the ports alone: with the addresses unchanged,
// that is a different flow, not the mirror.
TEST(FastHash, EveryFieldMatters) {
  const uint8_t a[4] = {10, 0, 0, 1};
  const uint8_t b[4] = {10, 0, 0, 2};
  const uint8_t c[4] = {10, 0, 0, 3};
  const uint64_t base = HashFlowKey(MakeFlowKeyV4(a, b, 1000, 80, 6));
  EXPECT_NE(HashFlowKey(MakeFlowKeyV4(a, b, 1000, 80, 17)), base); // protocol
  EXPECT_NE(HashFlowKey(MakeFlowKeyV4(a, c, 1000, 80, 6)), base);  // address
  EXPECT_NE(HashFlowKey(MakeFlowKeyV4(a, b, 1001, 80, 6)), base);  // port
  EXPECT_NE(HashFlowKey(MakeFlowKeyV4(a, b, 80, 1000, 6)), base);  // ports swapped alone
}

// Fifty client hosts times 1000 source ports give 50,000 distinct flows to one server port, and
// all of their hashes must differ.
TEST(FastHash, DistinctFlowsDoNotCollide) {
  std::unordered_set<uint64_t> seen;
  const uint8_t server[4] = {93, 184, 216, 34};
  for (uint32_t host = 1; host <= 50; ++host) {
    const uint8_t client[4] = {192, 168, 0, static_cast<uint8_t>(host)};
    for (uint16_t port = 40000; port < 41000; ++port)
      seen.insert(HashFlowKey(MakeFlowKeyV4(client, server, port, 443, 6)));
  }
  EXPECT_EQ(seen.size(), 50'000u);
}
