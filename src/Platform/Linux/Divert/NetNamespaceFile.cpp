/*
 * Compares the device and inode of netNs with those of the calling thread's own network namespace
 * link; equal pairs mean the same namespace.
 */
#include "Platform/Linux/Divert/NetNamespaceFile.h"

#include <sys/stat.h>

namespace Platform::Divert::Linux {

bool ThreadIsInNamespace(int netNs) {
  struct stat target {};
  struct stat current {};
  if (::fstat(netNs, &target) != 0) return false;
  if (::stat("/proc/thread-self/ns/net", &current) != 0) return false;
  return target.st_dev == current.st_dev && target.st_ino == current.st_ino;
}

} // namespace Platform::Divert::Linux
