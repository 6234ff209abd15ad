// The router's classification for prompts from 50 B to 2 MB, settled by the
// rules or by the trained classifier, and route choice on the start-up's router
// over the shipped data with its price database.
// Run from the build tree; the predictors load the repository's models/.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "catalogue_seed.h"
#include "config/config.h"
#include "keystore/keystore.h"
#include "model_setup.h"
#include "platform/file.h"
#include "router/classification.h"
#include "router/router.h"
#include "store/available_models.h"
#include "store/catalogue_seed.h"
#include "store/prefs.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

// Two kinds of prompt, repeated to size. A coding agent's (prose, a fenced block, a
// question) is settled by the keyword rules of tier 1; plain conversational prose
// matches no rule and falls through to tier 2, the trained category classifier.
enum Kind : int64_t { kAgent = 0, kProse = 1 };

std::string promptOf(int64_t kind, size_t bytes) {
  const std::string unit =
      kind == kAgent
          ? "Please refactor the parser below so that it validates its input and reports errors clearly, then "
            "explain the trade-offs.\n```go\nfunc parse(s string) (int, error) {\n  if len(s) == 0 { return 0, "
            "errEmpty }\n  for i := range s { if s[i] < '0' { return 0, errBad } }\n  return strconv.Atoi(s)\n}\n"
            "```\nWhy does the current version fail on empty strings? "
          : "my sister moved to the coast last spring and the house by the harbour is quiet now, the garden "
            "grows wild and the neighbours bring apples in the autumn. ";
  std::string p;
  while (p.size() < bytes) p += unit;
  p.resize(bytes);
  return p;
}

// The tier that settled the prompt: 0 (hard signals), 1 (rules) or 2 (classifier).
double settlingTier(const router::CategoryComplexityResult& r) {
  if (r.V3Trace.empty()) return -1;
  const std::string& last = r.V3Trace.back();
  for (int tier = 0; tier <= 2; ++tier) {
    if (last.starts_with(fmt::format("tier{}.", tier))) return tier;
  }
  return -1;
}

struct World {
  testsupport::TempDir work, appdata;
  std::shared_ptr<store::Store> db;
  startup::Models built;
  router::RuleBasedRouter* router = nullptr;

  World() {
    setenv("LOCALAPPDATA", appdata.path().c_str(), 1);
    setenv("MARVETIDE_ENCRYPTION_KEY", "bench-key", 1);
    std::filesystem::create_symlink(testsupport::SourceDir() / "data", work / "data");
    if (std::filesystem::exists(testsupport::SourceDir() / "models")) {
      std::filesystem::create_symlink(testsupport::SourceDir() / "models", work / "models");
    }
    std::filesystem::current_path(work.path());
    db = *store::NewStore();
    startup::seedCatalogue(*db, false);
    auto lists = store::parseProviderModelsData(*platform::ReadWholeFile("data/modelid_provider_fetched.json"));
    store::AvailableModels table;
    for (const auto& m : lists->Models) table[m.Provider].push_back(m.ID);
    (void)store::RefreshAvailableModels(*db, table);
    testsupport::WriteFile(work / "keys.json", R"({"openai": "sk-bench"})");
    auto keys = std::make_shared<keystore::Store>(work / "keys.json");
    (void)keys->load();
    config::Config cfg;
    cfg.Scoring.BehaviorShareDefault = 0.75;
    cfg.Scoring.MLCompositeScale = 1.0;
    built = startup::buildModels(*db, keys, cfg);
    router = dynamic_cast<router::RuleBasedRouter*>(built.router.get());
  }
};

World& world() {
  static World w;
  return w;
}

// Args: the prompt's size and kind. The "tier" counter shows which tier settled it;
// a prose prompt that does not reach the classifier is reported as an error.
void BM_DetectCategoryComplexity(benchmark::State& state) {
  const auto& r = *world().router;
  const std::string prompt = promptOf(state.range(1), static_cast<size_t>(state.range(0)));
  const double tier = settlingTier(r.DetectCategoryComplexity(prompt));
  if (state.range(1) == kProse && tier != 2) {
    state.SkipWithError("the prose prompt does not reach the classifier");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(r.DetectCategoryComplexity(prompt));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.counters["tier"] = tier;
}
BENCHMARK(BM_DetectCategoryComplexity)
    ->ArgNames({"bytes", "prose"})
    ->ArgsProduct({{50, 2 << 10, 64 << 10, 2 << 20}, {kAgent}})
    // Past about 200 KB a prompt is long context, settled at tier 0.
    ->ArgsProduct({{50, 2 << 10, 64 << 10}, {kProse}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_RouteWithPrefs(benchmark::State& state) {
  const auto& r = *world().router;
  const std::string prompt = promptOf(state.range(0), 2 << 10);
  auto prefs = store::DefaultUserPrefs();
  for (auto _ : state) benchmark::DoNotOptimize(r.RouteWithPrefs(prompt, "auto", "alice", prefs));
  state.counters["models"] = static_cast<double>(r.Models().size());
  state.counters["tier"] = settlingTier(r.DetectCategoryComplexity(prompt));
}
BENCHMARK(BM_RouteWithPrefs)
    ->ArgName("prose")
    ->Arg(kAgent)
    ->Arg(kProse)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
