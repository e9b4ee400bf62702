#include "Common/Types/NaturalCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace Common;

namespace {
int Sign(int V) { return (V > 0) - (V < 0); }
} // namespace

TEST(NaturalCompare, CaseTable) {
  struct TCase {
    const char* A;
    const char* B;
    int Expected; // sign
  };
  const TCase cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"abc", "ABC", 0},             // case-insensitive
      {"file2", "file10", -1},       // numbers by value
      {"file10", "file9", 1},
      {"x007", "x7", -1},            // same value: more leading zeros first...
      {"a01b2", "a1b1", 1},          // ...but only when otherwise equal
      {"a1b1", "a01b2", -1},
      {"a01b2", "a1b2", -1},
      {"a1b2", "a01b3", -1},
      {"0", "00", 1},
      {"v1.2.10", "v1.2.9", 1},
      {"2string", "string", -1},     // a number before a letter
      {"a1", "a", 1},                // longer text after its prefix
      // Runs far beyond 64 bits compare without overflow.
      {"n123456789012345678901234567890", "n123456789012345678901234567891", -1},
      {"n99999999999999999999", "n100000000000000000000", -1},
      {"n000000000000000000000000000001", "n2", -1},
      {"ÄPFEL", "äpfel", 0},         // Latin-1 letters fold
      {"ПРОЦЕСС", "процесс", 0},      // Cyrillic folds
      {"Zeta", "Äpfel", -1},         // non-ASCII after ASCII letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " vs " + c.B);
    EXPECT_EQ(Sign(NaturalCompare(c.A, c.B)), c.Expected);
    EXPECT_EQ(Sign(NaturalCompare(c.B, c.A)), -c.Expected);
  }
}

TEST(NaturalCompare, SortsLikeExplorer) {
  const std::vector<std::string> expected = {"2string", "3string", "20string", "st2ring", "st3ring",
                                             "st20ring", "string2", "string3", "string20"};
  std::vector<std::string> names = expected;
  std::shuffle(names.begin(), names.end(), std::mt19937(42));
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; });
  EXPECT_EQ(names, expected);
}

TEST(NaturalCompare, InvalidUtf8DoesNotReadPastTheEnd) {
  const std::string truncated = "name\xD0"; // first byte of a two-byte sequence, nothing after
  EXPECT_NE(NaturalCompare(truncated, "name"), 0);
  EXPECT_EQ(NaturalCompare(truncated, truncated), 0);
}
