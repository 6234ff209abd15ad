#pragma once
// The one value the shell's threads share: the running backend's process id,
// 0 for none. The launcher stores it once, the waiter clears it once the
// backend has ended (before reaping it, so the id cannot pass to another
// process while it is stored), and the exit handling reads it.

#include <atomic>
#include <cstdint>

namespace velnora {

extern std::atomic<uint32_t> BACKEND_PID;

}  // namespace velnora
