// GET /api/models/providers, /api/models, /api/models/popular,
// /api/models/valid and /api/models/validate.

#include "api/catalogue_routes.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "api/server.h"
#include "platform/json.h"
#include "platform/text.h"
#include "store/catalogue_text.h"
#include "store/model_validator.h"
#include "store/store.h"

namespace api {

namespace {

using store::debugLine;

constexpr size_t kLeaderboardTries = 20;
const std::vector<std::string> kLeaderboardPaths = {"data/lmarena_leaderboard.json",
                                                    "../../data/lmarena_leaderboard.json"};

// A query parameter given with an empty value counts as absent.
std::string param(const RequestContext& c, std::string_view name) { return c.Query(name).value_or(""); }

// A list from the store: null when it has no entries.
template <typename T>
nlohmann::json listOrNull(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  return items;
}

nlohmann::ordered_json fallbackModel() {
  return {{"model_id", "openai/gpt-4o"}, {"name", "GPT-4o"}, {"provider", "openai"}, {"source", "fallback"}};
}

// The file's model list, when it reads and parses as a leaderboard.
std::optional<nlohmann::json> leaderboardModels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto doc = platform::ParseJSON(text.str(), false);
  if (!doc.is_object()) return std::nullopt;
  auto models = doc.find("models");
  if (models == doc.end() || models->is_null()) return nlohmann::json::array();
  if (!models->is_array()) return std::nullopt;
  for (const auto& m : *models) {
    if (m.is_null()) continue;
    if (!m.is_object()) return std::nullopt;
    if (auto n = m.find("name"); n != m.end() && !n->is_null() && !n->is_string()) return std::nullopt;
    if (auto r = m.find("rankings"); r != m.end() && !r->is_null()) {
      if (!r->is_array()) return std::nullopt;
      for (const auto& rank : *r) {
        if (!rank.is_number_integer()) return std::nullopt;
      }
    }
  }
  return *models;
}

}  // namespace

std::optional<nlohmann::json> readLeaderboard(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (auto models = leaderboardModels(p)) return models;
  }
  return std::nullopt;
}

std::vector<std::string> leaderboardCandidateIDs(std::string_view name) {
  std::string lower = platform::LowerASCII(name);
  std::vector<std::string> out{lower};
  for (std::string_view word : {"anthropic", "moonshotai", "meta", "google", "deepseek", "mistralai"}) {
    if (lower.size() > word.size() && lower.starts_with(word)) {
      std::string rest = lower.substr(word.size());
      out.push_back(std::string(word) + "/" + rest);
      out.push_back(rest);
      break;
    }
  }
  for (std::string_view prefix : {"gpt", "o1", "o3", "o4"}) {
    if (lower.starts_with(prefix)) {
      out.push_back("openai/" + lower);
      break;
    }
  }
  if (lower.starts_with("gemini")) out.push_back("google/" + lower);
  if (lower.starts_with("grok")) out.push_back("xai/" + lower);
  return out;
}

nlohmann::ordered_json popularModel(const std::optional<nlohmann::json>& leaderboard,
                                    const std::vector<store::Model>& catalogue) {
  if (!leaderboard || leaderboard->empty()) return fallbackModel();
  struct scored {
    std::string Name;
    double AvgRank = 0;
  };
  std::vector<scored> ranked;
  for (const auto& m : *leaderboard) {
    if (!m.is_object()) continue;
    auto r = m.find("rankings");
    if (r == m.end() || !r->is_array() || r->empty()) continue;
    double sum = 0;
    for (const auto& rank : *r) sum += static_cast<double>(rank.get<int64_t>());
    std::string name = m.contains("name") && m["name"].is_string() ? m["name"].get<std::string>() : "";
    ranked.push_back({std::move(name), sum / static_cast<double>(r->size())});
  }
  if (ranked.empty()) return fallbackModel();
  std::stable_sort(ranked.begin(), ranked.end(), [](const scored& a, const scored& b) { return a.AvgRank < b.AvgRank; });

  std::unordered_map<std::string, const store::Model*> byID;
  for (const store::Model& row : catalogue) byID[platform::LowerASCII(row.ModelID)] = &row;
  auto rounded = [](double v) { return std::round(v * 100) / 100; };

  for (size_t i = 0; i < std::min(ranked.size(), kLeaderboardTries); ++i) {
    for (const std::string& id : leaderboardCandidateIDs(ranked[i].Name)) {
      auto it = byID.find(id);
      if (it == byID.end() || !(it->second->InputCostPer1M > 0)) continue;
      const store::Model& row = *it->second;
      return {{"model_id", row.ModelID},
              {"name", ranked[i].Name},
              {"provider", row.Provider},
              {"input_cost_per_1m", row.InputCostPer1M},
              {"output_cost_per_1m", row.OutputCostPer1M},
              {"avg_rank", rounded(ranked[i].AvgRank)},
              {"source", "lmarena"}};
    }
  }
  return {{"model_id", ranked[0].Name},
          {"name", ranked[0].Name},
          {"provider", ""},
          {"avg_rank", rounded(ranked[0].AvgRank)},
          {"source", "lmarena_unmatched"}};
}

