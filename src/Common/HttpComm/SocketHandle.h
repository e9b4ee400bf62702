/*
 * Wraps a descriptor such as the one socket() returns, so every way out of the function that
 * opened it closes it.
 */
#pragma once

// Owns one socket descriptor; closes it when destroyed. Move-only.

#include <unistd.h>

#include <utility>

namespace Common {

class TSocketHandle {
public:
  TSocketHandle() = default;
  explicit TSocketHandle(int fd) : FFd(fd) {}
  ~TSocketHandle() { Reset(); }
  TSocketHandle(TSocketHandle&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TSocketHandle& operator=(TSocketHandle&& other) noexcept {
    // Without the self check, Reset would close the descriptor and the handle would then take back
    // -1.
    if (this != &other) {
      Reset();
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }
  TSocketHandle(const TSocketHandle&) = delete;
  TSocketHandle& operator=(const TSocketHandle&) = delete;

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

private:
  int FFd = -1;
};

} // namespace Common
