#pragma once
// A catalogue grown from the shipped files to 2,000 benchmark rows and 3,000
// provider-list rows: variants of the shipped models under their real creator
// slugs, so rows map to providers, and an OpenRouter list that holds only every
// other slug, so about half of the OpenRouter look-ups need the closest-match
// rule. Every tenth row carries an estimated data source. Shared by the
// candidate and pool benchmarks.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "selection/scores.h"
#include "selection/snapshot.h"
#include "store/catalogue_seed.h"
#include "store/model_validator.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace benchsupport {

inline constexpr int kBenchmarkRows = 2000;
inline constexpr int kProviderRows = 3000;

inline std::string dataFile(const char* name) { return (testsupport::SourceDir() / "data" / name).string(); }

inline nlohmann::json readJSON(const std::string& path) {
  auto text = platform::ReadWholeFile(path);
  if (!text) std::abort();
  return nlohmann::json::parse(*text);
}

inline void writeJSON(const std::filesystem::path& path, const nlohmann::json& j) { std::ofstream(path) << j.dump(); }

// Runs f with standard output sent to the file at `path` (appended).
template <class F>
void withStdoutTo(const char* path, F f) {
  std::fflush(stdout);
  int saved = dup(1);
  int target = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(target, 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(target);
  close(saved);
}

// The seeding's trace lines would drown the figures.
template <class F>
void quietly(F f) {
  withStdoutTo("/dev/null", f);
}

struct GrownCatalogue {
  testsupport::TempDir dir;
  std::shared_ptr<store::Store> db;
  std::shared_ptr<const selection::CatalogueSnapshot> snapshot;

  GrownCatalogue() {
    using nlohmann::json;
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    unsetenv("APPDATA");
    setenv("MARVETIDE_ENCRYPTION_KEY", "candidate-bench-key", 1);
    auto s = store::NewStore();
    if (!s) std::abort();
    db = *s;

    json shipped = readJSON(dataFile("artificialanalysis_models_original.json"));
    json grown = json::array();
    for (int i = 0; i < kBenchmarkRows; ++i) {
      json row = shipped[i % shipped.size()];
      int variant = i / static_cast<int>(shipped.size());
      if (variant > 0) {
        row["id"] = fmt::format("{}-v{}", row["id"].get<std::string>(), variant);
        row["slug"] = fmt::format("{}-v{}", row["slug"].get<std::string>(), variant);
        row["name"] = fmt::format("{} v{}", row["name"].get<std::string>(), variant);
      }
      grown.push_back(std::move(row));
    }
    writeJSON(dir.path() / "aa.json", grown);

    json shipped_models = readJSON(dataFile("modelid_provider_fetched.json"))["models"];
    json models = json::array();
    auto add = [&](const std::string& provider, const std::string& id) {
      models.push_back({{"provider", provider}, {"id", id}, {"owned_by", ""}, {"created", 0}, {"scraped_at", "t"}});
    };
    // OpenRouter lists every other benchmark slug as is; the rest only in a longer spelling.
    for (int i = 0; i < kBenchmarkRows && static_cast<int>(models.size()) < kProviderRows / 2; ++i) {
      const auto& row = grown[i];
      std::string creator = row["model_creator"]["slug"].get<std::string>();
      std::string slug = row["slug"].get<std::string>();
      add("openrouter", i % 2 == 0 ? slug : creator + "/" + slug + "-instruct");
    }
    for (int i = 0; static_cast<int>(models.size()) < kProviderRows; ++i) {
      const auto& m = shipped_models[i % shipped_models.size()];
      int variant = i / static_cast<int>(shipped_models.size());
      std::string id = m["id"].get<std::string>();
      add(m["provider"].get<std::string>(), variant ? fmt::format("{}-{}", id, variant) : id);
    }
    writeJSON(dir.path() / "providers.json", json{{"models", models}});

    quietly([&] {
      if (!store::SeedModelsFromJSON(*db, dataFile("model_prices.json"))) std::abort();
      if (!store::SeedArtificialAnalysisModels(*db, (dir.path() / "aa.json").string())) std::abort();
      if (!store::SeedProviderModels(*db, (dir.path() / "providers.json").string())) std::abort();
    });
    {
      auto c = db->DB().Acquire();
      if (!c->ExecScript("UPDATE artificial_analysis_models SET data_source = 'estimated_similar', "
                         "estimation_confidence = 0.6 WHERE id % 10 = 0")) {
        std::abort();
      }
    }
    db->DB().NoteCatalogueChange();
    if (!db->Validator().LoadFromDB(db->DB())) std::abort();
    auto snap = selection::CatalogueSnapshot::Build(*db);
    if (!snap) std::abort();
    snapshot = *snap;
  }
};

// One grown catalogue per benchmark program.
inline GrownCatalogue& catalogue() {
  static GrownCatalogue c;
  return c;
}

// The three scoring passes of the pool.
inline void scorePasses(std::vector<selection::CandidateModel>& pool) {
  selection::calculateCategoryScores(pool);
  selection::CalculateSpeedScores(pool);
  selection::CalculateCostScores(pool);
}

}  // namespace benchsupport
