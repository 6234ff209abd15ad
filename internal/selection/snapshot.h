#pragma once
// An immutable in-memory copy of the model catalogue, read in bulk once per
// catalogue version, so that building a request's candidates issues no SQL.
// Every look-up answers exactly as the store's own look-up of the same name
// does (the decision rules are shared, only the source of facts differs).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "selection/candidate.h"
#include "selection/matching.h"
#include "store/catalogue_facts.h"
#include "store/model_validator.h"

namespace selection {

// One benchmark row, decoded once. Absent or odd entries read as empty text, 0 or false.
struct BenchmarkRecord {
  std::string Name;
  std::string Slug;  // empty when the row's slug is absent or not text
  std::string CreatorName;
  std::string CreatorSlug;
  std::string ProviderEntry;  // the row's own "provider" entry (benchmark rows have none)
  std::string DataSource;
  double EstimationConfidence = 0;
  bool SupportsFunctions = false;
  double PriceBlended3to1 = 0, PriceInputTokens = 0, PriceOutputTokens = 0;
  double MedianOutputTokensPerSecond = 0, MedianTimeToFirstTokenSeconds = 0, MedianTimeToFirstAnswerToken = 0;
  EvaluationTable Evaluations;  // numeric entries only

  // Derived once per snapshot.
  std::string NormalizedSlug;  // normalizeModelID of the slug
  std::string SlugNameKey;     // store::NormalizeModelName of the slug
  std::string NameKey;         // store::NormalizeModelName of the name
  NameForms SlugForms;
  NameForms DisplayForms;
};
BenchmarkRecord decodeBenchmarkRow(const nlohmann::json& row);

// The benchmark row a custom endpoint's name matches, and how.
struct CustomModelMatch {
  const BenchmarkRecord* Row = nullptr;
  std::string MatchType;
  int Score = 0;
};

// Ids of one catalogue with an index for the closest-match rule.
class CatalogueIndex {
 public:
  explicit CatalogueIndex(const std::unordered_set<std::string>& ids);
  // findClosestOpenRouterModel over these ids, comparing only ids that share a
  // token with the slug or whose compact form contains or lies inside the slug's.
  std::optional<std::string> Closest(std::string_view slug) const;

 private:
  std::vector<std::string> ids_;  // ascending by bytes: a lower index is the smaller id
  std::vector<std::string> compacts_;
  std::unordered_map<std::string, uint32_t> token_numbers_;
  std::vector<std::vector<uint32_t>> by_token_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> by_trigram_;  // every trigram of the compact form
  std::unordered_map<uint32_t, std::vector<uint32_t>> by_first_trigram_;
  std::vector<uint32_t> short_compacts_;  // compact forms of one or two characters
};

class CatalogueSnapshot {
 public:
  // Reads the catalogue tables once (a failed read fails the build).
  static platform::Result<std::shared_ptr<const CatalogueSnapshot>> Build(store::Store& s);
  static std::shared_ptr<const CatalogueSnapshot> FromTables(store::CatalogueTables tables);

  // The catalogue version the tables were read at.
  uint64_t Version() const { return version_; }

  // Benchmark rows in the table's order (highest intelligence index first).
  const std::vector<BenchmarkRecord>& Benchmarks() const { return benchmarks_; }
  // mapArtificialAnalysisProviders of the rows: the provider of row i, empty when it has none.
  const std::string& MappedProvider(size_t row) const { return mapped_providers_[row]; }
  // aaModelToCandidate of row i for its mapped provider and for "openrouter", built once.
  const CandidateModel* PreparedCandidate(size_t row, std::string_view provider) const;

  // The same answers as the store functions of the same names.
  const std::unordered_set<std::string>& GetProviderModelsByProvider(std::string_view provider) const;
  std::string FindProviderForModel(std::string_view model_id) const;
  store::ToolCapability GetModelToolCapability(std::string_view provider, std::string_view model_id) const;
  store::ToolCallingReferenceMatch IsModelInToolCallingReference(std::string_view provider,
                                                                 std::string_view model_id) const;
  std::optional<store::OpenRouterModelCapability> getOpenRouterCapabilityByCandidates(
      const std::vector<std::string>& candidates) const;
  std::vector<std::string> GetOllamaModelCapabilityTags(std::string_view model_id) const;
  bool HasCatalogPrice(std::string_view provider, std::string_view model_id) const;

