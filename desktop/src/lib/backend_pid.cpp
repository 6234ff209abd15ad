#include "backend_pid.h"

namespace velnora {

std::atomic<uint32_t> BACKEND_PID{0};

}  // namespace velnora
