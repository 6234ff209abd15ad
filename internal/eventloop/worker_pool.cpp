#include "eventloop/worker_pool.h"

#include <algorithm>
#include <thread>

namespace eventloop {

namespace {

std::jthread plainThread(std::function<void()> body) { return std::jthread(std::move(body)); }

}  // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds idle_retire, int max_threads, Starter starter)
    : idle_retire_(idle_retire), max_threads_(max_threads), starter_(starter ? std::move(starter) : plainThread) {}

WorkerPool::~WorkerPool() {
  std::vector<std::jthread> retired;  // joins every thread once the lock is released
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [&] { return threads_ == 0; });
  retired.swap(retired_);
}

bool WorkerPool::Submit(std::function<void()> task) {
  std::vector<std::jthread> retired;  // declared first: joined after the lock is released
  std::unique_lock lock(mu_);
  retired.swap(retired_);
  return startThread(lock, task);
}

std::optional<std::uint64_t> WorkerPool::SubmitOrWait(std::function<void()> task) {
  std::vector<std::jthread> retired;  // declared first: joined after the lock is released
  std::unique_lock lock(mu_);
  retired.swap(retired_);
  if (startThread(lock, task)) return std::nullopt;
  std::uint64_t ticket = ++last_ticket_;
  line_.emplace_back(ticket, std::move(task));
  return ticket;
}

bool WorkerPool::Withdraw(std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(line_.begin(), line_.end(), [&](const auto& waiting) { return waiting.first == ticket; });
  if (it == line_.end()) return false;
  line_.erase(it);
  return true;
}

// Hands `task` to an idle thread or a new one; leaves it untouched when neither can be had.
bool WorkerPool::startThread(std::unique_lock<std::mutex>& lock, std::function<void()>& task) {
  if (static_cast<int>(tasks_.size()) < idle_) {
    tasks_.push_back(std::move(task));
    // Woken after the unlock, the idle thread does not at once wait for mu_ again.
    lock.unlock();
    wake_.notify_one();
    return true;
  }
  if (threads_ >= max_threads_) return false;
  // The thread is counted and the task queued only once the thread exists, so
  // a refused thread leaves neither a count nobody will lower nor a task that
  // would run after its connection got "server busy". The new thread blocks on
  // mu_ until the caller releases it.
  try {
    std::jthread t = starter_([this] { work(); });
    auto id = t.get_id();
    running_.emplace(id, std::move(t));
  } catch (...) {
    return false;
  }
  ++threads_;
  tasks_.push_back(std::move(task));
  return true;
}

int WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (tasks_.empty() && line_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_retire_, [&] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    std::function<void()> task;
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    } else {
      task = std::move(line_.front().second);
      line_.pop_front();
    }
    lock.unlock();
    task();
    task = nullptr;  // captured state goes before the thread counts as idle
    lock.lock();
  }
  // Last touch of the pool: the destructor may join and return as soon as this is seen.
  auto self = running_.extract(std::this_thread::get_id());
  retired_.push_back(std::move(self.mapped()));
  --threads_;
  gone_.notify_all();
}

}  // namespace eventloop
