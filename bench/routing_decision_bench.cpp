// The auto-routing decision as the chat pipeline makes it, over the grown
// catalogue of grown_catalogue.h, with standard output sent to a file as when
// the desktop shell runs the service (the per-call "[DEBUG]" lines count).
//
// BM_Ranking: the ranking alone over one candidate per benchmark row.
// BM_Decision: the whole decision for the benchmark user of bench_user.h:
//   1. the quick estimate and the router's DetectCategoryComplexity;
//   2. GenerateCandidatesForUser;
//   3. SmartFilterAndRankWithPrompt;
//   4. GetUserAffinities with ApplyAffinityBonus.
// Counters: p50_us and p99_us per decision, sql (statements per decision),
// children (processes started per decision), candidates (pool size).
// Run from the build tree; the predictors load the repository's models/.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "bench_user.h"
#include "config/config.h"
#include "model_setup.h"
#include "platform/process.h"
#include "router/classification.h"
#include "selection/bonuses.h"
#include "selection/prompt_estimate.h"
#include "selection/prompt_ranking.h"
#include "selection/ranking.h"
#include "selection/selector.h"
#include "store/affinities.h"
#include "store/prefs.h"
#include "store/sqlite.h"

namespace {

using benchsupport::catalogue;
using selection::CandidateModel;

const char* stdoutFile() {
  static const std::string path = (benchsupport::catalogue().dir.path() / "stdout.log").string();
  return path.c_str();
}

// One candidate per benchmark row (its own provider where it has one, else
// OpenRouter), scored as the pool scores them.
const std::vector<CandidateModel>& rankingPool() {
  static const std::vector<CandidateModel> pool = [] {
    auto& cat = catalogue();
    std::vector<CandidateModel> out;
    for (size_t i = 0; i < cat.snapshot->Benchmarks().size(); ++i) {
      const std::string& provider = cat.snapshot->MappedProvider(i);
      out.push_back(*cat.snapshot->PreparedCandidate(i, provider.empty() ? "openrouter" : provider));
    }
    benchsupport::scorePasses(out);
    return out;
  }();
  return pool;
}

void BM_Ranking(benchmark::State& state, const char* category, const char* preference, double complexity) {
  const auto& pool = rankingPool();
  benchsupport::withStdoutTo(stdoutFile(), [&] {
    for (auto _ : state) {
      auto ranked = selection::explainSelectionWithUnifiedPool(pool, category, preference, false, complexity, 0);
      benchmark::DoNotOptimize(ranked);
    }
  });
  state.counters["candidates"] = static_cast<double>(pool.size());
}
BENCHMARK_CAPTURE(BM_Ranking, general_balanced, "general", "balanced", 0.5)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ranking, code_cheap, "code_generation", "cheap", 0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ranking, chat_fast, "chat", "fast", 0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ranking, math_accurate, "math", "accurate", 0.8)->Unit(benchmark::kMicrosecond);

// The benchmark user, the start-up's router over the same store (the shipped
// model files), and some learned affinities.
struct DecisionWorld : benchsupport::UserSetup {
  startup::Models built;
  const router::CategoryComplexityDetector* detector = nullptr;

  DecisionWorld() {
    std::filesystem::create_directories(dir.path() / "work");
    if (std::filesystem::exists(testsupport::SourceDir() / "models")) {
      std::filesystem::create_symlink(testsupport::SourceDir() / "models", dir.path() / "work/models");
    }
    std::filesystem::current_path(dir.path() / "work");
    benchsupport::quietly([&] {
      config::Config cfg;
      cfg.Scoring.BehaviorShareDefault = 0.75;
      cfg.Scoring.MLCompositeScale = 1.0;
      built = startup::buildModels(*db, keys, cfg);
    });
    detector = dynamic_cast<const router::CategoryComplexityDetector*>(built.router.get());
    if (!detector) std::abort();
    auto c = db->DB().Acquire();
    if (!c->ExecScript(R"sql(
        CREATE TABLE IF NOT EXISTS user_model_affinities (
          user_id TEXT NOT NULL, model_id TEXT NOT NULL, affinity_score REAL DEFAULT 0.5,
          interaction_count INTEGER DEFAULT 0, avg_reward REAL DEFAULT 0.5, updated_at TEXT,
          PRIMARY KEY (user_id, model_id));
        INSERT OR REPLACE INTO user_model_affinities (user_id, model_id, affinity_score) VALUES
          ('bench-user', 'gpt-4o', 0.9), ('bench-user', 'claude-3-5-sonnet', 0.7),
          ('bench-user', 'gemini-2.0-flash', 0.3), ('bench-user', 'llama3:8b', 0.8);)sql")) {
      std::abort();
    }
  }
};

