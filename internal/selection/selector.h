#pragma once
// The pool builder's own record: the persistence store and the key store the
// start-up opened, built per request. Its catalogue look-ups go through the
// store's shared catalogue snapshot, so they issue no SQL once it is current.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keystore/keystore.h"
#include "llm/ollama.h"
#include "platform/context.h"
#include "selection/enrichment.h"
#include "selection/snapshot.h"
#include "store/store.h"

namespace selection {

class CandidateModelSelector {
 public:
  CandidateModelSelector(std::shared_ptr<store::Store> db, std::shared_ptr<keystore::Store> keys)
      : store_(std::move(db)), keys_(std::move(keys)) {}

  store::Store* Store() const { return store_.get(); }
  keystore::Store* Keys() const { return keys_.get(); }

  // The current catalogue snapshot (rebuilt once after a catalogue write); null
  // without a store. A failed first read is returned as the failure.
  platform::Result<std::shared_ptr<const CatalogueSnapshot>> Catalogue() const;

  // A row of the current snapshot with its mapped provider or "openrouter" is
  // copied from the snapshot's prepared candidate; anything else is built.
  CandidateModel aaModelToCandidate(const BenchmarkRecord& row, std::string_view provider) const;
  CandidateModel enrichCandidateCapabilities(CandidateModel c) const;
  CandidateModel applyOllamaCapabilityTags(CandidateModel c, std::string_view model_name) const;
  CandidateModel enrichLocalCandidateWithAA(CandidateModel c, const BenchmarkRecord& row) const;
  CandidateModel enrichLocalCandidateWithQuality(CandidateModel c, const store::LocalModelQuality& q) const;
  CandidateModel enrichCustomCandidateWithAA(CandidateModel c, const BenchmarkRecord& row,
                                             std::string_view match_type) const;
  const BenchmarkRecord* findBestMatchAAModel(std::string_view name, const std::vector<BenchmarkRecord>& rows) const;
  std::optional<CustomModelMatch> findBestAAModelForCustom(std::string_view provider_hint, std::string_view model_name,
                                                           const std::vector<BenchmarkRecord>& rows) const;
  // Slug -> provider for every row that gets one (a later row with the same slug wins).
  std::map<std::string, std::string> mapArtificialAnalysisProviders(const std::vector<BenchmarkRecord>& rows) const;

  void calculateCategoryScores(std::vector<CandidateModel>& pool) const;

  // The user's pool: remote, then local, then custom candidates, scored over the
  // whole pool and deduplicated. An empty user name is an anonymous request
  // (system keys). `ctx` is the request's: it bounds the runtime listings and
  // the first-sight latency tests.
  platform::Result<std::vector<CandidateModel>> GenerateCandidatesForUser(const platform::Context& ctx,
                                                                          std::string_view user) const;
  platform::Result<std::vector<CandidateModel>> getRemoteProviderCandidatesForUser(std::string_view user) const;
  // Never fails: whatever cannot be listed, tested, read or saved is left out or left at its defaults.
  std::vector<CandidateModel> getLocalModelCandidates(const platform::Context& ctx) const;
  void ensureLocalModelLatency(const platform::Context& ctx, const std::vector<llm::OllamaModel>& models) const;
  void ensureLocalModelQuality(const std::vector<llm::OllamaModel>& models) const;
  platform::Result<std::vector<CandidateModel>> getValidatedCustomModelCandidatesForUser(std::string_view user) const;

 private:
  const CatalogueSnapshot* snapshot() const;

  std::shared_ptr<store::Store> store_;
  std::shared_ptr<keystore::Store> keys_;
  // The snapshot this request started with, so one request sees one catalogue.
  mutable std::shared_ptr<const CatalogueSnapshot> pinned_;
};

}  // namespace selection
