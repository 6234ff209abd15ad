// Cost of classifying one prompt with the shipped models: the prompt features,
// the two category predictors, and the whole legacy classification (rules plus
// both machine-learned opinions), for prompts of 50 B, 2 KB, 64 KB and 2 MB,
// in bytes of prompt per second. The complexity regressor and the behaviour
// ranker read a fixed-size feature table, whatever the prompt's size: they are
// timed once per prediction. The shipped ranker is neutral (no trees), so the
// ranker is timed on a fixture ensemble of the trained regressor's shape.
// "children" counts the child processes started per iteration: none, unless
// VELNORA_FASTTEXT_BIN selects the program (BM_FastTextProgram). The Load
// benchmarks give each predictor's load time.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "logging/logging.h"
#include "ml/behavior/behavior.h"
#include "ml/category/category.h"
#include "ml/category/legacy.h"
#include "ml/complexity/complexity.h"
#include "router/features.h"
#include "support/temp_dir.h"

namespace {
std::atomic<long> spawned{0};
}

// Every child this process starts goes through posix_spawn (platform::RunProcess)
// or fork; counting them here shows which predictions start one.
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  using Fn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                     char* const[], char* const[]);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_spawn"));
  ++spawned;
  return real(pid, path, actions, attr, argv, envp);
}

extern "C" pid_t fork() {
  using Fn = pid_t (*)();
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fork"));
  ++spawned;
  return real();
}

