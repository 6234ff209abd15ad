#include <string>

#include "backend_pid.h"
#include "backend_record.h"
#include "run_event.h"
#include "text_format.h"

namespace velnora {

void kill_backend() {
  uint32_t pid = BACKEND_PID.load();
  if (pid == 0) return;
  Out("[Shell] Killing backend process PID: " + std::to_string(pid));
  // Until the waiter clears the id it has not reaped the process, so the id is still the backend's.
  StopProcess(static_cast<pid_t>(pid), [pid] { return BACKEND_PID.load() != pid; });
}

void handle_run_event(RunEvent event) {
  switch (event) {
    case RunEvent::kExitRequested:
      Out("[Shell] Exit requested, killing backend...");
      break;
    case RunEvent::kExit:
      Out("[Shell] Exiting, killing backend...");
      break;
  }
  kill_backend();
}

}  // namespace velnora
