#pragma once

// The network namespace a packet layer works in, kept as an open file of
// /proc/thread-self/ns/net from the thread that created the layer. A thread that is
// already in that namespace (every thread of the service, normally) does not enter it
// again: setns(CLONE_NEWNET) needs CAP_SYS_ADMIN even for the namespace the caller is in,
// and the service's unit does not grant it.

namespace Platform::Divert::Linux {

// Whether the calling thread is in the namespace of netNs. A failed check answers false,
// so the caller enters the namespace as before.
bool ThreadIsInNamespace(int netNs);

} // namespace Platform::Divert::Linux
