#pragma once

// Checks the access password of each request without paying the stored hash's cost on
// every one: a console polls once a second over one connection, and the stored form is
// a PBKDF2 hash that takes tens of milliseconds to check.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Core {

// How the command server reaches the stored access password (wired by the engine to
// its Settings). All three are called on connection threads, several at once.
struct TPasswordCheck {
  // True when password opens the service; compares in constant time against the stored
  // form and may take tens of milliseconds. Required.
  std::function<bool(const std::string& password)> Verify;
  // True when no password is stored. Required.
  std::function<bool()> IsEmpty;
  // The stored form (any text that changes whenever the password changes). Optional:
  // without it every request is verified in full.
  std::function<std::string()> StoredForm;
};

class TPasswordCache {
public:
  explicit TPasswordCache(TPasswordCheck check);

  // Verify, answered from memory when password is the one last accepted and the stored
  // form has not changed since. The remembered password is kept only as an HMAC-SHA-256
  // under a key drawn at construction, and compared in constant time. Full checks run
  // one at a time, so a flood of guesses occupies one core, not all of them.
  bool Verify(const std::string& password);
  bool IsEmpty() const { return FCheck.IsEmpty(); }

private:
  using TDigest = std::array<unsigned char, 32>;
  TDigest Digest(const std::string& password) const;
  bool Remembered(const std::string& storedForm, const TDigest& digest);

  const TPasswordCheck FCheck;
  std::array<unsigned char, 32> FKey{};
  std::mutex FLock;                // guards the three fields below
  bool FValid = false;
  std::string FStoredForm;
  TDigest FDigest{};
  std::mutex FVerifyLock;          // one full verification at a time
};

} // namespace Core
