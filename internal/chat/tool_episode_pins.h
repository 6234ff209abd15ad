#pragma once
// Tool-episode pins: the model an ongoing tool conversation is bound to, so
// that the calls a model asked for are answered by the same model. Keyed by
// user and session; pins never expire and nothing survives a restart.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/timeutil.h"

namespace chat {

struct toolEpisodeLock {
  std::string Provider;
  std::string Model;
  std::string LLMID;
  platform::SysTime UpdatedAt{};
};

class ToolEpisodePins {
 public:
  // The user id and the session id, each trimmed, joined by "::".
  static std::string toolEpisodeKey(std::string_view userID, std::string_view sessionID);

  std::optional<toolEpisodeLock> Get(std::string_view userID, std::string_view sessionID) const;
  // Replaces any pin of the episode; the names are stored trimmed.
  void Set(std::string_view userID, std::string_view sessionID, std::string_view provider, std::string_view model,
           std::string_view llmID);
  void Clear(std::string_view userID, std::string_view sessionID);

 private:
  mutable std::shared_mutex toolEpisodeMu;                 // guards toolEpisodeLocks
  std::map<std::string, toolEpisodeLock> toolEpisodeLocks;  // episode key -> pin
};

}  // namespace chat
