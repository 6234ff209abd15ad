#pragma once
// Refreshing the catalogue's provider model lists with a user's own provider
// keys: the route that reports per provider, the background run after a cloud
// catalogue update, and the one after a provider key was found valid.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/provider_listing.h"
#include "platform/context.h"
#include "platform/error.h"

namespace keystore {
class Store;
}
namespace store {
class Store;
}

namespace api {

class Server;
class WaitGroup;

// The services a refresh uses. Owned copies, so that a background run keeps
// them alive after the request that started it is gone.
struct ProviderRefreshDeps {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<keystore::Store> keys;
  llm::BaseURLs bases;  // the provider client's hosts
  // Once the lifetime ends no more rows are written, and a write already begun
  // holds the shut-down back until it is done: a background run gets the
  // server's lifetime and wait group, so it never writes into a closing database.
  struct WriteGuard {
    platform::Context lifetime = platform::Context::Background();
    std::shared_ptr<WaitGroup> running;  // none: nothing waits for the writes
    // False once the lifetime has ended; else the write is counted until Leave().
    bool Enter() const;
    void Leave() const;
  } writeGuard;

  static ProviderRefreshDeps From(const Server& s);
};

// The eleven providers a refresh asks when none are named, in order.
const std::vector<std::string>& defaultRefreshProviders();

struct providerModelsUpdateResponse {
  std::map<std::string, int64_t> UpdatedProviders;
  std::map<std::string, std::string> SkippedProviders;
  std::map<std::string, std::string> Errors;
  int64_t TotalModels = 0;
};
void to_json(nlohmann::json& j, const providerModelsUpdateResponse& r);

// The user's own key for the provider under its known spellings, and whether
// the provider needs one (OpenRouter does not). System keys are never used.
std::pair<std::string, bool> providerKeyForUser(const keystore::Store& keys, std::string_view userID,
                                                std::string_view provider);

// Reloads the tool-calling reference from data/tool_calling_models_by_provider.json;
// a missing file is no failure.
platform::Result<void> syncToolCallingReferenceFromRepo(store::Store* s);

// The work of POST /api/models/update/providers for one user; `providers` already normalised and non-empty.
providerModelsUpdateResponse updateProviderModels(const ProviderRefreshDeps& deps, const platform::Context& ctx,
                                                  std::string_view userID, const std::vector<std::string>& providers);

// Background runs, not awaited by shut-down but cancelled by it, each with its own limit.
// Every default provider for the user (60 s); log lines instead of a reply.
void refreshProviderModelsForUser(Server& s, std::string userID);
// One provider after its key was found valid (30 s): ids from the key check's
// reply body, else fetched with the key.
void refreshProviderModelsAfterValidation(Server& s, std::string provider, std::string key, std::string body);

}  // namespace api
