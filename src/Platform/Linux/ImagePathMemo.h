#pragma once

// Image paths of processes read while they still ran, for the moment after they end.
//
// The engine reads a process's image path when it first meets the process, which for a
// short-lived program is its first connection's flow event; such a program may have ended
// by then, and /proc no longer says what it ran. The flow layer therefore reads the path
// the moment the kernel reports the flow (RememberImagePath), and GetImagePath falls back
// on what was read then (RecalledImagePath).
//
// Process-wide, bounded (the oldest entries go first), any thread.

#include "Platform/Processes.h"

#include <string>

namespace Platform::Linux {

// Reads /proc/<pid>/exe now, unless it was read in the last few seconds.
void RememberImagePath(TProcessId processId);
// Reads /proc/<pid>/exe now: the process has just started another program, so what was
// read for it before no longer holds (forgotten when the new one cannot be read).
void RereadImagePath(TProcessId processId);
// The path read for the process within the last minute; empty when there is none.
std::string RecalledImagePath(TProcessId processId);

} // namespace Platform::Linux
