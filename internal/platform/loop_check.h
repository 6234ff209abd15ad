#pragma once
// An event-loop thread serves many connections at once: one call there that
// blocks (a database read, a sleep, a synchronous outbound call, a child
// process) stalls every one of them. The primitives that block report
// themselves here; a report from a loop thread is counted and names itself,
// and a debug build prints the first one.

#include <cstdint>
#include <string>

namespace platform {

// The calling thread runs an event loop from now on.
void MarkLoopThread();

// Called by a primitive that may block; `what` names it in the report.
void NoteBlocking(const char* what);

// Blocking calls made on loop threads since the start, and the first one's name.
uint64_t BlockingCallsOnLoop();
std::string FirstBlockingCallOnLoop();

}  // namespace platform
