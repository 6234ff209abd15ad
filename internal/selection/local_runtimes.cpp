/*
 * Caches one listing of the local runtimes for the whole process behind a mutex. A flag lets only
 * one caller list at a time while the others wait on a condition variable.
 */
#include "selection/local_runtimes.h"

#include <condition_variable>
#include <mutex>

#include "llm/llamacpp.h"

namespace selection {

namespace {

using Clock = std::chrono::steady_clock;

struct SharedLists {
  std::mutex mu;  // guards lists, fetched_at and listing
  std::condition_variable done;
  std::shared_ptr<const LocalRuntimeLists> lists;
  Clock::time_point fetched_at;
  bool listing = false;
};

SharedLists& shared() {
  static SharedLists s;
  return s;
}

// A list counts as fresh only if it exists and is younger than kLocalRuntimeListTTL; after a reset
// nothing is fresh.
bool fresh(const SharedLists& s) { return s.lists && Clock::now() - s.fetched_at < kLocalRuntimeListTTL; }

}  // namespace

std::shared_ptr<const LocalRuntimeLists> RunningLocalModels(const platform::Context& ctx) {
  auto& s = shared();
  std::unique_lock lock(s.mu);
  while (!fresh(s) && s.listing) {
    // Someone is listing: wait for it, but never past this request's own end.
    s.done.wait_for(lock, std::chrono::milliseconds(10));
    if (auto err = ctx.Err()) {
      return std::make_shared<const LocalRuntimeLists>(LocalRuntimeLists{platform::Fail(*err), platform::Fail(*err)});
    }
  }
  if (fresh(s)) return s.lists;
  // Claimed under the lock so later callers wait instead of listing too; the lock is released
  // during the slow listing itself.
  s.listing = true;
  lock.unlock();

  auto lists = std::make_shared<const LocalRuntimeLists>(
      LocalRuntimeLists{llm::GetRunningOllamaModels(ctx), llm::GetLlamaCppModels(ctx)});

  lock.lock();
  s.listing = false;
  if (!ctx.Done()) {
    s.lists = lists;
    s.fetched_at = Clock::now();
  }
  // Waiters are woken even when the result is dropped; they then find nothing fresh, and the first
  // to get the lock lists again.
  s.done.notify_all();
  return lists;
}

void ResetLocalRuntimeListsForTesting() {
  auto& s = shared();
  std::lock_guard lock(s.mu);
  s.lists.reset();
}

}  // namespace selection
