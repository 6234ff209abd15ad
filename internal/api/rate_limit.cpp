/*
 * Counts requests in fixed windows kept per key, each window holding a count and the time it ends.
 * checkBucket counts and refuses in one step, while waitWhenFull only reads and count only adds,
 * so the sign-in limiter can ask before a password is checked and count only failures. Every
 * limiter call takes the lock and drops ended windows first.
 */
#include "api/rate_limit.h"

#include <algorithm>

#include "platform/text.h"

namespace api {

namespace {

using namespace std::chrono_literals;

std::string_view keyOrUnknown(std::string_view key) { return key.empty() ? std::string_view("unknown") : key; }

// Every loopback address is this one machine: a guesser gets no fresh window
// per address of 127.0.0.0/8.
std::string_view addressKey(std::string_view ip) {
  if (ip == "::1" || ip.starts_with("127.") || ip.starts_with("::ffff:127.")) return "loopback";
  return ip;
}

}  // namespace

Wait RateWindows::checkBucket(std::string_view key, int limit, Wait length, platform::SysTime now) {
  key = keyOrUnknown(key);
  auto it = windows_.find(key);
  // A window still runs at exactly its reset time; only a later instant opens a new one, with this
  // request counted as its first.
  if (it == windows_.end() || now > it->second.reset) {
    windows_.insert_or_assign(std::string(key), Window{1, now + length});
    return Wait::zero();
  }
  // Refused requests are not counted, so retries do not lengthen the wait. With a limit of 3 over
  // 60 s, requests at 0, 10 and 20 s fill the window, one at 30 s is told to wait 30 s, and one at
  // 61 s opens a new window.
  if (it->second.count >= limit) return it->second.reset - now;
  ++it->second.count;
  return Wait::zero();
}

Wait RateWindows::waitWhenFull(std::string_view key, int limit, platform::SysTime now) const {
  auto it = windows_.find(keyOrUnknown(key));
  if (it == windows_.end() || now > it->second.reset || it->second.count < limit) return Wait::zero();
  return it->second.reset - now;
}

void RateWindows::count(std::string_view key, Wait length, platform::SysTime now) {
  key = keyOrUnknown(key);
  auto it = windows_.find(key);
  if (it == windows_.end() || now > it->second.reset) {
    windows_.insert_or_assign(std::string(key), Window{1, now + length});
    return;
  }
  ++it->second.count;
}

void RateWindows::sweep(platform::SysTime now) {
  std::erase_if(windows_, [now](const auto& entry) { return now > entry.second.reset; });
}

platform::SysTime windowPair::sweptNow() {
  const auto now = clock_();
  userWindows_.sweep(now);
  ipWindows_.sweep(now);
  return now;
}

size_t windowPair::held() {
  std::lock_guard lock(mu_);
  sweptNow();
  return userWindows_.size() + ipWindows_.size();
}

void windowPair::SetClock(LimiterClock clock) {
  std::lock_guard lock(mu_);
  // A null clock restores the real one.
  clock_ = clock ? std::move(clock) : LimiterClock(platform::Now);
}

std::pair<bool, Wait> apiKeyRateLimiter::allow(std::string_view user, std::string_view ip) {
  std::lock_guard lock(mu_);
  const auto now = sweptNow();
  // Both calls always run, so a request refused by one window still takes a place in the other if
  // that one had room.
  Wait userWait = userWindows_.checkBucket(user, 3, 60s, now);
  Wait ipWait = ipWindows_.checkBucket(ip, 10, 3600s, now);
  Wait wait = std::max(userWait, ipWait);
  return {wait <= Wait::zero(), wait};
}

// Names are counted without regard to case: the account is found by e-mail
// too, and a guesser must not get a fresh window per spelling.
Wait loginRateLimiter::blocked(std::string_view user, std::string_view ip) {
  std::lock_guard lock(mu_);
  const auto now = sweptNow();
  return std::max(userWindows_.waitWhenFull(platform::LowerASCII(user), 5, now),
                  ipWindows_.waitWhenFull(addressKey(ip), 20, now));
}

void loginRateLimiter::failed(std::string_view user, std::string_view ip) {
  std::lock_guard lock(mu_);
  const auto now = sweptNow();
  // Failures past the limit are still counted, and the window's end stays where its first failure
  // set it.
  userWindows_.count(platform::LowerASCII(user), 15min, now);
  ipWindows_.count(addressKey(ip), 15min, now);
}

}  // namespace api
