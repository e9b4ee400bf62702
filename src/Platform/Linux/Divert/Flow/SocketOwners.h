#pragma once

// Which process holds a socket: a map from socket inode to process id built from the
// links in /proc/<pid>/fd (about 40 ms for 300 processes), or from /proc/<pid>/fdinfo
// where fd may not be listed (another user's process without CAP_DAC_READ_SEARCH). A socket shared by several
// processes (inherited across fork) belongs to the newest of them, the highest pid,
// as the forked child is usually the one that uses it. Used from one thread at a time.

#include <cstdint>
#include <unordered_map>

namespace Platform::Divert::Linux {

class TSocketOwners {
public:
  // Rebuilds the map from /proc. Processes that vanish meanwhile are skipped.
  void Refresh();
  // 0 when the inode was not seen at the last refresh.
  std::uint32_t Find(std::uint32_t inode) const;
  // Find, refreshing first when the inode is unknown and the last refresh is older than
  // minAgeMs and than four times the last refresh's own cost (so a burst of unknown
  // sockets costs one scan, and rescans take at most a fifth of a core).
  std::uint32_t FindFresh(std::uint32_t inode, std::uint64_t minAgeMs);
  std::size_t Size() const { return FOwners.size(); }

private:
  // Adds the sockets of pid from /proc/<pid>/fdinfo.
  void ScanFdInfo(std::uint32_t pid);

  int FSockfsMountId = 0;         // 0 not read yet, -1 unreadable
  std::unordered_map<std::uint32_t, std::uint32_t> FOwners; // inode -> pid
  std::uint64_t FRefreshedMs = 0; // CLOCK_MONOTONIC ms of the last refresh, 0 never
  std::uint64_t FCostMs = 0;      // how long the last refresh took
};

} // namespace Platform::Divert::Linux
