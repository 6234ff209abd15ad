#pragma once
// Process resource limits the service sets for itself at start.

#include <cstddef>

namespace platform {

// Raises the soft limit on open files to the hard limit: every connection
// holds a descriptor, and the usual soft 1,024 lets a thousand idle clients
// lock everyone else out. Failing to raise it is not fatal.
void RaiseOpenFileLimit();
// The soft limit on open files now (1,024 when it cannot be read).
std::size_t OpenFileLimit();

}  // namespace platform
