#pragma once
// Process resource limits the service sets for itself at start.

namespace platform {

// Raises the soft limit on open files to the hard limit: every connection
// holds a descriptor, and the usual soft 1,024 lets a thousand idle clients
// lock everyone else out. Failing to raise it is not fatal.
void RaiseOpenFileLimit();

}  // namespace platform
