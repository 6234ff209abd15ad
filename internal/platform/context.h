#pragma once
// Cancellation and deadlines shared along a call chain: a request's context is
// cancelled when its client hangs up or the shut-down deadline passes, and every
// blocking call below it (outbound HTTP, child processes, waits) checks it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/error.h"

namespace platform {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context Background();

  // A child that ends when the parent ends or when the returned function is called.
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  // A child that also ends at the deadline.
  static std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Clock::duration timeout);

  // True once cancelled or past the deadline.
  bool Done() const;
  // "context canceled" or "context deadline exceeded" once Done, else nothing.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (nothing when there is none).
  std::optional<Clock::duration> Remaining() const;

  // Sleeps for at most `d`; returns false when the context ended first.
  bool SleepFor(Clock::duration d) const;
  // Blocks until the context ends.
  void Wait() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace platform
