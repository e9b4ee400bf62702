/*
 * Builds and checks stored password texts. Hash draws a random salt, runs PBKDF2-HMAC-SHA256
 * through Derive, and joins the scheme, the iteration count and the Base64 salt and hash with '$'.
 * Verify parses the stored text with Parse. A well-formed text is checked by deriving again with
 * its own salt and count. Any other text is compared as a plain password through SHA-256 digests.
 * IsHashed and Upgrade rest on the same Parse, so any text that fails parsing is treated as plain.
 */
#include "Cross/PasswordHash.h"

#include "Common/Exceptions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Cross {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32; // SHA-256 output
constexpr std::size_t kDigestBytes = 32;
// Bounds for a stored iteration count: a tampered or corrupted row must not make every
// verification take minutes.
constexpr long kMinIterations = 1;
constexpr long kMaxIterations = 10'000'000;

struct TParsedHash {
  int Iterations;
  std::vector<unsigned char> Salt;
  std::vector<unsigned char> Hash;
};

std::string EncodeBase64(const unsigned char* data, int size) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, plus a terminating NUL,
  // hence the extra byte. The text is then cut to the returned length. For 16 bytes: 4 * 6 + 1 =
  // 25 bytes reserved, length 24.
  std::string text(std::size_t(4 * ((size + 2) / 3)) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, size);
  text.resize(std::size_t(length));
  return text;
}

// Strict decoding of one unbroken padded Base64 text; nothing for anything else.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
  // Only texts whose length is a multiple of 4 and whose characters are all from the Base64
  // alphabet or '=' reach EVP_DecodeBlock.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/' || c == '='))
      return std::nullopt;
  std::vector<unsigned char> data(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     int(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes; drop them.
  std::size_t size = std::size_t(length);
  // Example: "QQ==" decodes to 3 bytes; the two '=' remove two of them, leaving 1.
  if (text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  data.resize(size);
  return data;
}

std::optional<TParsedHash> Parse(std::string_view stored) {
  // scheme $ iterations $ salt $ hash
  std::string_view parts[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three parts end at a '$' and the fourth runs to the end, so fewer than three '$'
    // fails. A '$' left in the fourth part means more than four parts.
    const std::size_t end = i < 3 ? stored.find('$', start) : stored.size();
    if (end == std::string_view::npos) return std::nullopt;
    parts[i] = stored.substr(start, end - start);
    start = end + 1;
  }
  if (parts[0] != kScheme || parts[3].find('$') != std::string_view::npos) return std::nullopt;
  // At most nine digits keeps the accumulated value below 10^9, so it cannot overflow a long
  // before the range check.
  if (parts[1].empty() || parts[1].size() > 9) return std::nullopt;
  long iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return std::nullopt;
    iterations = iterations * 10 + (c - '0');
  }
  if (iterations < kMinIterations || iterations > kMaxIterations) return std::nullopt;
  auto salt = DecodeBase64(parts[2]);
  auto hash = DecodeBase64(parts[3]);
  // The salt may have any nonzero length. The hash must have exactly kHashBytes bytes, the length
  // that Verify compares.
  if (!salt || salt->empty() || !hash || hash->size() != kHashBytes) return std::nullopt;
  return TParsedHash{int(iterations), std::move(*salt), std::move(*hash)};
}

std::vector<unsigned char> Derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> hash(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()),
                        iterations, EVP_sha256(), kHashBytes, hash.data()) != 1)
    throw Common::Exception("Cannot compute the password hash");
  return hash;
}

std::array<unsigned char, kDigestBytes> Digest(std::string_view text) {
  std::array<unsigned char, kDigestBytes> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    throw Common::Exception("Cannot compute the password digest");
  return digest;
}

} // namespace

std::string TPasswordHash::Hash(std::string_view password, int iterations) {
  // The empty password is stored as the empty text, without salt or hashing.
  if (password.empty()) return {};
  if (iterations < kMinIterations || iterations > kMaxIterations)
    throw Common::Exception("Invalid password hash iteration count " + std::to_string(iterations));
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), kSaltBytes) != 1)
    throw Common::Exception("Cannot generate a salt for the password hash");
  const std::vector<unsigned char> hash = Derive(password, salt, iterations);
  std::string text(kScheme);
  text += '$';
  text += std::to_string(iterations);
  text += '$';
  text += EncodeBase64(salt.data(), kSaltBytes);
  text += '$';
  text += EncodeBase64(hash.data(), kHashBytes);
  return text;
}

bool TPasswordHash::Verify(std::string_view stored, std::string_view password) {
  if (stored.empty()) return password.empty();
  if (const auto parsed = Parse(stored)) {
    const std::vector<unsigned char> hash = Derive(password, parsed->Salt, parsed->Iterations);
    // Derive returns kHashBytes bytes and Parse requires the same count, so the compare covers
    // both buffers fully.
    return CRYPTO_memcmp(hash.data(), parsed->Hash.data(), kHashBytes) == 0;
  }
  // A plain password of an older database. Comparing digests keeps the time independent
  // of where, and whether in length, the two texts differ.
  return CRYPTO_memcmp(Digest(stored).data(), Digest(password).data(), kDigestBytes) == 0;
}

bool TPasswordHash::IsHashed(std::string_view stored) { return Parse(stored).has_value(); }

std::string TPasswordHash::Upgrade(std::string_view stored, int iterations) {
  // Only Parse decides. A text that starts like the hashed form but is malformed is hashed as if
  // it were a plain password.
  if (stored.empty() || IsHashed(stored)) return std::string(stored);
  return Hash(stored, iterations);
}

} // namespace Cross
