// Cost of one local-model quality derivation against a benchmark table of
// realistic size: every row's slug and display name are normalised and sized.

#include <benchmark/benchmark.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "store/local_quality.h"

namespace {

std::vector<nlohmann::json> benchmarkRows(int n) {
  const char* families[] = {"llama-3-1-instruct", "qwen2-5", "gemma-2", "mistral", "deepseek-r1-distill-qwen",
                            "phi-4", "mixtral-8x7b-instruct", "claude-3-5-sonnet"};
  const char* sizes[] = {"1b", "3b", "7b", "8b", "14b", "32b", "70b", "405b"};
  std::vector<nlohmann::json> rows;
  for (int i = 0; i < n; ++i) {
    std::string slug = fmt::format("{}-{}-v{}", families[i % 8], sizes[(i / 8) % 8], i);
    rows.push_back({{"id", "aa-" + std::to_string(i)},
                    {"name", slug + " Instruct"},
                    {"slug", slug},
                    {"model_creator_slug", i % 3 ? "meta" : "alibaba"},
                    {"evaluations", {{"mmlu_pro", 0.5}, {"artificial_analysis_intelligence_index", 30}}}});
  }
  return rows;
}

void BM_MatchSimilarAAModel(benchmark::State& state) {
  auto rows = benchmarkRows(static_cast<int>(state.range(0)));
  // The derivation prints its trace lines; keep them out of the figures.
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    auto match = store::matchSimilarAAModel(rows, "qwen2.5-coder:14b-instruct-q4_K_M");
    benchmark::DoNotOptimize(match);
  }
  std::fclose(stdout);
  stdout = saved;
}
BENCHMARK(BM_MatchSimilarAAModel)->Arg(100)->Arg(500)->Arg(2000);

void BM_NormalizeModelName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(store::NormalizeModelName("Qwen2.5-7B-Instruct-Q4_K_M.gguf"));
}
BENCHMARK(BM_NormalizeModelName);

}  // namespace
