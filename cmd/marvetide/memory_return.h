#pragma once
// tcmalloc keeps freed pages for reuse, so one burst of chats with prompts of
// megabytes would hold its peak for the life of the process. Handing pages back
// on every free instead made each large request fault its pages in again (five
// times slower). This returns them once a second, and only when more than a
// spare lies free: steady traffic keeps reusing its pages, an idle service
// settles back to its working size.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace startup {

class MemoryReturner {
 public:
  MemoryReturner();
  // Stops the returning thread and joins it.
  ~MemoryReturner();
  MemoryReturner(const MemoryReturner&) = delete;
  MemoryReturner& operator=(const MemoryReturner&) = delete;

 private:
  void run();

  std::mutex mu_;  // guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace startup