namespace {

const std::filesystem::path kModels = testsupport::SourceDir() / "models";

// Mixed prose, a question and fenced code, cut to the size asked for.
std::string promptOf(size_t size) {
  const std::string chunk =
      "Please review this function and explain why it is slow, then suggest a faster version. "
      "What is the complexity of the loop?\n```python\ndef total(xs):\n    s = 0\n    for x in xs:\n"
      "        s = s + sum(xs[:x])\n    return s\n```\nThe input has about 10000 items; step 1 is profiling.\n";
  std::string s;
  while (s.size() < size) s += chunk;
  s.resize(size);
  return s;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {50, 2 << 10, 64 << 10, 2 << 20}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

void countChildren(benchmark::State& state, long before) {
  state.counters["children"] =
      benchmark::Counter(static_cast<double>(spawned - before), benchmark::Counter::kAvgIterations);
}

// For the predictors whose work grows with the prompt.
void countChildrenAndBytes(benchmark::State& state, long before) {
  countChildren(state, before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// An ensemble of the trained regressor's shape (120 rounds of depth-4 trees, as the
// trainer builds it) over the ranker's features: every prediction walks four splits
// per tree, each on a feature the table really carries, at a threshold inside the
// range that feature takes.
nlohmann::json rankerFixtureModel() {
  using nlohmann::json;
  const std::vector<std::pair<std::string_view, double>> numeric = {
      {"prompt_len", 800},        {"quality_tier", 2.5},         {"cost_per_1k_tokens", 0.005},
      {"base_latency_ms", 600},   {"resp_tokens", 300},          {"est_cost_cents", 0.2},
      {"est_latency_ms", 900},    {"model_win_rate", 0.5},       {"model_battle_count", 200},
      {"cat_model_win_rate", 0.5}, {"cat_model_count", 50}};
  json trees = json::array();
  int64_t next_split = 0;
  for (int t = 0; t < 120; ++t) {
    int64_t id = 0;
    std::function<json(int)> node = [&](int depth) -> json {
      const int64_t me = id++;
      if (depth == 4) return json{{"nodeid", me}, {"leaf", 0.01 * static_cast<double>((me * 7 + t) % 11 - 5)}};
      // Numeric features at their middle values, one-hot flags at 0.5.
      const size_t f = static_cast<size_t>(next_split++ % static_cast<int64_t>(behavior::kFeatureNames.size()));
      const double at = f < numeric.size() ? numeric[f].second * (0.5 + 0.1 * (t % 10)) : 0.5;
      json yes = node(depth + 1), no = node(depth + 1);
      return json{{"nodeid", me}, {"depth", depth}, {"split", std::string(behavior::kFeatureNames[f])}, {"split_condition", at},
                  {"yes", yes["nodeid"]}, {"no", no["nodeid"]}, {"missing", yes["nodeid"]},
                  {"children", json::array({yes, no})}};
    };
    trees.push_back(node(0));
  }
  json names = json::array();
  for (auto n : behavior::kFeatureNames) names.push_back(std::string(n));
  return json{{"model_type", "xgboost"}, {"objective", "reg:squarederror"}, {"base_score", 0},
              {"n_trees", trees.size()}, {"n_features", names.size()}, {"feature_names", names}, {"trees", trees}};
}

void loadShipped() {
  static const bool once = [] {
    unsetenv("VELNORA_FASTTEXT_BIN");
    unsetenv("VELNORA_CATEGORY_MODEL_FTZ");
    category::ResetClassifierForTesting({(kModels / "DetectCategoryML").string()});
    complexity::ResetRegressorForTesting({(kModels / "EstimateComplexityML").string()});
    behavior::ResetRankerForTesting({(kModels / "BehaviorBonus").string()});
    // The load lines would land among the figures.
    logging::InfoLogger.SetTarget(-1);
    return category::GetClassifier() && complexity::GetRegressor() && behavior::GetRanker();
  }();
  if (!once) std::abort();
}

void BM_EstimatePromptFeatures(benchmark::State& state) {
  const auto prompt = promptOf(state.range(0));
  const long before = spawned;
  for (auto _ : state) benchmark::DoNotOptimize(router::EstimatePromptFeatures(prompt));
  countChildrenAndBytes(state, before);
}
BENCHMARK(BM_EstimatePromptFeatures)->Apply(sizes);

void BM_CategoryPredictFastText(benchmark::State& state) {
  loadShipped();
  auto* c = *category::GetClassifier();
  const auto prompt = promptOf(state.range(0));
  const long before = spawned;
  for (auto _ : state) benchmark::DoNotOptimize(c->Predict(prompt));
  countChildrenAndBytes(state, before);
}
BENCHMARK(BM_CategoryPredictFastText)->Apply(sizes);

void BM_CategoryPredictLegacy(benchmark::State& state) {
  auto legacy = category::LegacyModel::FromFiles((kModels / "DetectCategoryML").string());
  if (!legacy) std::abort();
  const auto prompt = promptOf(state.range(0));
  const long before = spawned;
  for (auto _ : state) benchmark::DoNotOptimize(legacy->Predict(prompt));
  countChildrenAndBytes(state, before);
}
BENCHMARK(BM_CategoryPredictLegacy)->Apply(sizes);

void BM_RegressorPredict(benchmark::State& state) {
  loadShipped();
  auto* r = *complexity::GetRegressor();
  const auto f = router::EstimatePromptFeatures(promptOf(2 << 10));
  const auto table = complexity::ExtractFeatures(f.CharLen, f.WordCount, f.LineCount, f.TokenEstimate, f.HasCode,
                                                 f.CodeBlocks, f.NumQuestions, f.HasMath, f.HasMultiStepHints,
                                                 f.HasGreeting, "code_generation");
  const long before = spawned;
  for (auto _ : state) benchmark::DoNotOptimize(r->Predict(table));
  countChildren(state, before);
}
BENCHMARK(BM_RegressorPredict)->Unit(benchmark::kNanosecond);

void BM_RankerExtractAndPredict(benchmark::State& state) {
  testsupport::TempDir dir;
  std::filesystem::copy_file(kModels / "BehaviorBonus" / "router_ranker_feature_config.json",
                             dir / "router_ranker_feature_config.json");
  testsupport::WriteFile(dir / "router_ranker_model.json", rankerFixtureModel().dump());
  behavior::Ranker r;
  if (!r.Load({dir.path().string()})) std::abort();
  const long before = spawned;
  int64_t length = 0;
  for (auto _ : state) {
    auto t = behavior::ExtractFeatures(200 + (length++ % 4000), 3, 0.01, 500, 400, "code_generation",
                                       "anthropic/claude-3.5-sonnet", 0.6, 120, 0.55, 30);
    benchmark::DoNotOptimize(r.Predict(t));
  }
  countChildren(state, before);
  state.counters["trees"] = 120;
}
BENCHMARK(BM_RankerExtractAndPredict)->Unit(benchmark::kNanosecond);

void BM_LegacyClassification(benchmark::State& state) {
  loadShipped();
  // Plain questions in short words: the rules are unsure of the category (and,
  // past 500 words, of the complexity), so both opinions are asked.
  std::string prompt;
  while (prompt.size() < static_cast<size_t>(state.range(0))) {
    prompt += "so what is it now? i do not know why he went to the old town by the sea. ";
  }
  prompt.resize(state.range(0));
  const long before = spawned;
  for (auto _ : state) {
    const auto f = router::EstimatePromptFeatures(prompt);
    benchmark::DoNotOptimize(router::classifyLegacy(prompt, f, true, true));
  }
  countChildrenAndBytes(state, before);
}
BENCHMARK(BM_LegacyClassification)->Apply(sizes);

void BM_FastTextProgram(benchmark::State& state) {
  if (!std::filesystem::exists("/usr/bin/fasttext")) {
    state.SkipWithError("the fasttext program is not installed");
    return;
  }
  logging::InfoLogger.SetTarget(-1);
  setenv("VELNORA_FASTTEXT_BIN", "/usr/bin/fasttext", 1);
  category::Classifier c;
  if (!c.Load((kModels / "DetectCategoryML").string())) std::abort();
  unsetenv("VELNORA_FASTTEXT_BIN");
  const auto prompt = promptOf(state.range(0));
  const long before = spawned;
  for (auto _ : state) benchmark::DoNotOptimize(c.Predict(prompt));
  countChildrenAndBytes(state, before);
}
BENCHMARK(BM_FastTextProgram)->Arg(2 << 10)->Unit(benchmark::kMillisecond);

void BM_LoadClassifier(benchmark::State& state) {
  logging::InfoLogger.SetTarget(-1);
  for (auto _ : state) {
    category::Classifier c;
    if (!c.Load((kModels / "DetectCategoryML").string())) std::abort();
  }
}
BENCHMARK(BM_LoadClassifier)->Unit(benchmark::kMillisecond);

void BM_LoadRegressor(benchmark::State& state) {
  const auto file = (kModels / "EstimateComplexityML" / "complexity_model.json").string();
  for (auto _ : state) {
    complexity::Regressor r;
    if (!r.Load({file})) std::abort();
  }
}
BENCHMARK(BM_LoadRegressor)->Unit(benchmark::kMillisecond);

void BM_LoadRanker(benchmark::State& state) {
  for (auto _ : state) {
    behavior::Ranker r;
    if (!r.Load({(kModels / "BehaviorBonus").string()})) std::abort();
  }
}
BENCHMARK(BM_LoadRanker)->Unit(benchmark::kMillisecond);

}  // namespace
