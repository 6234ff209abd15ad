#pragma once
// A process-wide object created and loaded on its first use. The load runs
// once: concurrent first callers wait for it, the call that ran it gets the
// load's own failure, every other call gets the "not loaded" failure, and a
// failed load is not retried for the life of the process.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/error.h"

namespace platform {

template <class T>
class LoadOnce {
 public:
  using Loader = std::function<Result<>(T&)>;

  LoadOnce(Loader load, std::string notLoaded) : load_(std::move(load)), notLoaded_(std::move(notLoaded)) {}

  Result<T*> Get() {
    std::lock_guard lock(mu_);
    if (!instance_) {
      instance_ = std::make_unique<T>();
      auto r = load_(*instance_);
      settled_.store(true, std::memory_order_release);
      if (!r) return std::unexpected(r.error());
      loaded_ = true;
    }
    if (!loaded_) return Fail("{}", notLoaded_);
    return instance_.get();
  }

  // True once the load has run, well or not: Get no longer reads files.
  bool Settled() const { return settled_.load(std::memory_order_acquire); }

  // Tests only: drops the instance (pointers handed out before dangle) and
  // loads the next one with `load`.
  void Reset(Loader load) {
    std::lock_guard lock(mu_);
    instance_.reset();
    loaded_ = false;
    settled_.store(false, std::memory_order_release);
    load_ = std::move(load);
  }

 private:
  std::mutex mu_;  // guards instance_, loaded_ and load_
  std::unique_ptr<T> instance_;
  bool loaded_ = false;
  std::atomic<bool> settled_{false};  // read without mu_
  Loader load_;
  const std::string notLoaded_;
};

}  // namespace platform
