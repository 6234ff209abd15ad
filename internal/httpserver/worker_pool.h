#pragma once
// Threads for handlers that block (database, outbound HTTP, child processes).
// The pool grows whenever every thread is busy, so slow requests never hold up
// others, up to a bound sized for that many provider calls at once; a thread
// idle for a while retires. A task the pool cannot take (at the bound, or the
// system refuses a thread) is handed back: the caller answers "server busy"
// and the task never runs.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace httpserver {

class WorkerPool {
 public:
  // Starts one thread running `body`; throws (std::system_error) when it cannot.
  using Starter = std::function<void(std::function<void()> body)>;

  static constexpr int kDefaultMaxThreads = 512;

  explicit WorkerPool(std::chrono::milliseconds idle_retire = std::chrono::seconds(30),
                      int max_threads = kDefaultMaxThreads, Starter starter = {});
  // Waits for the running tasks; queued tasks still run first.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the task was not taken; it is then dropped unrun.
  [[nodiscard]] bool Submit(std::function<void()> task);
  int Threads() const;

 private:
  void work();

  const std::chrono::milliseconds idle_retire_;
  const int max_threads_;
  const Starter starter_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace httpserver
