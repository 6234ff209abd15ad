#pragma once
// Fixed-window request limits of the management API: the reveal and
// regenerate routes of the router key, and failed sign-ins. Windows that have
// ended are dropped on every call, so memory stays bounded by the callers of
// the current windows. Each limiter reads its own clock, which tests replace.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/timeutil.h"

namespace api {

using LimiterClock = std::function<platform::SysTime()>;
using Wait = std::chrono::nanoseconds;

// One fixed counting window per key; not locked, the owning limiter locks.
class RateWindows {
 public:
  // Counts the request and answers zero, or, when the key's window is full,
  // answers the time to its end and counts nothing. An empty key counts as "unknown".
  Wait checkBucket(std::string_view key, int limit, Wait length, platform::SysTime now);
  // The time until the key's window ends when it already holds `limit`; zero otherwise.
  Wait waitWhenFull(std::string_view key, int limit, platform::SysTime now) const;
  // Counts one more for the key, opening a window when it has none running.
  void count(std::string_view key, Wait length, platform::SysTime now);
  // Drops windows that have ended.
  void sweep(platform::SysTime now);
  size_t size() const { return windows_.size(); }

 private:
  struct Window {
    int count = 0;
    platform::SysTime reset{};
  };
  std::map<std::string, Window, std::less<>> windows_;
};

// A user-name window table and a client-address window table under one lock.
class windowPair {
 public:
  // Windows held, after dropping the ended ones.
  size_t held();
  void SetClock(LimiterClock clock);

 protected:
  std::mutex mu_;  // guards userWindows_, ipWindows_ and clock_
  RateWindows userWindows_;
  RateWindows ipWindows_;
  LimiterClock clock_ = platform::Now;

  // The current time, with ended windows dropped; mu_ held.
  platform::SysTime sweptNow();
};

// Reveal and regenerate of the router key: 3 per user name per minute and 10
// per client address per hour, both windows always counted.
class apiKeyRateLimiter : public windowPair {
 public:
  // (allowed, the longer wait when not).
  std::pair<bool, Wait> allow(std::string_view user, std::string_view ip);
};

// Failed sign-ins: 5 per account and 20 per client address in 15 minutes (all
// loopback addresses count as one). Beyond either, sign-in is refused without
// checking the password. The caller names the account the sign-in resolved
// to, so its name and its e-mail share one window.
class loginRateLimiter : public windowPair {
 public:
  // Zero when the attempt may be checked, else the time until it may.
  Wait blocked(std::string_view user, std::string_view ip);
  void failed(std::string_view user, std::string_view ip);
};

}  // namespace api
