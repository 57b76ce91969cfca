#pragma once

#include <functional>

// Deterministic crashes for the fault tests. ORVEX_CRASH_AFTER names a point, optionally with
// the count of passes to let through first ("C-commit" or "C-commit@3"): the process kills itself
// with SIGKILL when it passes that point, as a power cut or a crash would end it, leaving every
// file and connection as it was. Unset (as on every plant), a pass costs one atomic load.
// ORVEX_HANG_AT names a point where the thread that passes it stops for good, as a thread caught
// in a deadlock would (the watchdog tests); the rest of the process goes on. Unset, it costs nothing
// more.
void crashPoint(const char *name);

// For in-process fault tests: `hook` runs with the point's name on the thread that passes any point
// (a fault made there, or a wait), until it is set again; an empty one removes it. Plants never
// set it: unset, a pass costs one more atomic load.
void setCrashPointHook(std::function<void(const char *name)> hook);
