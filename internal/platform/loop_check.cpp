#include "platform/loop_check.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

thread_local bool loopThread = false;
std::atomic<uint64_t> blockingCalls{0};
// Written once, by the first report; read only after the count says it is there.
std::atomic<const char*> firstBlocking{nullptr};

}  // namespace

void MarkLoopThread() { loopThread = true; }

void NoteBlocking(const char* what) {
  if (!loopThread) return;
  const char* none = nullptr;
  bool first = firstBlocking.compare_exchange_strong(none, what);
  blockingCalls.fetch_add(1, std::memory_order_relaxed);
#ifndef NDEBUG
  if (first) std::fprintf(stderr, "blocking call on an event-loop thread: %s\n", what);
#else
  (void)first;
#endif
}

uint64_t BlockingCallsOnLoop() { return blockingCalls.load(std::memory_order_relaxed); }

std::string FirstBlockingCallOnLoop() {
  const char* what = firstBlocking.load();
  return what == nullptr ? std::string() : std::string(what);
}

}  // namespace platform