  // The OpenRouter id of row i's OpenRouter candidate: its slug when the
  // OpenRouter catalogue lists it, else ClosestCatalogueModel of it. Worked out
  // once per snapshot and row, as every request's pool asks it of most rows.
  const std::optional<std::string>& OpenRouterID(size_t row) const;
  // ClosestCatalogueModel of row i's direct candidate (its mapped provider),
  // once per snapshot and row.
  const std::optional<std::string>& DirectClosestID(size_t row) const;
  // findClosestOpenRouterModel of the slug in the provider's catalogue, computed
  // once per snapshot and slug.
  std::optional<std::string> ClosestCatalogueModel(std::string_view provider, std::string_view slug) const;
  // The model validator's FindInOpenRouter for a provider's id, once per snapshot
  // and id: the validator is loaded from the same provider catalogues, so its
  // answer changes only with the catalogue version.
  std::string OpenRouterOffer(const store::ModelValidator& validator, std::string_view provider,
                              std::string_view model_id) const;
  // findBestMatchAAModel of a local model's name over the rows, once per snapshot and name.
  const BenchmarkRecord* LocalModelMatch(std::string_view name) const;
  // findBestAAModelForCustom of a custom endpoint's name, with the provider hint
  // its name gives, once per snapshot and name.
  std::optional<CustomModelMatch> CustomEndpointMatch(std::string_view model_name) const;

 private:
  friend class SnapshotFacts;
  CatalogueSnapshot() = default;
  void prepare();

  uint64_t version_ = 0;
  std::vector<BenchmarkRecord> benchmarks_;
  std::vector<std::string> mapped_providers_;
  std::vector<CandidateModel> prepared_direct_;      // row's mapped provider
  std::vector<CandidateModel> prepared_openrouter_;  // provider "openrouter"
  struct RowIDSlot {
    std::atomic<bool> ready{false};  // set once `id` is final
    std::optional<std::string> id;
  };
  template <class Resolve>
  const std::optional<std::string>& rowIDOnce(RowIDSlot& slot, Resolve resolve) const;
  std::unique_ptr<RowIDSlot[]> openrouter_ids_;  // per row; written under names_mu_
  std::unique_ptr<RowIDSlot[]> direct_closest_;  // per row; written under names_mu_

  std::unordered_map<std::string, bool> benchmark_tools_;       // slug -> first row's tool signal
  std::unordered_map<std::string, std::string> provider_of_;    // model id -> first provider listing it
  std::unordered_map<std::string, std::unordered_set<std::string>> catalogues_;  // canonical provider -> ids
  std::unordered_map<std::string, std::unique_ptr<CatalogueIndex>> indexes_;     // canonical provider -> index
  std::unordered_set<std::string> tool_reference_;              // provider '\0' lower-cased id
  std::vector<store::OpenRouterModelCapability> capabilities_;
  std::unordered_map<std::string, size_t> capability_by_id_;    // first row per model id
  std::unordered_map<std::string, size_t> capability_by_slug_;  // first row per canonical slug
  std::unordered_map<std::string, std::vector<std::string>> ollama_variant_tags_;  // lower-cased id
  std::unordered_map<std::string, std::string> ollama_family_tags_;                // lower-cased slug
  std::unordered_map<std::string, bool> priced_;  // lower-cased provider '\0' lower-cased id, first row

  mutable std::mutex closest_mu_;  // guards closest_
  mutable std::unordered_map<std::string, std::optional<std::string>> closest_;  // provider '\0' slug
  mutable std::mutex names_mu_;  // guards local_matches_, custom_matches_, openrouter_offers_ and the row id writes
  mutable std::unordered_map<std::string, std::string> openrouter_offers_;  // provider '\0' id
  mutable std::unordered_map<std::string, const BenchmarkRecord*> local_matches_;           // local model name
  mutable std::unordered_map<std::string, std::optional<CustomModelMatch>> custom_matches_;  // endpoint model name
};

// The snapshot of one store, rebuilt by the first caller after the catalogue
// version moved; callers meanwhile keep the previous snapshot, or wait when
// there is none yet. One cache serves every request of a store.
class SnapshotCache {
 public:
  platform::Result<std::shared_ptr<const CatalogueSnapshot>> Get(store::Store& s);

 private:
  std::mutex mu_;  // guards current_, database_ and building_
  std::condition_variable built_;
  std::shared_ptr<const CatalogueSnapshot> current_;
  uint64_t database_ = 0;  // Database::ID() that current_ was read from
  bool building_ = false;
};
// The process-wide cache of a store.
SnapshotCache& SnapshotCacheFor(store::Store& s);

}  // namespace selection
