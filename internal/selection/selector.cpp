/*
 * Member functions of CandidateModelSelector that mostly forward to the free selection functions,
 * passing them the catalogue snapshot pinned for the selector's request. Catalogue fetches the
 * store's current snapshot once and keeps it, so every later look-up through snapshot() sees the
 * same catalogue. aaModelToCandidate reuses the snapshot's prepared candidate when the row belongs
 * to that snapshot.
 */
#include "selection/selector.h"

#include "selection/scores.h"

namespace selection {

platform::Result<std::shared_ptr<const CatalogueSnapshot>> CandidateModelSelector::Catalogue() const {
  // Without a store this succeeds with an empty pointer, so callers work without a catalogue.
  if (!store_) return std::shared_ptr<const CatalogueSnapshot>();
  if (pinned_) return pinned_;
  auto snap = SnapshotCacheFor(*store_).Get(*store_);
  // Only a successful fetch is pinned; after an error the next call asks the cache again.
  if (snap) pinned_ = *snap;
  return snap;
}

const CatalogueSnapshot* CandidateModelSelector::snapshot() const {
  auto snap = Catalogue();
  // Gives null for no store, an error or an empty snapshot; the pointee is kept alive by pinned_.
  return snap ? snap->get() : nullptr;
}

CandidateModel CandidateModelSelector::aaModelToCandidate(const BenchmarkRecord& row, std::string_view provider) const {
  const CatalogueSnapshot* snap = snapshot();
  if (snap) {
    const auto& rows = snap->Benchmarks();
    // The address test tells whether the row is one of this snapshot's own rows; only then does
    // its index name a prepared candidate.
    if (!rows.empty() && &row >= rows.data() && &row < rows.data() + rows.size()) {
      if (const CandidateModel* ready = snap->PreparedCandidate(static_cast<size_t>(&row - rows.data()), provider)) {
        return *ready;
      }
    }
  }
  // Rows from any other vector, or with nothing prepared for this provider, are built from
  // scratch.
  return selection::aaModelToCandidate(row, provider, snap);
}

CandidateModel CandidateModelSelector::enrichCandidateCapabilities(CandidateModel c) const {
  return selection::enrichCandidateCapabilities(std::move(c), snapshot());
}

CandidateModel CandidateModelSelector::applyOllamaCapabilityTags(CandidateModel c, std::string_view model_name) const {
  return selection::applyOllamaCapabilityTags(std::move(c), model_name, snapshot());
}

CandidateModel CandidateModelSelector::enrichLocalCandidateWithAA(CandidateModel c, const BenchmarkRecord& row) const {
  return selection::enrichLocalCandidateWithAA(std::move(c), row);
}

CandidateModel CandidateModelSelector::enrichLocalCandidateWithQuality(CandidateModel c,
                                                                       const store::LocalModelQuality& q) const {
  return selection::enrichLocalCandidateWithQuality(std::move(c), q);
}

CandidateModel CandidateModelSelector::enrichCustomCandidateWithAA(CandidateModel c, const BenchmarkRecord& row,
                                                                   std::string_view match_type) const {
  return selection::enrichCustomCandidateWithAA(std::move(c), row, match_type);
}

const BenchmarkRecord* CandidateModelSelector::findBestMatchAAModel(std::string_view name,
                                                                    const std::vector<BenchmarkRecord>& rows) const {
  return selection::findBestMatchAAModel(name, rows);
}

std::optional<CustomModelMatch> CandidateModelSelector::findBestAAModelForCustom(
    std::string_view provider_hint, std::string_view model_name, const std::vector<BenchmarkRecord>& rows) const {
  return selection::findBestAAModelForCustom(provider_hint, model_name, rows);
}

std::map<std::string, std::string> CandidateModelSelector::mapArtificialAnalysisProviders(
    const std::vector<BenchmarkRecord>& rows) const {
  const CatalogueSnapshot* snap = snapshot();
  std::map<std::string, std::string> out;
  for (const auto& row : rows) {
    // Only a row with neither a creator slug nor a provider entry asks the catalogue which
    // provider lists its slug.
    std::string listed_by = snap && row.CreatorSlug.empty() && row.ProviderEntry.empty()
                                ? snap->FindProviderForModel(row.Slug)
                                : std::string();
    // Rows without a provider are left out, and a repeated slug keeps the last row's provider.
    if (auto p = providerForBenchmarkRow(row, listed_by); !p.empty()) out[row.Slug] = std::move(p);
  }
  return out;
}

void CandidateModelSelector::calculateCategoryScores(std::vector<CandidateModel>& pool) const {
  selection::calculateCategoryScores(pool);
}

}  // namespace selection
