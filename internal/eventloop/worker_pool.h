#pragma once
// Threads for handlers that block (database, outbound HTTP, child processes).
// The pool grows whenever every thread is busy, so slow requests never hold up
// others, up to a bound sized for that many provider calls at once; a thread
// idle for a while retires. A task the pool cannot take (at the bound, or the
// system refuses a thread) is handed back: the caller answers "server busy"
// and the task never runs, unless it was offered with SubmitOrWait: it then
// waits in line for the next thread that frees up, and its caller may take it
// back while it still waits. Every thread is joined, a retired one by the next
// Submit and the rest by the destructor: a thread that merely said it was done
// still runs its exit (the allocator's and the crypto library's per-thread
// clean-up), which must not overlap the process's own exit.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace eventloop {

class WorkerPool {
 public:
  // Starts one thread running `body`; throws (std::system_error) when it cannot.
  using Starter = std::function<std::jthread(std::function<void()> body)>;

  static constexpr int kDefaultMaxThreads = 512;

  explicit WorkerPool(std::chrono::milliseconds idle_retire = std::chrono::seconds(30),
                      int max_threads = kDefaultMaxThreads, Starter starter = {});
  // Waits for the running tasks, queued tasks still run first, and joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the task was not taken; it is then dropped unrun.
  [[nodiscard]] bool Submit(std::function<void()> task);
  // As Submit, but a task the pool cannot take at once waits in line for the
  // next free thread: the returned ticket withdraws it. Nothing when taken at once.
  [[nodiscard]] std::optional<std::uint64_t> SubmitOrWait(std::function<void()> task);
  // True when the task was still in line: it is dropped unrun.
  bool Withdraw(std::uint64_t ticket);
  int Threads() const;

 private:
  bool startThread(std::unique_lock<std::mutex>& lock, std::function<void()>& task);
  void work();

  const std::chrono::milliseconds idle_retire_;
  const int max_threads_;
  const Starter starter_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> tasks_;  // each has an idle or a new thread waiting for it
  std::deque<std::pair<std::uint64_t, std::function<void()>>> line_;  // waiting for a busy thread to finish
  std::uint64_t last_ticket_ = 0;
  std::unordered_map<std::thread::id, std::jthread> running_;
  std::vector<std::jthread> retired_;  // joined by whoever takes them out
  int threads_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace eventloop
