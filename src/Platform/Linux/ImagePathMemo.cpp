#include "Platform/Linux/ImagePathMemo.h"

#include "Platform/Clock.h"

#include <climits>
#include <deque>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

namespace Platform::Linux {

namespace {

constexpr std::size_t kMaxEntries = 4096;
// A path read this recently is not read again (a process's many flows).
constexpr std::uint64_t kFreshMs = 5'000;
// How long a path is recalled: process ids are not reused that fast.
constexpr std::uint64_t kRecallMs = 60'000;
constexpr std::string_view kDeletedSuffix = " (deleted)";

struct TEntry {
  std::string Path;
  std::uint64_t ReadMs = 0;
};

struct TMemo {
  std::mutex Lock;
  std::unordered_map<TProcessId, TEntry> Entries; // guarded by Lock
  std::deque<TProcessId> Order;                   // guarded by Lock: oldest first
};

TMemo& Memo() {
  static TMemo memo;
  return memo;
}

std::string ReadImagePath(TProcessId processId) {
  const std::string link = "/proc/" + std::to_string(processId) + "/exe";
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  return path;
}

void Store(TProcessId processId, std::string path, std::uint64_t now) {
  TMemo& memo = Memo();
  std::lock_guard lock(memo.Lock);
  auto [it, added] = memo.Entries.try_emplace(processId);
  it->second = {std::move(path), now};
  if (!added) return;
  memo.Order.push_back(processId);
  while (memo.Order.size() > kMaxEntries) {
    memo.Entries.erase(memo.Order.front());
    memo.Order.pop_front();
  }
}

} // namespace

void RememberImagePath(TProcessId processId) {
  if (processId == 0) return;
  TMemo& memo = Memo();
  const std::uint64_t now = GetTickCount64();
  {
    std::lock_guard lock(memo.Lock);
    const auto it = memo.Entries.find(processId);
    if (it != memo.Entries.end() && now - it->second.ReadMs < kFreshMs) return;
  }
  std::string path = ReadImagePath(processId);
  if (!path.empty()) Store(processId, std::move(path), now);
}

void RereadImagePath(TProcessId processId) {
  if (processId == 0) return;
  std::string path = ReadImagePath(processId);
  if (!path.empty()) {
    Store(processId, std::move(path), GetTickCount64());
    return;
  }
  // Kept empty (it recalls nothing) so that the entry and its place in the order agree.
  TMemo& memo = Memo();
  std::lock_guard lock(memo.Lock);
  if (const auto it = memo.Entries.find(processId); it != memo.Entries.end()) it->second.Path.clear();
}

std::string RecalledImagePath(TProcessId processId) {
  TMemo& memo = Memo();
  std::lock_guard lock(memo.Lock);
  const auto it = memo.Entries.find(processId);
  if (it == memo.Entries.end() || GetTickCount64() - it->second.ReadMs > kRecallMs) return {};
  return it->second.Path;
}

} // namespace Platform::Linux
