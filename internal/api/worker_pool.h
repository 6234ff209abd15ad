#pragma once
// Threads for handlers that block (database, outbound HTTP, child processes).
// The pool grows whenever every thread is busy, so slow requests never hold up
// others, and a thread idle for a while retires.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace api {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_retire = std::chrono::seconds(30));
  // Waits for the running tasks; queued tasks still run first.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);
  int Threads() const;

 private:
  void work();

  const std::chrono::milliseconds idle_retire_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace api
