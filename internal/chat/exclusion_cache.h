#pragma once
// Models a provider reported missing, left out of attempts for one hour.
// A mark holds for the user whose call got the answer only: a provider may
// deny one account a model that another's key reaches. Entries die at the
// first look-up that finds them older than that; nothing survives a restart.

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/timeutil.h"

namespace chat {

class ExclusionCache {
 public:
  using Clock = std::function<platform::SysTime()>;
  static constexpr std::chrono::hours kWindow{1};

  explicit ExclusionCache(Clock clock = platform::Now) : clock_(std::move(clock)) {}

  // Marks (or marks again) provider/model as failed now for the user.
  void Mark(std::string_view user, std::string_view provider, std::string_view model);
  // True while the user's mark is at most one hour old; an older one is dropped.
  bool IsFailed(std::string_view user, std::string_view provider, std::string_view model);
  // For tests of the window.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  // The user, then "provider/model" lower-cased.
  using Key = std::pair<std::string, std::string>;
  static std::string modelKey(std::string_view provider, std::string_view model);

  Clock clock_;
  std::shared_mutex failedModelsMu_;                   // guards failedModels_
  std::map<Key, platform::SysTime> failedModels_;  // -> marked at
};

}  // namespace chat
