#include "model_setup.h"

#include <sys/stat.h>

#include <cstdio>

#include "llm/model_list.h"
#include "logging/logging.h"
#include "router/startup.h"
#include "store/available_models.h"

namespace startup {

namespace {

bool isPlaceholder(const std::string& key) { return key.rfind("placeholder-", 0) == 0; }

// Providers whose system key is real; when none is, every provider with a key.
std::vector<std::string> providersWithRealKeys(const keystore::Store& keys) {
  std::vector<std::string> all = keys.ListProviders();
  std::vector<std::string> real;
  for (const auto& p : all) {
    if (!isPlaceholder(keys.GetKey(p))) real.push_back(p);
  }
  logging::InfoLogger.Printf("Keystore has {} system-level providers with real keys: {} (filtered {} placeholder keys)",
                             real.size(), logging::List(real), all.size() - real.size());
  if (real.empty()) {
    logging::InfoLogger.Printf("No real API keys found, using placeholder keys for model initialization");
    return all;
  }
  return real;
}

store::AvailableModels loadAvailableModels(store::Store& db) {
  logging::InfoLogger.Printf("Loading models from database...");
  auto table = store::GetAvailableModels(db);
  if (!table) {
    logging::ErrorLogger.Printf("Warning: Failed to get models from database: {}", table.error().message());
    return {};
  }
  if (!table->empty()) {
    logging::InfoLogger.Printf("Loaded {} providers with models from database", table->size());
  } else {
    logging::InfoLogger.Printf("No models in available_models table; will use config LLMs or provider_models as fallback");
  }
  return *table;
}

std::vector<llm::LLMConfig> everyPair(const store::AvailableModels& table) {
  std::vector<llm::LLMConfig> list;
  for (const auto& [provider, ids] : table) {
    for (const auto& id : ids) list.push_back(llm::LLMConfig{.ID = provider + "/" + id, .Provider = provider, .Model = id});
  }
  return list;
}

}  // namespace

void reportSystemKeys(const keystore::Store& keys) {
  logging::InfoLogger.Printf("[STARTUP] Keystore initialized, checking system providers...");
  logging::InfoLogger.Printf("Initial system providers in keystore: {}", logging::List(keys.ListProviders()));
  struct stat st {};
  if (::stat(keys.Path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    std::fprintf(stderr, "[WARN] %s can be read by other users; restrict it to its owner (chmod 600)\n",
                 keys.Path().c_str());
  }
}

Models buildModels(store::Store& db, std::shared_ptr<keystore::Store> keys, const config::Config& cfg) {
  store::AvailableModels table = loadAvailableModels(db);

  std::vector<llm::LLMConfig> list = llm::FilterModelsByAvailableKeys(table, providersWithRealKeys(*keys));
  logging::InfoLogger.Printf("Filtered to {} models from providers with system-level keys", list.size());

  Models out;
  std::vector<llm::ModelSpeedCostEntry> prices;
  if (auto loaded = modeldb::LoadFromDB(&db.DB()); !loaded) {
    logging::InfoLogger.Printf("Could not load model metadata from DB: {}", loaded.error().message());
  } else {
    out.price_db = *loaded;
    if (out.price_db->Models().empty()) {
      logging::InfoLogger.Printf("No model metadata rows found in DB; continuing without DB enrichment");
    } else {
      prices = llm::SpeedCostEntriesFromPrices(out.price_db->Models());
      llm::EnrichWithSpeedCost(list, prices);
      logging::InfoLogger.Printf("Enriched {} models with speed/cost data from DB", list.size());
    }
  }

  if (list.empty()) {
    logging::InfoLogger.Printf("No models available after keystore filter, using all database models as fallback");
    list = everyPair(table);
  }

  // The client keeps its own copy: the router's price override below does not reach it.
  out.client = llm::NewClient(list, keys);

  if (!prices.empty()) {
    llm::ApplyPriceOverride(list, prices);
  } else {
    logging::InfoLogger.Printf("Model DB metadata unavailable; continuing with default model costs");
  }

  std::unique_ptr<router::RuleBasedRouter> rt = router::NewRuleBasedRouter(list, router::RouterConfigFromScoring(cfg.Scoring));
  if (!prices.empty()) {
    rt->SetModelDB(out.price_db);
    logging::InfoLogger.Printf("Loaded model database from DB with {} models", out.price_db->Models().size());
  }
  out.router = std::move(rt);
  return out;
}

}  // namespace startup
