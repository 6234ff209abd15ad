#pragma once
// Models a provider reported missing, left out of attempts for one hour.
// Entries die at the first look-up that finds them older than that; nothing
// survives a restart.

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/timeutil.h"

namespace chat {

class ExclusionCache {
 public:
  using Clock = std::function<platform::SysTime()>;
  static constexpr std::chrono::hours kWindow{1};

  explicit ExclusionCache(Clock clock = platform::Now) : clock_(std::move(clock)) {}

  // Marks (or marks again) provider/model as failed now.
  void Mark(std::string_view provider, std::string_view model);
  // True while the mark is at most one hour old; an older one is dropped.
  bool IsFailed(std::string_view provider, std::string_view model);
  // For tests of the window.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  static std::string key(std::string_view provider, std::string_view model);

  Clock clock_;
  std::shared_mutex failedModelsMu_;                   // guards failedModels_
  std::map<std::string, platform::SysTime> failedModels_;  // "provider/model" lower-cased -> marked at
};

}  // namespace chat
