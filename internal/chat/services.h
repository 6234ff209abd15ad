#pragma once
// What the chat pipeline's handlers use of the service: the store, the key
// store, the provider client, the model database, the router and the two
// shared tables of the pipeline. The server owns them and hands out one of
// these for its lifetime.

#include <memory>
#include <optional>
#include <string_view>

#include "chat/exclusion_cache.h"
#include "chat/tool_episode_pins.h"

namespace router {
class Router;
}
namespace llm {
class Client;
}
namespace keystore {
class Store;
}
namespace store {
class Store;
}
namespace modeldb {
class ModelDatabase;
}

namespace chat {

struct Services {
  std::shared_ptr<store::Store>& Store;
  std::shared_ptr<keystore::Store>& keys;
  std::shared_ptr<::llm::Client>& llm;
  std::shared_ptr<modeldb::ModelDatabase>& db;
  std::shared_ptr<router::Router>& rt;

  // The one-hour exclusion cache of models their provider reported missing.
  ExclusionCache& failedModels;
  // Per user: a provider may deny one account a model that another's key reaches.
  void markModelFailed(std::string_view user, std::string_view provider, std::string_view model) {
    failedModels.Mark(user, provider, model);
  }
  bool isModelFailed(std::string_view user, std::string_view provider, std::string_view model) {
    return failedModels.IsFailed(user, provider, model);
  }

  // The model each ongoing tool conversation is bound to.
  ToolEpisodePins& toolEpisodes;
  std::optional<toolEpisodeLock> getToolEpisodeLock(std::string_view userID, std::string_view sessionID) const {
    return toolEpisodes.Get(userID, sessionID);
  }
  void setToolEpisodeLock(std::string_view userID, std::string_view sessionID, std::string_view provider,
                          std::string_view model, std::string_view llmID) {
    toolEpisodes.Set(userID, sessionID, provider, model, llmID);
  }
  void clearToolEpisodeLock(std::string_view userID, std::string_view sessionID) {
    toolEpisodes.Clear(userID, sessionID);
  }
};

}  // namespace chat
