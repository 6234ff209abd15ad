// One cloud catalogue update the size of the shipped catalogue (400 benchmark
// and 400 OpenRouter entries) on the real store: backup of the four tables,
// the row writes, the available-models replacement, cleanup and repair. Every
// iteration after the first rewrites existing rows, as a daily update does.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/models.h"
#include "logging/logging.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

cloud::CloudModelsV3Response shippedSizePayload() {
  json aa = json::array();
  json routers = json::array();
  for (int i = 0; i < 400; ++i) {
    aa.push_back({{"name", fmt::format("Model {}", i)},
                  {"slug", fmt::format("model-{}", i)},
                  {"model_creator", {{"name", "Maker"}, {"slug", fmt::format("maker-{}", i % 20)}}},
                  {"pricing", {{"price_1m_input_tokens", 1.0 + i % 7}, {"price_1m_output_tokens", 4.0 + i % 5}}},
                  {"evaluations", {{"artificial_analysis_intelligence_index", 20 + i % 60}, {"gpqa", 0.5}}},
                  {"median_output_tokens_per_second", 50 + i % 100}});
    routers.push_back({{"id", fmt::format("maker-{}/model-{}", i % 20, i)},
                       {"context_length", 128000},
                       {"architecture", {{"modality", "text->text"}, {"input_modalities", {"text"}}}},
                       {"pricing", {{"prompt", "0.000003"}, {"completion", "0.000015"}}}});
  }
  json p = {{"version", 3},
            {"generated_at", "2026-02-01T00:00:00Z"},
            {"artificial_analytics", {{"endpoint", "aa"}, {"status_code", 200}, {"data", {{"data", aa}}}}},
            {"openrouter", {{"endpoint", "or"}, {"status_code", 200}, {"data", {{"data", routers}}}}}};
  return cloud::decodeCloudModelsV3(p.dump()).value();
}

void BM_ApplyShippedSizeUpdate(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv local("LOCALAPPDATA", dir.path().string());
  testsupport::ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", "bench-key");
  auto s = store::NewStore().value();
  const auto payload = shippedSizePayload();
  for (auto _ : state) {
    auto r = cloud::applyCloudModelsUpdateV3(*s, "bench", &payload);
    if (r.Err) state.SkipWithError(r.Err->message().c_str());
  }
  (void)s->Close();
}
BENCHMARK(BM_ApplyShippedSizeUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
