/*
 * Tests TPasswordHash end to end. Hash produces a "pbkdf2-sha256$rounds$salt$hash" text with a
 * fresh salt, and Verify checks a password against either that form or a legacy plain value.
 * Upgrade turns plain values into the hashed form and leaves hashed ones alone, and an empty
 * stored value means no password. A stored text that only partly matches the hashed form is
 * handled as plain text.
 */
#include "Cross/PasswordHash.h"

#include <gtest/gtest.h>

using namespace Cross;

namespace {
// Low round counts keep the tests fast; the format and the checks do not depend on it.
constexpr int kFast = 1000;
} // namespace

TEST(PasswordHashTest, HashedFormVerifies) {
  const std::string stored = TPasswordHash::Hash("s3cret ünïcode", kFast);
  // rfind with start 0 returning 0 is a starts-with check on the scheme and round count.
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
  EXPECT_TRUE(TPasswordHash::IsHashed(stored));
  // The stored form must not contain the password text.
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_TRUE(TPasswordHash::Verify(stored, "s3cret ünïcode"));
  EXPECT_FALSE(TPasswordHash::Verify(stored, "s3cret ünïcodE"));
  EXPECT_FALSE(TPasswordHash::Verify(stored, ""));
  EXPECT_FALSE(TPasswordHash::Verify(stored, stored)); // the stored text is not the password
  // A fresh salt every time.
  EXPECT_NE(TPasswordHash::Hash("s3cret ünïcode", kFast), stored);
}

TEST(PasswordHashTest, DefaultRoundsAreUsedWithoutArgument) {
  const std::string stored = TPasswordHash::Hash("x");
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$" + std::to_string(TPasswordHash::DefaultIterations) + "$", 0), 0u);
  EXPECT_TRUE(TPasswordHash::Verify(stored, "x"));
}

// Fixed salt, rounds and digest make this test fail on any change to field order, encoding or
// derivation.
TEST(PasswordHashTest, KnownAnswerPinsTheFormat) {
  // PBKDF2-HMAC-SHA256("password", "salt", 1 round, 32 bytes) =
  // 120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b
  const std::string stored = "pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=";
  EXPECT_TRUE(TPasswordHash::IsHashed(stored));
  EXPECT_TRUE(TPasswordHash::Verify(stored, "password"));
  EXPECT_FALSE(TPasswordHash::Verify(stored, "passwore"));
}

// Hashing an empty password yields an empty string, not a hash, and an empty stored value matches
// only empty input.
TEST(PasswordHashTest, EmptyMeansNoPassword) {
  EXPECT_EQ(TPasswordHash::Hash(""), "");
  EXPECT_TRUE(TPasswordHash::Verify("", ""));
  EXPECT_FALSE(TPasswordHash::Verify("", "anything"));
  EXPECT_EQ(TPasswordHash::Upgrade(""), "");
}

// Plain stored values are compared exactly, including case and length, and Upgrade of an already
// hashed value returns it unchanged.
TEST(PasswordHashTest, LegacyPlainValueVerifiesAndUpgrades) {
  EXPECT_FALSE(TPasswordHash::IsHashed("letmein"));
  EXPECT_TRUE(TPasswordHash::Verify("letmein", "letmein"));
  EXPECT_FALSE(TPasswordHash::Verify("letmein", "letmei"));
  EXPECT_FALSE(TPasswordHash::Verify("letmein", "Letmein"));

  const std::string upgraded = TPasswordHash::Upgrade("letmein", kFast);
  EXPECT_TRUE(TPasswordHash::IsHashed(upgraded));
  EXPECT_TRUE(TPasswordHash::Verify(upgraded, "letmein"));
  EXPECT_EQ(TPasswordHash::Upgrade(upgraded, kFast), upgraded); // already hashed: unchanged
}

// Each entry breaks one rule of the hashed form, so IsHashed rejects it and Verify falls back to
// plain comparison.
TEST(PasswordHashTest, MalformedHashedFormsAreTreatedAsPlainText) {
  const char* malformed[] = {
      "pbkdf2-sha256$1$c2FsdA==",                                        // missing part
      "pbkdf2-sha256$x$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=", // rounds not a number
      "pbkdf2-sha256$0$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=", // zero rounds
      "pbkdf2-sha256$999999999$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=", // absurd rounds
      "pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWY",   // short hash
      "pbkdf2-sha256$1$$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",   // empty salt
      "pbkdf2-sha1$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",   // other scheme
      "pbkdf2-sha256$1$c2Fs*A==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=", // not Base64
  };
  for (const char* text : malformed) {
    EXPECT_FALSE(TPasswordHash::IsHashed(text)) << text;
    EXPECT_FALSE(TPasswordHash::Verify(text, "password")) << text;
    // Because of that fallback, the stored text itself is the only password that verifies.
    EXPECT_TRUE(TPasswordHash::Verify(text, text)) << text;
  }
}
