/*
 * Stores, per user and session, the provider, model and llm id a tool conversation is pinned to,
 * in one map behind a reader/writer lock. Get takes a shared lock, while Set and Clear take an
 * exclusive one.
 */
#include "chat/tool_episode_pins.h"

#include <mutex>

#include "platform/text.h"

namespace chat {

// Example: user " u1 " and session "s9" give the key "u1::s9".
std::string ToolEpisodePins::toolEpisodeKey(std::string_view userID, std::string_view sessionID) {
  return std::string(platform::TrimSpace(userID)) + "::" + std::string(platform::TrimSpace(sessionID));
}

std::optional<toolEpisodeLock> ToolEpisodePins::Get(std::string_view userID, std::string_view sessionID) const {
  std::string key = toolEpisodeKey(userID, sessionID);
  std::shared_lock lock(toolEpisodeMu);
  auto it = toolEpisodeLocks.find(key);
  if (it == toolEpisodeLocks.end()) return std::nullopt;
  // The pin is returned as a copy, so the caller keeps it after the lock is released.
  return it->second;
}

void ToolEpisodePins::Set(std::string_view userID, std::string_view sessionID, std::string_view provider,
                          std::string_view model, std::string_view llmID) {
  toolEpisodeLock pin{std::string(platform::TrimSpace(provider)), std::string(platform::TrimSpace(model)),
                      std::string(platform::TrimSpace(llmID)), platform::Now()};
  std::string key = toolEpisodeKey(userID, sessionID);
  std::unique_lock lock(toolEpisodeMu);
  toolEpisodeLocks.insert_or_assign(std::move(key), std::move(pin));
}

void ToolEpisodePins::Clear(std::string_view userID, std::string_view sessionID) {
  std::string key = toolEpisodeKey(userID, sessionID);
  std::unique_lock lock(toolEpisodeMu);
  toolEpisodeLocks.erase(key);
}

}  // namespace chat
