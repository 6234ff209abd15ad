// Catalogue look-ups on the chat path, over a catalogue the size of the shipped
// data: 2,000 benchmark rows, 3,000 provider-list rows, 2,000 price rows.
// The "/0" variants run on a store without the case-insensitive look-up indexes,
// to show what the indexes buy.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "modeldb/model_db.h"
#include "store/catalogue_lookup.h"
#include "store/provider_catalogue.h"
#include "store/store.h"
#include "store/tool_calling.h"
#include "support/temp_dir.h"

namespace {

constexpr int kBenchmarkRows = 2000;
constexpr int kProviderRows = 3000;
constexpr int kPriceRows = 2000;
const char* kProviders[] = {"openai", "anthropic", "google", "gemini", "groq", "mistral", "deepseek", "openrouter",
                            "nvidia", "alibaba"};

void mustExec(store::Conn& c, const std::string& sql) {
  if (!c.ExecScript(sql)) std::abort();
}

std::shared_ptr<store::Store> buildStore(const testsupport::TempDir& dir, bool with_indexes) {
  setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  unsetenv("APPDATA");
  setenv("MARVETIDE_ENCRYPTION_KEY", "catalogue-bench-key", 1);
  auto s = store::NewStore();
  if (!s) std::abort();
  auto c = (*s)->DB().Acquire();
  mustExec(*c, "BEGIN");
  for (int i = 0; i < kBenchmarkRows; ++i) {
    mustExec(*c, fmt::format("INSERT INTO artificial_analysis_models (aa_id, name, slug, model_creator_name, "
                             "model_creator_slug, supports_functions, intelligence_index, ifbench, price_input_tokens, "
                             "price_output_tokens, created_at) VALUES ('creator{0}/model-{0}', 'Model {0}', "
                             "'model-{0}', 'c', 'c', {1}, {2}, 0, 1.5, 6, 't')",
                             i, i % 2, i % 70));
  }
  for (int i = 0; i < kProviderRows; ++i) {
    mustExec(*c, fmt::format("INSERT INTO provider_models (provider, model_id, owned_by, created, scraped_at) "
                             "VALUES ('{}', 'listed-{}', '', 0, 't')",
                             kProviders[i % 10], i));
  }
  for (int i = 0; i < kPriceRows; ++i) {
    mustExec(*c, fmt::format("INSERT INTO models (provider, model_id, cached_input_cost_per_1m, input_cost_per_1m, "
                             "output_cost_per_1m, max_context_tokens, knowledge_cutoff, supports_vision, rank_score, "
                             "median_output_tokens_per_second, median_time_to_first_token_seconds) VALUES "
                             "('{}', 'Priced-Model-{}', 0, {}, {}, 128000, '', 0, 0.5, 80, 0.4)",
                             kProviders[i % 10], i, 0.1 + i % 50, 0.4 + i % 50));
  }
  for (int i = 0; i < 500; ++i) {
    mustExec(*c, fmt::format("INSERT INTO tool_calling_models (provider, model_id, updated_at) VALUES ('{}', "
                             "'Tool-Model-{}', 't')",
                             kProviders[i % 10], i));
  }
  for (int i = 0; i < 1000; ++i) {
    mustExec(*c, fmt::format("INSERT INTO openrouter_model_capabilities (model_id, canonical_slug, supports_tools) "
                             "VALUES ('vendor/cap-{0}', 'vendor/cap-{0}-2025', {1})",
                             i, i % 2));
  }
  mustExec(*c, "COMMIT");
  if (!with_indexes) {
    for (const char* idx : {"idx_models_provider_model_nocase", "idx_models_model_id_nocase",
                            "idx_artificial_analysis_slug_nocase", "idx_artificial_analysis_aa_id_nocase",
                            "idx_provider_models_provider_nocase", "idx_openrouter_caps_canonical_slug",
                            "idx_tool_calling_models_provider_model_nocase"}) {
      mustExec(*c, fmt::format("DROP INDEX {}", idx));
    }
  }
  return *s;
}

store::Store& catalogue(bool with_indexes) {
  static testsupport::TempDir dirs[2];
  static std::shared_ptr<store::Store> stores[2];
  auto& s = stores[with_indexes ? 1 : 0];
  if (!s) s = buildStore(dirs[with_indexes ? 1 : 0], with_indexes);
  return *s;
}

void BM_GetModelPricing(benchmark::State& state) {
  auto& s = catalogue(state.range(0) != 0);
  int i = 0;
  for (auto _ : state) {
    auto p = store::GetModelPricing(s, "OpenAI", fmt::format("priced-model-{}", (i++ * 10) % kPriceRows));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetModelPricing)->Arg(1)->Arg(0);

void BM_GetModelPricing_BenchmarkFallback(benchmark::State& state) {
  auto& s = catalogue(state.range(0) != 0);
  int i = 0;
  for (auto _ : state) {
    auto p = store::GetModelPricing(s, "openai", fmt::format("MODEL-{}", i++ % kBenchmarkRows));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetModelPricing_BenchmarkFallback)->Arg(1)->Arg(0);

void BM_GetAAPricing_ContainedSlug(benchmark::State& state) {
  auto& s = catalogue(true);
  for (auto _ : state) {
    auto p = store::GetAAPricing(s, "del-199");  // no exact slug: the containment scan
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetAAPricing_ContainedSlug);

void BM_GetModelToolCapability(benchmark::State& state) {
  auto& s = catalogue(state.range(0) != 0);
  const char* models[] = {"tool-model-10", "vendor/cap-7", "model-42", "listed-30", "unknown-model"};
  int i = 0;
  for (auto _ : state) {
    auto cap = store::GetModelToolCapability(s, "openai", models[i++ % 5]);
    benchmark::DoNotOptimize(cap);
  }
}
BENCHMARK(BM_GetModelToolCapability)->Arg(1)->Arg(0);

void BM_GetModelsByProvider(benchmark::State& state) {
  auto& s = catalogue(state.range(0) != 0);
  for (auto _ : state) {
    auto rows = store::GetModelsByProvider(s, "Gemini");  // 400 rows under two spellings
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_GetModelsByProvider)->Arg(1)->Arg(0);

void BM_GetProviderModelsByProvider(benchmark::State& state) {
  auto& s = catalogue(state.range(0) != 0);
  for (auto _ : state) {
    auto ids = store::GetProviderModelsByProvider(s, "openai");  // 300 ids
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_GetProviderModelsByProvider)->Arg(1)->Arg(0);

void BM_FindProviderForModel(benchmark::State& state) {
  auto& s = catalogue(true);
  int i = 0;
  for (auto _ : state) {
    auto p = store::FindProviderForModel(s, fmt::format("listed-{}", i++ % kProviderRows));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_FindProviderForModel);

void BM_GetArtificialAnalysisModels(benchmark::State& state) {
  auto& s = catalogue(true);
  for (auto _ : state) {
    auto rows = store::GetArtificialAnalysisModels(s);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_GetArtificialAnalysisModels)->Unit(benchmark::kMillisecond);

const modeldb::ModelDatabase& priceDatabase() {
  static std::shared_ptr<modeldb::ModelDatabase> db = [] {
    auto d = modeldb::LoadFromDB(&catalogue(true).DB());
    if (!d) std::abort();
    return *d;
  }();
  return *db;
}

void BM_ModelDatabase_LoadFromDB(benchmark::State& state) {
  auto& s = catalogue(true);
  for (auto _ : state) {
    auto d = modeldb::LoadFromDB(&s.DB());
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ModelDatabase_LoadFromDB)->Unit(benchmark::kMillisecond);

void BM_ModelDatabase_GetModel(benchmark::State& state) {
  const auto& db = priceDatabase();
  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) ids.push_back(fmt::format("Priced-Model-{}", i * 31));
  int i = 0;
  for (auto _ : state) {
    const auto& id = ids[i++ % 64];
    benchmark::DoNotOptimize(db.GetModel(kProviders[(i * 31 - 31) % 10], id));
  }
}
BENCHMARK(BM_ModelDatabase_GetModel);

void BM_ModelDatabase_GetModelsByProvider(benchmark::State& state) {
  const auto& db = priceDatabase();
  for (auto _ : state) {
    auto rows = db.GetModelsByProvider("OpenAI");  // 200 copies
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ModelDatabase_GetModelsByProvider);

void BM_ModelDatabase_CompositeScore(benchmark::State& state) {
  const auto& db = priceDatabase();
  const auto* entry = db.GetModel("openai", "Priced-Model-10");
  if (!entry) std::abort();
  modeldb::ScoringConfig config{0.6, "balanced", std::nullopt};
  for (auto _ : state) {
    auto score = db.ComputeCompositeScore(*entry, "text", 1000, config);
    benchmark::DoNotOptimize(score);
  }
}
BENCHMARK(BM_ModelDatabase_CompositeScore);

}  // namespace