DecisionWorld& world() {
  static DecisionWorld w;
  return w;
}

// One prompt of each category (chat, code, math, analysis, creative, tool,
// general), repeated to `bytes`.
constexpr const char* kPromptUnits[] = {
    "Hi there! How has your week been? I would love to hear about anything fun you did recently. ",
    "Write a Python function that parses a CSV file, validates each row and returns a list of records:\n"
    "```python\ndef parse(path):\n    pass\n```\nThen add unit tests for empty files. ",
    "Solve the integral of x^2 * sin(x) dx step by step, then prove that the series sum 1/n^2 converges. ",
    "Analyze the trade-offs between microservices and a monolith for a team of five engineers, "
    "considering deployment, testing and data consistency. ",
    "Write a short poem about the sea at night, with vivid imagery and a melancholic tone. ",
    "Call the weather tool to get the forecast for Paris and then use the calendar tool to book a picnic. ",
    "Summarise the history of the printing press and its influence on European literacy. ",
};

std::string promptOf(size_t category, size_t bytes) {
  std::string p;
  while (p.size() < bytes) p += kPromptUnits[category];
  p.resize(bytes);
  return p;
}

// The decision as the chat pipeline makes it; returns the chosen model id.
std::string decide(DecisionWorld& w, const std::string& prompt, const store::UserPrefs& prefs) {
  // 1. Classification: the quick estimate, then the router's own opinion.
  auto estimate = selection::DetectCategoryAndComplexity(prompt);
  std::string category = estimate.Category;
  double complexity = estimate.Complexity;
  router::CategoryComplexityResult r = w.detector->DetectCategoryComplexity(prompt);
  if (!r.Category.empty()) category = r.Category;
  if (r.Complexity >= 0) complexity = r.Complexity;
  complexity = std::clamp(complexity, 0.0, 1.0);
  // 2. The pool.
  selection::CandidateModelSelector selector(w.db, w.keys);
  auto pool = selector.GenerateCandidatesForUser(platform::Context::Background(), benchsupport::kUser);
  if (!pool) std::abort();
  // 3. Ranking.
  auto ranked = selection::SmartFilterAndRankWithPrompt(std::move(*pool), prompt, category, prefs.Priority, complexity,
                                                       prefs.MLWeight);
  // 4. Affinities.
  if (auto affinities = store::GetUserAffinities(*w.db, benchsupport::kUser); affinities && !affinities->empty()) {
    selection::ApplyAffinityBonus(ranked, *affinities, prefs.MLWeight);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const CandidateModel& a, const CandidateModel& b) { return a.ScoreGeneral > b.ScoreGeneral; });
  }
  return ranked.empty() ? std::string() : ranked.front().ModelID;
}

void runDecisions(benchmark::State& state, size_t bytes) {
  auto& w = world();
  std::vector<std::string> prompts;
  for (size_t i = 0; i < std::size(kPromptUnits); ++i) prompts.push_back(promptOf(i, bytes));
  store::UserPrefs prefs;
  prefs.Priority = "balanced";
  prefs.MLWeight = 0.3;
  size_t pool_size = 0;
  benchsupport::withStdoutTo(stdoutFile(), [&] {
    for (const auto& p : prompts) decide(w, p, prefs);  // snapshot and per-name matches computed once
    selection::CandidateModelSelector selector(w.db, w.keys);
    pool_size = selector.GenerateCandidatesForUser(platform::Context::Background(), benchsupport::kUser)->size();
  });
  std::vector<double> micros;
  uint64_t sql = store::SQLStatementCount(), children = platform::ProcessStartCount();
  size_t next = 0;
  benchsupport::withStdoutTo(stdoutFile(), [&] {
    for (auto _ : state) {
      const std::string& prompt = prompts[next++ % prompts.size()];
      auto start = std::chrono::steady_clock::now();
      auto chosen = decide(w, prompt, prefs);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      benchmark::DoNotOptimize(chosen);
    }
  });
  std::sort(micros.begin(), micros.end());
  double n = static_cast<double>(state.iterations());
  auto at = [&](double q) { return micros.empty() ? 0 : micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["sql"] = static_cast<double>(store::SQLStatementCount() - sql) / n;
  state.counters["children"] = static_cast<double>(platform::ProcessStartCount() - children) / n;
  state.counters["candidates"] = static_cast<double>(pool_size);
}

void BM_Decision(benchmark::State& state) {
  benchsupport::NoLocalRuntime none;
  runDecisions(state, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_Decision)->Arg(2 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond)->MinTime(3);

void BM_DecisionThreeLocalModels(benchmark::State& state) {
  benchsupport::ThreeLocalModels local;
  runDecisions(state, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_DecisionThreeLocalModels)->Arg(2 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace
