#include "memory_return.h"

#include <chrono>
#include <cstddef>

#include <gperftools/malloc_extension.h>

namespace startup {

namespace {

constexpr std::size_t kSpareBytes = std::size_t{64} << 20;
constexpr std::size_t kReleaseStep = std::size_t{32} << 20;
constexpr auto kInterval = std::chrono::seconds(1);

}  // namespace

MemoryReturner::MemoryReturner() : thread_([this] { run(); }) {}

MemoryReturner::~MemoryReturner() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void MemoryReturner::run() {
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, kInterval, [this] { return stop_; })) {
    // Handed back in steps: the allocator holds its page lock while a step is
    // returned, and every thread that needs a large block meanwhile waits,
    // the event loops among them. It counts what a step released beyond its
    // ask toward the next, so as many steps as the surplus needs are asked for.
    auto* heap = MallocExtension::instance();
    std::size_t freeBytes = 0;
    if (!heap->GetNumericProperty("tcmalloc.pageheap_free_bytes", &freeBytes) || freeBytes <= kSpareBytes) continue;
    for (std::size_t steps = (freeBytes - kSpareBytes) / kReleaseStep + 1; steps > 0; --steps) {
      heap->ReleaseToSystem(kReleaseStep);
    }
  }
}

}  // namespace startup
