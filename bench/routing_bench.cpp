// The router's classification for prompts from 50 B to 2 MB, and route choice
// on the start-up's router over the shipped data with its price database.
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
#include "router/router.h"
#include "store/available_models.h"
#include "store/catalogue_seed.h"
#include "store/prefs.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

// A coding agent's kind of prompt: prose, a fenced block, a question; repeated to size.
std::string promptOfSize(size_t bytes) {
  const std::string unit =
      "Please refactor the parser below so that it validates its input and reports errors clearly, then explain "
      "the trade-offs.\n```go\nfunc parse(s string) (int, error) {\n  if len(s) == 0 { return 0, errEmpty }\n"
      "  for i := range s { if s[i] < '0' { return 0, errBad } }\n  return strconv.Atoi(s)\n}\n```\n"
      "Why does the current version fail on empty strings? ";
  std::string p;
  while (p.size() < bytes) p += unit;
  p.resize(bytes);
  return p;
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

void BM_DetectCategoryComplexity(benchmark::State& state) {
  const auto& r = *world().router;
  const std::string prompt = promptOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(r.DetectCategoryComplexity(prompt));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DetectCategoryComplexity)
    ->Arg(50)
    ->Arg(2 << 10)
    ->Arg(64 << 10)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_RouteWithPrefs(benchmark::State& state) {
  const auto& r = *world().router;
  const std::string prompt = promptOfSize(2 << 10);
  auto prefs = store::DefaultUserPrefs();
  for (auto _ : state) benchmark::DoNotOptimize(r.RouteWithPrefs(prompt, "auto", "alice", prefs));
  state.counters["models"] = static_cast<double>(r.Models().size());
}
BENCHMARK(BM_RouteWithPrefs)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
