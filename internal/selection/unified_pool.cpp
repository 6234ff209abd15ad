#include "selection/unified_pool.h"

#include <set>
#include <unordered_set>

#include "platform/text.h"
#include "selection/selector.h"

namespace selection {

SourceTruthDiagnostics collectSourceTruthDiagnostics(const std::vector<CandidateModel>& candidates,
                                                     const CatalogueSnapshot* catalogue) {
  static const std::unordered_set<std::string> kNoCatalogue;
  std::set<std::string> missing_ids, missing_openrouter, missing_pricing;
  for (const auto& c : candidates) {
    std::string provider = platform::LowerASCII(platform::TrimSpace(c.Provider));
    if (provider.empty()) continue;
    std::string entry = provider + "/" + c.ModelID;
    bool remote = !c.IsLocal && provider != "custom";
    if (remote) {
      const auto& ids = catalogue ? catalogue->GetProviderModelsByProvider(provider) : kNoCatalogue;
      // An empty catalogue says nothing about which ids the provider serves.
      if (!ids.empty() && !ids.contains(c.ModelID)) missing_ids.insert(entry);
    }
    bool priced = catalogue && catalogue->HasCatalogPrice(provider, c.ModelID);
    if (provider == "openrouter" && !priced) missing_openrouter.insert(entry);
    if (remote && !priced && !(c.PriceBlended3to1 > 0)) missing_pricing.insert(entry);
  }
  return {{missing_ids.begin(), missing_ids.end()},
          {missing_openrouter.begin(), missing_openrouter.end()},
          {missing_pricing.begin(), missing_pricing.end()}};
}

void to_json(nlohmann::json& j, const SourceTruthDiagnostics& d) {
  j = nlohmann::json{{"missing_provider_model_ids", d.MissingProviderModelIDs},
                     {"missing_openrouter_prices", d.MissingOpenRouterPrices},
                     {"missing_pricing", d.MissingPricing}};
}

void to_json(nlohmann::json& j, const UnifiedNormalizedPool& p) {
  j = nlohmann::json{{"candidates", p.Candidates}, {"diagnostics", p.Diagnostics}};
}

std::shared_ptr<const CatalogueSnapshot> UnifiedNormalizedPoolBuilder::catalogue() const {
  if (!store_) return nullptr;
  auto snap = SnapshotCacheFor(*store_).Get(*store_);
  return snap ? *snap : nullptr;
}

platform::Result<UnifiedNormalizedPool> UnifiedNormalizedPoolBuilder::BuildForUser(const platform::Context& ctx,
                                                                                   std::string_view user) const {
  if (!store_ || !keys_) return std::unexpected(platform::Error("store and keystore are required"));
  CandidateModelSelector selector(store_, keys_);
  auto pool = selector.GenerateCandidatesForUser(ctx, user);
  if (!pool) return std::unexpected(pool.error());
  UnifiedNormalizedPool out;
  out.Candidates = NormalizeUnifiedCandidates(*pool);
  out.Diagnostics = collectSourceTruthDiagnostics(*pool);
  return out;
}

SourceTruthDiagnostics UnifiedNormalizedPoolBuilder::collectSourceTruthDiagnostics(
    const std::vector<CandidateModel>& candidates) const {
  auto snap = catalogue();
  return selection::collectSourceTruthDiagnostics(candidates, snap.get());
}

bool UnifiedNormalizedPoolBuilder::hasCatalogPrice(std::string_view provider, std::string_view model_id) const {
  auto snap = catalogue();
  return snap && snap->HasCatalogPrice(provider, model_id);
}

}  // namespace selection
