/*
 * Keeps the time a model was marked failed, keyed by user and by lower-cased provider/model, in a
 * map behind a shared mutex. Mark writes under an exclusive lock. IsFailed reads under a shared
 * lock and takes the exclusive one only to erase a mark it found expired.
 */
#include "chat/exclusion_cache.h"

#include <mutex>

#include "logging/logging.h"
#include "platform/text.h"

namespace chat {

std::string ExclusionCache::modelKey(std::string_view provider, std::string_view model) {
  // Lower-casing makes "OpenAI"/"GPT-4" and "openai"/"gpt-4" share one key.
  return platform::LowerASCII(provider) + "/" + platform::LowerASCII(model);
}

void ExclusionCache::Mark(std::string_view user, std::string_view provider, std::string_view model) {
  Key k{std::string(user), modelKey(provider, model)};
  {
    std::unique_lock lock(failedModelsMu_);
    failedModels_[k] = clock_();
  }
  logging::InfoLogger.Printf("[FAILED-MODEL] Cached {} as failed (404) — will skip for 1h0m0s", k.second);
}

bool ExclusionCache::IsFailed(std::string_view user, std::string_view provider, std::string_view model) {
  Key k{std::string(user), modelKey(provider, model)};
  platform::SysTime marked;
  {
    std::shared_lock lock(failedModelsMu_);
    auto it = failedModels_.find(k);
    if (it == failedModels_.end()) return false;
    marked = it->second;
  }
  // The clock is read outside the lock. A mark exactly one hour old still counts as failed.
  if (clock_() - marked <= kWindow) return true;
  std::unique_lock lock(failedModelsMu_);
  // Another request may have marked it again meanwhile: drop only the old mark.
  if (auto it = failedModels_.find(k); it != failedModels_.end() && it->second == marked) failedModels_.erase(it);
  return false;
}

}  // namespace chat
