#include "platform/context.h"

#include <algorithm>
#include <thread>

#include "platform/loop_check.h"

namespace platform {

struct Context::State {
  std::mutex mu;  // guards cancelled, err and children
  std::condition_variable cv;
  bool cancelled = false;
  std::string err_code;
  std::optional<Clock::time_point> deadline;  // the earliest of its own and its parents'
  std::vector<std::weak_ptr<State>> children;

  void Cancel(std::string_view code) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      err_code = code;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Cancel(code);
    }
  }
};

namespace {

std::pair<Context, std::function<void()>> makeChild(const std::shared_ptr<Context::State>& parent,
                                                    std::optional<Context::Clock::time_point> deadline,
                                                    auto make) {
  auto child = std::make_shared<Context::State>();
  child->deadline = deadline;
  if (parent) {
    std::unique_lock lock(parent->mu);
    if (parent->deadline && (!child->deadline || *parent->deadline < *child->deadline)) {
      child->deadline = parent->deadline;
    }
    if (parent->cancelled) {
      child->cancelled = true;
      child->err_code = parent->err_code;
    } else {
      parent->children.erase(std::remove_if(parent->children.begin(), parent->children.end(),
                                            [](const auto& w) { return w.expired(); }),
                             parent->children.end());
      parent->children.push_back(child);
    }
  }
  std::weak_ptr<Context::State> weak = child;
  auto cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(code::kCanceled);
  };
  return {make(child), cancel};
}

}  // namespace

Context Context::Background() { return Context(nullptr); }

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  return makeChild(parent.state_, std::nullopt, [](auto s) { return Context(s); });
}

std::pair<Context, std::function<void()>> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  return makeChild(parent.state_, deadline, [](auto s) { return Context(s); });
}

std::pair<Context, std::function<void()>> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  if (state_->cancelled) {
    if (state_->err_code == code::kDeadlineExceeded) {
      return Error("context deadline exceeded", std::string(code::kDeadlineExceeded));
    }
    return Error("context canceled", std::string(code::kCanceled));
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return Error("context deadline exceeded", std::string(code::kDeadlineExceeded));
  }
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  return std::max(Clock::duration::zero(), *d - Clock::now());
}

bool Context::SleepFor(Clock::duration d) const {
  NoteBlocking("sleep");
  auto until = Clock::now() + d;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return true;
  }
  std::unique_lock lock(state_->mu);
  auto limit = state_->deadline ? std::min(until, *state_->deadline) : until;
  state_->cv.wait_until(lock, limit, [&] { return state_->cancelled; });
  if (state_->cancelled) return false;
  return !(state_->deadline && Clock::now() >= *state_->deadline);
}

void Context::Wait() const {
  NoteBlocking("wait for a context");
  if (!state_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock lock(state_->mu);
  if (state_->deadline) {
    state_->cv.wait_until(lock, *state_->deadline, [&] { return state_->cancelled; });
  } else {
    state_->cv.wait(lock, [&] { return state_->cancelled; });
  }
}

}  // namespace platform
