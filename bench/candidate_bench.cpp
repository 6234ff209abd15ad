// Candidate building on the request path, over the grown catalogue of
// grown_catalogue.h.
//
// Each figure's "sql" counter is the number of SQL statements per iteration.

#include <benchmark/benchmark.h>

#include "grown_catalogue.h"

namespace {

using benchsupport::buildCandidates;
using benchsupport::catalogue;
using benchsupport::scorePasses;
using selection::CandidateModel;
using selection::CatalogueSnapshot;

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
  (void)buildCandidates(*cat.snapshot, cat.user_providers);  // closest matches computed once per snapshot
  uint64_t sql = store::SQLStatementCount();
  size_t built = 0;
  for (auto _ : state) {
    auto pool = buildCandidates(*cat.snapshot, cat.user_providers);
    built = pool.size();
    benchmark::DoNotOptimize(pool);
  }
  state.counters["sql"] = static_cast<double>(store::SQLStatementCount() - sql) / state.iterations();
  state.counters["candidates"] = static_cast<double>(built);
}
BENCHMARK(BM_BuildCandidates)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScorePasses(benchmark::State& state) {
  auto& cat = catalogue();
  const auto pool = buildCandidates(*cat.snapshot, cat.user_providers);
  for (auto _ : state) {
    state.PauseTiming();
    auto scored = pool;
    state.ResumeTiming();
    scorePasses(scored);
    benchmark::DoNotOptimize(scored);
  }
  state.counters["candidates"] = static_cast<double>(pool.size());
}
BENCHMARK(BM_ScorePasses)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BuildAndScore(benchmark::State& state) {
  auto& cat = catalogue();
  selection::CandidateModelSelector warm(cat.db, nullptr);
  (void)buildCandidates(**warm.Catalogue(), cat.user_providers);
  uint64_t sql = store::SQLStatementCount();
  for (auto _ : state) {
    selection::CandidateModelSelector selector(cat.db, nullptr);  // one per request, as the pool builds it
    auto pool = buildCandidates(**selector.Catalogue(), cat.user_providers);
    scorePasses(pool);
    benchmark::DoNotOptimize(pool);
  }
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
