// Candidate building on the request path, over the grown catalogue of
// grown_catalogue.h (2,000 benchmark rows, 3,000 provider-list rows): the
// pool's remote source itself (`getRemoteProviderCandidatesForUser`) and the
// scoring passes over what it gives.
//
// Each figure's "sql" counter is the number of SQL statements per iteration.

#include <benchmark/benchmark.h>

#include "grown_catalogue.h"
#include "keystore/keystore.h"
#include "selection/selection.h"

namespace {

using selection::CandidateModel;
using selection::CandidateModelSelector;
using selection::CatalogueSnapshot;

// System keys for five providers: an anonymous request's remote candidates come
// from all of them, OpenRouter standing in for every other creator.
struct Catalogue : benchsupport::GrownCatalogue {
  std::shared_ptr<keystore::Store> keys = std::make_shared<keystore::Store>(dir / "keys.json");
  Catalogue() {
    for (const char* p : {"openai", "anthropic", "google", "mistral", "openrouter"}) {
      keys->SetKeyInMemory(p, std::string("sk-bench-") + p);
    }
  }
};

Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

// The pool's remote source as a request runs it; its trace lines go to /dev/null.
std::vector<CandidateModel> remoteCandidates(const CandidateModelSelector& selector) {
  auto pool = selector.getRemoteProviderCandidatesForUser("");
  if (!pool) std::abort();
  return std::move(*pool);
}

void BM_SnapshotRebuild(benchmark::State& state) {
  auto& cat = catalogue();
  uint64_t sql = store::SQLStatementCount();
  for (auto _ : state) {
    auto snap = CatalogueSnapshot::Build(*cat.db);
    benchmark::DoNotOptimize(snap);
  }
  state.counters["sql"] = static_cast<double>(store::SQLStatementCount() - sql) / state.iterations();
}
BENCHMARK(BM_SnapshotRebuild)->Unit(benchmark::kMillisecond);

void BM_BuildCandidates(benchmark::State& state) {
  auto& cat = catalogue();
  CandidateModelSelector selector(cat.db, cat.keys);
  size_t built = 0;
  uint64_t sql = 0;
  benchsupport::quietly([&] {
    (void)remoteCandidates(selector);  // snapshot and closest matches computed once
    sql = store::SQLStatementCount();
    for (auto _ : state) {
      auto pool = remoteCandidates(selector);
      built = pool.size();
      benchmark::DoNotOptimize(pool);
    }
  });
  state.counters["sql"] = static_cast<double>(store::SQLStatementCount() - sql) / state.iterations();
  state.counters["candidates"] = static_cast<double>(built);
}
BENCHMARK(BM_BuildCandidates)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScorePasses(benchmark::State& state) {
  auto& cat = catalogue();
  std::vector<CandidateModel> pool;
  benchsupport::quietly([&] { pool = remoteCandidates(CandidateModelSelector(cat.db, cat.keys)); });
  for (auto _ : state) {
    state.PauseTiming();
    auto scored = pool;
    state.ResumeTiming();
    benchsupport::scorePasses(scored);
    benchmark::DoNotOptimize(scored);
  }
  state.counters["candidates"] = static_cast<double>(pool.size());
}
BENCHMARK(BM_ScorePasses)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BuildAndScore(benchmark::State& state) {
  auto& cat = catalogue();
  uint64_t sql = 0;
  benchsupport::quietly([&] {
    (void)remoteCandidates(CandidateModelSelector(cat.db, cat.keys));
    sql = store::SQLStatementCount();
    for (auto _ : state) {
      CandidateModelSelector selector(cat.db, cat.keys);  // one per request, as the pool builds it
      auto pool = remoteCandidates(selector);
      benchsupport::scorePasses(pool);
      benchmark::DoNotOptimize(pool);
    }
  });
  state.counters["sql"] = static_cast<double>(store::SQLStatementCount() - sql) / state.iterations();
}
BENCHMARK(BM_BuildAndScore)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One closest-match look-up through the index, not cached.
void BM_ClosestMatch(benchmark::State& state) {
  auto& cat = catalogue();
  selection::CatalogueIndex index(cat.snapshot->GetProviderModelsByProvider("openrouter"));
  std::vector<std::string> slugs;
  for (const auto& row : cat.snapshot->Benchmarks()) slugs.push_back(row.Slug);
  size_t i = 0;
  for (auto _ : state) {
    auto found = index.Closest(slugs[i++ % slugs.size()]);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ClosestMatch)->Unit(benchmark::kNanosecond);

// The same look-up once the snapshot has answered it.
void BM_ClosestMatchCached(benchmark::State& state) {
  auto& cat = catalogue();
  std::vector<std::string> slugs;
  for (const auto& row : cat.snapshot->Benchmarks()) slugs.push_back(row.Slug);
  for (const auto& s : slugs) (void)cat.snapshot->ClosestCatalogueModel("openrouter", s);
  size_t i = 0;
  for (auto _ : state) {
    auto found = cat.snapshot->ClosestCatalogueModel("openrouter", slugs[i++ % slugs.size()]);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ClosestMatchCached)->Unit(benchmark::kNanosecond);

}  // namespace
