#include "memory_return.h"

#include <chrono>
#include <cstddef>

#include <gperftools/malloc_extension.h>

namespace startup {

namespace {

constexpr std::size_t kSpareBytes = std::size_t{64} << 20;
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
    std::size_t freeBytes = 0;
    auto* heap = MallocExtension::instance();
    if (heap->GetNumericProperty("tcmalloc.pageheap_free_bytes", &freeBytes) && freeBytes > kSpareBytes) {
      heap->ReleaseFreeMemory();
    }
  }
}

}  // namespace startup
