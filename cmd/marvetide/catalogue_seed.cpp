#include "catalogue_seed.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "store/catalogue_lookup.h"
#include "store/catalogue_seed.h"
#include "store/data_repair.h"
#include "store/tool_calling.h"

namespace startup {

namespace {

std::optional<std::string> firstExisting(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
  }
  return std::nullopt;
}

int64_t countOrZero(const platform::Result<int64_t>& r) { return r.value_or(0); }

}  // namespace

void seedCatalogue(store::Store& s, bool force_reseed_benchmarks) {
  auto models = store::GetModelCount(s);
  if (models && *models == 0) {
    if (auto path = firstExisting({"data/performance_metrics.json", "data/model_prices.json"})) {
      logging::InfoLogger.Printf("Seeding models from {}...", *path);
      if (auto r = store::SeedModelsFromJSON(s, *path); !r) {
        logging::ErrorLogger.Printf("Failed to seed models: {}", r.error().message());
      } else {
        logging::InfoLogger.Printf("Seeded {} models from JSON", countOrZero(store::GetModelCount(s)));
      }
    }
  }

  if (auto path = firstExisting(
          {"data/artificialanalysis_models_original.json", "data/benchmark_data.json", "raw_output.json"})) {
    logging::InfoLogger.Printf("Seeding artificial analysis models from {}...", *path);
    auto r = force_reseed_benchmarks ? store::ForceSeedArtificialAnalysisModels(s, *path)
                                     : store::SeedArtificialAnalysisModels(s, *path);
    if (!r) {
      logging::ErrorLogger.Printf("Failed to seed AA models: {}", r.error().message());
    } else {
      logging::InfoLogger.Printf("Seeded {} AA models from JSON",
                                 countOrZero(store::GetArtificialAnalysisModelCount(s)));
    }
  }

  if (auto path = firstExisting({"data/modelid_provider_fetched.json", "raw_output.json"})) {
    logging::InfoLogger.Printf("Seeding provider models from {}...", *path);
    if (auto r = store::SeedProviderModels(s, *path); !r) {
      logging::ErrorLogger.Printf("Failed to seed provider models: {}", r.error().message());
    } else {
      logging::InfoLogger.Printf("Seeded {} provider models from JSON", countOrZero(store::GetProviderModelCount(s)));
    }
  }

  if (auto path = firstExisting({"data/tool_calling_models_by_provider.json"})) {
    logging::InfoLogger.Printf("Refreshing tool-calling models from JSON...");
    auto r = store::RefreshToolCallingModelsFromJSON(s, *path);
    if (!r) {
      logging::ErrorLogger.Printf("Failed to refresh tool-calling models: {}", r.error().message());
    } else {
      logging::InfoLogger.Printf("Refreshed {} tool-calling models from JSON", *r);
    }
  }
}

void repairCatalogue(store::Store& s) {
  auto r = store::RepairDataIntegrity(s);
  if (!r) {
    logging::ErrorLogger.Printf("Data repair failed: {}", r.error().message());
    return;
  }
  logging::InfoLogger.Printf("Data repair complete: deduped={} costs_fixed={} or_costs={} ranks={} ctx={} speed={}",
                             r->AADuplicatesRemoved, r->CostsNormalized, r->OpenRouterCostsFixed,
                             r->RankScoresBackfilled, r->ContextTokensBackfilled, r->SpeedDataBackfilled);
}

}  // namespace startup
