#pragma once

// Deterministic crashes for the fault tests. ORVEX_CRASH_AFTER names a point, optionally with
// the count of passes to let through first ("C-commit" or "C-commit@3"): the process kills itself
// with SIGKILL when it passes that point, as a power cut or a crash would end it, leaving every
// file and connection as it was. Unset (as on every plant), a pass costs one atomic load.
void crashPoint(const char *name);
