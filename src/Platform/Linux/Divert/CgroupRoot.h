#pragma once

// The root of the cgroup v2 hierarchy, where the backend attaches its socket programs so
// that they see the sockets of every process.
//
// Where the calling thread's mount namespace has no cgroup2 file system mounted (a
// program started by "ip netns exec", which mounts a fresh /sys over the one that held
// it; a system that mounts only cgroup v1), the hierarchy is mounted on a temporary
// folder, opened, and unmounted again at once: the open directory keeps it reachable, and
// nothing stays visible in the file system.

#include <string>

namespace Platform::Divert::Linux {

// A read-only directory descriptor (O_CLOEXEC) of the cgroup v2 root, owned by the caller;
// -1 with a text saying why in error.
int OpenCgroup2Root(std::string& error);

} // namespace Platform::Divert::Linux
