#pragma once
// The shell's answer to the end of its event loop: the backend it started must
// not outlive it.

namespace velnora {

enum class RunEvent {
  kExitRequested,  // the last window is closing (or SIGTERM/SIGINT asked for it)
  kExit,           // the event loop is ending
};

// Prints the event's line and stops the backend; never holds the exit back.
void handle_run_event(RunEvent event);

// Stops the backend in BACKEND_PID, if any: SIGTERM, a wait until the waiter
// has seen the end (at most 10 s), then SIGKILL.
void kill_backend();

}  // namespace velnora
