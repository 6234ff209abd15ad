#pragma once
// Provider name to the set of model IDs it serves, an in-memory copy of
// provider_models. Readers never touch the database; a load builds a whole new
// table and swaps it in, so a failed load leaves the previous one answering.

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/sqlite.h"

namespace store {

class ModelValidator {
 public:
  // Reads every provider_models row and replaces the table whole.
  Result<void> LoadFromDB(Database& db);

  bool IsValidModel(std::string_view provider, std::string_view modelID) const;
  // The provider's ids in no fixed order; nothing for an unknown provider.
  std::optional<std::vector<std::string>> GetValidModels(std::string_view provider) const;
  std::vector<std::string> GetAllProviders() const;
  // One entry per provider with its id count, then "total_providers" and "total_models".
  std::map<std::string, int64_t> GetStats() const;
  // The closest known id of the provider that shares the requested id's family
  // (its leading name); empty text when there is none or the provider is unknown.
  std::string SuggestValidModel(std::string_view provider, std::string_view modelID) const;
  // The OpenRouter id that offers this provider's model, or empty text.
  std::string FindInOpenRouter(std::string_view provider, std::string_view modelID) const;

 private:
  using Table = std::unordered_map<std::string, std::unordered_set<std::string>>;

  mutable std::shared_mutex mu_;  // guards validModels_
  Table validModels_;             // provider (trimmed, lower-case) -> ids (trimmed, case kept); no empty set
};

}  // namespace store
