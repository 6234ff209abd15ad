#include "api/worker_pool.h"

#include <thread>

namespace api {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_retire) : idle_retire_(idle_retire) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (static_cast<int>(tasks_.size()) > idle_) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  } else {
    wake_.notify_one();
  }
}

int WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_retire_, [&] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // captured state goes before the thread counts as idle
    lock.lock();
  }
  // Last touch of the pool: the destructor may return as soon as this is seen.
  --threads_;
  gone_.notify_all();
}

}  // namespace api
