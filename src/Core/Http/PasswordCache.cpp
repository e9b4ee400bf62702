/*
 * Answers password checks from one remembered success. Verify keys that memory by the stored form,
 * read at the start, and by an HMAC of the offered password under a random per-instance key. It
 * runs the full check only on a miss. FLock guards the remembered triple for short reads and
 * writes, and FVerifyLock lets only one full check run at a time.
 */
#include "Core/Http/PasswordCache.h"

#include "Common/Exceptions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace Core {

namespace {
const char* const kPasswordCacheUnit = "Core.Http.Server";
} // namespace

TPasswordCache::TPasswordCache(TPasswordCheck check) : FCheck(std::move(check)) {
  QL_ASSERT(kPasswordCacheUnit, FCheck.Verify && FCheck.IsEmpty);
  // RAND_bytes returns 1 only on success; any other result raises, so no cache exists with an
  // undrawn key.
  if (RAND_bytes(FKey.data(), static_cast<int>(FKey.size())) != 1)
    throw Common::Exception("Cannot draw a random key for the password cache");
}

TPasswordCache::TDigest TPasswordCache::Digest(const std::string& password) const {
  TDigest digest{};
  unsigned int length = 0;
  // HMAC returns null on failure; a length other than SHA-256's 32 bytes also raises, so a partial
  // digest is never compared.
  if (HMAC(EVP_sha256(), FKey.data(), static_cast<int>(FKey.size()),
           reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest.data(), &length) == nullptr ||
      length != digest.size())
    throw Common::Exception("Cannot compute the password digest");
  return digest;
}

bool TPasswordCache::Remembered(const std::string& storedForm, const TDigest& digest) {
  std::lock_guard<std::mutex> lock(FLock);
  return FValid && FStoredForm == storedForm && CRYPTO_memcmp(FDigest.data(), digest.data(), digest.size()) == 0;
}

bool TPasswordCache::Verify(const std::string& password) {
  // Without StoredForm there is nothing to key a memory on: every call is a full check, still one
  // at a time.
  if (!FCheck.StoredForm) {
    std::lock_guard<std::mutex> verify(FVerifyLock);
    return FCheck.Verify(password);
  }
  // Read before verifying: should the password change meanwhile, the entry is keyed by
  // the older form and will not match again.
  const std::string storedForm = FCheck.StoredForm();
  const TDigest digest = Digest(password);
  if (Remembered(storedForm, digest)) return true;

  // Asking again under FVerifyLock lets threads that queued behind one full check reuse its result
  // instead of repeating it.
  std::lock_guard<std::mutex> verify(FVerifyLock);
  if (Remembered(storedForm, digest)) return true; // another thread verified it meanwhile
  if (!FCheck.Verify(password)) return false;
  std::lock_guard<std::mutex> lock(FLock);
  FValid = true;
  FStoredForm = storedForm;
  FDigest = digest;
  return true;
}

} // namespace Core