void handleListModelProviders(Server& s, RequestContext& c) {
  if (!s.Store) {
    c.JSON(500, {{"error", "store not initialized"}});
    return;
  }
  auto providers = store::GetProviders(*s.Store);
  if (!providers) {
    c.JSON(500, {{"error", "failed to get providers"}});
    return;
  }
  c.JSON(200, {{"providers", listOrNull(*providers)}});
}

void handleListModels(Server& s, RequestContext& c) {
  debugLine("[DEBUG] handleListModels called");
  if (!s.Store) {
    debugLine("[DEBUG] store is nil!");
    c.JSON(500, {{"error", "store not initialized"}});
    return;
  }
  std::string provider = param(c, "provider");
  debugLine("[DEBUG] Provider query param: {}", provider);
  platform::Result<std::vector<store::Model>> models;
  if (!provider.empty()) {
    debugLine("[DEBUG] Calling GetModelsByProvider({})", provider);
    models = store::GetModelsByProvider(*s.Store, provider);
  } else {
    debugLine("[DEBUG] Calling GetAllModels()");
    models = store::GetAllModels(*s.Store);
  }
  if (!models) {
    debugLine("[DEBUG] Error getting models: {}", models.error().message());
    c.JSON(500, {{"error", "failed to get models"}});
    return;
  }
  debugLine("[DEBUG] Got {} models", models->size());
  auto providers = store::GetProviders(*s.Store);
  if (!providers) {
    debugLine("[DEBUG] Error getting providers: {}", providers.error().message());
    c.JSON(500, {{"error", "failed to get providers"}});
    return;
  }
  debugLine("[DEBUG] Got {} providers", providers->size());
  c.JSON(200, {{"providers", listOrNull(*providers)}, {"models", listOrNull(*models)}});
  debugLine("[DEBUG] Response sent");
}

void handleGetPopularModel(Server& s, RequestContext& c) {
  // Read on every request, so that a replaced file counts at once.
  std::optional<nlohmann::json> leaderboard = readLeaderboard(kLeaderboardPaths);
  std::vector<store::Model> catalogue;
  if (leaderboard && !leaderboard->empty() && s.Store) {
    if (auto rows = store::GetAllModels(*s.Store)) catalogue = std::move(*rows);
  }
  c.OrderedJSON(200, popularModel(leaderboard, catalogue));
}

void handleListValidModels(Server& s, RequestContext& c) {
  if (!s.Store) {
    c.JSON(500, {{"error", "model validator not initialized"}});
    return;
  }
  const store::ModelValidator& v = s.Store->Validator();
  std::string provider = param(c, "provider");
  if (!provider.empty()) {
    auto ids = v.GetValidModels(provider);
    if (!ids) {
      c.JSON(404, {{"error", fmt::format("provider '{}' not found", provider)},
                   {"available_providers", v.GetAllProviders()}});
      return;
    }
    c.JSON(200, {{"provider", provider}, {"models", *ids}, {"count", ids->size()}});
    return;
  }
  nlohmann::json all = nlohmann::json::object();
  for (const std::string& p : v.GetAllProviders()) all[p] = v.GetValidModels(p).value_or(std::vector<std::string>{});
  c.JSON(200, {{"providers", std::move(all)}, {"stats", v.GetStats()}});
}

void handleValidateModel(Server& s, RequestContext& c) {
  if (!s.Store) {
    c.JSON(500, {{"error", "model validator not initialized"}});
    return;
  }
  const store::ModelValidator& v = s.Store->Validator();
  std::string provider = param(c, "provider");
  std::string model = param(c, "model");
  if (provider.empty() || model.empty()) {
    c.JSON(400, {{"error", "both 'provider' and 'model' query parameters are required"}});
    return;
  }
  bool valid = v.IsValidModel(provider, model);
  nlohmann::ordered_json out{{"provider", provider}, {"model", model}, {"is_valid", valid}};
  if (!valid) {
    if (std::string viaOpenRouter = v.FindInOpenRouter(provider, model); !viaOpenRouter.empty()) {
      out["available_via_openrouter"] = true;
      out["suggestion"] = fmt::format("Use provider 'openrouter' with model '{}'", viaOpenRouter);
    } else if (std::string suggestion = v.SuggestValidModel(provider, model); !suggestion.empty()) {
      out["suggestion"] = suggestion;
    }
    auto ids = v.GetValidModels(provider);
    out["valid_models"] = ids ? nlohmann::ordered_json(*ids) : nlohmann::ordered_json(nullptr);
  }
  c.OrderedJSON(200, out);
}

}  // namespace api
