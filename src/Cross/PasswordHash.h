#pragma once

// Stored form of the service's access password: a salted PBKDF2-HMAC-SHA256 hash in a
// self-describing text, "pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>", so the
// CONFIG table never holds the password itself. The empty password stays the empty text
// ("no password": only the empty password matches it). A stored text that is not in the
// hashed form is a plain password from an older database; it still verifies, and its
// owner replaces it with its hash (IsHashed tells when).
//
// Hashing and verifying cost about DefaultIterations PBKDF2 rounds, some tens of
// milliseconds; callers that verify on every request cache the result.

#include <string>
#include <string_view>

namespace Cross {

class TPasswordHash {
public:
  // Measured on the build machine: 150,000 rounds take about 35 ms.
  static constexpr int DefaultIterations = 150'000;

  // A new stored form with a fresh 16-byte random salt; "" for "". Raises
  // Common::Exception when OpenSSL fails.
  static std::string Hash(std::string_view password, int iterations = DefaultIterations);

  // True when password matches the stored form: the hashed form by recomputing the hash,
  // a legacy plain text by equality, "" only by "". The final comparison takes the same
  // time wherever the texts differ.
  static bool Verify(std::string_view stored, std::string_view password);

  // The stored text is in the hashed form (and well-formed).
  static bool IsHashed(std::string_view stored);

  // The text that should be stored for a loaded value: "" stays "", a hashed form stays
  // as it is, a legacy plain password becomes its hash.
  static std::string Upgrade(std::string_view stored, int iterations = DefaultIterations);
};

} // namespace Cross
