#pragma once
// The unified pool: a user's candidate pool in its provider-neutral form, with
// the catalogue gaps the pool shows (direct-provider ids the provider's list
// lacks, OpenRouter models without a catalogue price, remote models with no
// price at all). The management API's pool preview answers it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "keystore/keystore.h"
#include "platform/context.h"
#include "platform/error.h"
#include "selection/candidate.h"
#include "selection/normalized.h"
#include "selection/snapshot.h"
#include "store/store.h"

namespace selection {

// Entries are "provider/model id", each list sorted and written as a list even when empty.
struct SourceTruthDiagnostics {
  std::vector<std::string> MissingProviderModelIDs;
  std::vector<std::string> MissingOpenRouterPrices;
  std::vector<std::string> MissingPricing;

  bool operator==(const SourceTruthDiagnostics&) const = default;
};
void to_json(nlohmann::json& j, const SourceTruthDiagnostics& d);

struct UnifiedNormalizedPool {
  std::vector<NormalizedCandidate> Candidates;
  SourceTruthDiagnostics Diagnostics;
};
void to_json(nlohmann::json& j, const UnifiedNormalizedPool& p);

// The gap lists of a pool against a catalogue; without one (its read failed)
// every provider catalogue reads as empty and no price is found.
SourceTruthDiagnostics collectSourceTruthDiagnostics(const std::vector<CandidateModel>& candidates,
                                                     const CatalogueSnapshot* catalogue);

// Built per request over the shared stores.
class UnifiedNormalizedPoolBuilder {
 public:
  UnifiedNormalizedPoolBuilder(std::shared_ptr<store::Store> db, std::shared_ptr<keystore::Store> keys)
      : store_(std::move(db)), keys_(std::move(keys)) {}

  // The user's pool, normalised, with the gap lists of the pool itself (not of
  // the normalised list). `ctx` is the request's: it bounds the local sources.
  platform::Result<UnifiedNormalizedPool> BuildForUser(const platform::Context& ctx, std::string_view user) const;

  SourceTruthDiagnostics collectSourceTruthDiagnostics(const std::vector<CandidateModel>& candidates) const;
  bool hasCatalogPrice(std::string_view provider, std::string_view model_id) const;

 private:
  std::shared_ptr<const CatalogueSnapshot> catalogue() const;

  std::shared_ptr<store::Store> store_;
  std::shared_ptr<keystore::Store> keys_;
};

}  // namespace selection
