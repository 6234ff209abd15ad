// The store's classification path on the request path: the quick estimate of a
// 2 KB prompt (target p50 under 0.2 ms with the shipped models) and the
// behaviour bonus over 2,000 candidates (target under 0.3 ms). Whichever
// predictors are not available are skipped as in the service; the "Injected"
// variants replace the ranker with a constant to show the bonus's own cost.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "selection/bonuses.h"
#include "selection/prompt_estimate.h"

namespace {

std::string prompt2KB() {
  std::string p =
      "I maintain a small web service written in Python that stores orders in SQLite. Under load the order "
      "endpoint slows down and sometimes answers with a database-locked error. ";
  p += "Here is the handler:\n```python\ndef create_order(db, order):\n    with db:\n        db.execute(\"INSERT INTO "
       "orders VALUES (?, ?)\", (order.id, order.total))\n```\n";
  while (p.size() < 2048) p += "What should I change first, and then how do I measure whether it helped? ";
  return p.substr(0, 2048);
}

void BM_DetectCategoryAndComplexity2KB(benchmark::State& state) {
  const std::string prompt = prompt2KB();
  for (auto _ : state) benchmark::DoNotOptimize(selection::DetectCategoryAndComplexity(prompt));
}
BENCHMARK(BM_DetectCategoryAndComplexity2KB)->Unit(benchmark::kMicrosecond);

std::vector<selection::CandidateModel> candidates(size_t n) {
  static const char* kIds[] = {"openai/gpt-4o", "anthropic/claude-sonnet-4", "meta/llama-3.1-70b", "acme/model",
                               "google/gemini-2.5-pro", "deepseek/deepseek-chat", "x-ai/grok-4", "step/step-2"};
  std::vector<selection::CandidateModel> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].ModelID = fmt::format("{}-{}", kIds[i % 8], i);
    out[i].CreatorSlug = "creator";
    out[i].ScoreGeneral = static_cast<double>(400 + i % 600);
    out[i].PriceBlended3to1 = static_cast<double>(i % 17);
    out[i].MedianOutputTokensPerSecond = static_cast<double>(20 + i % 150);
    out[i].MedianTimeToFirstTokenSeconds = i % 3 == 0 ? 0 : 0.4;
  }
  return out;
}

void BM_ApplyBehaviorBonus2000(benchmark::State& state) {
  auto list = candidates(2000);
  for (auto _ : state) {
    selection::ApplyBehaviorBonus(list, "code_generation", 0.6, 0.001);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ApplyBehaviorBonus2000)->Unit(benchmark::kMicrosecond);

void BM_ApplyBehaviorBonus2000Injected(benchmark::State& state) {
  auto list = candidates(2000);
  const selection::BehaviorPredictor constant = [](const selection::BehaviorInputs& in) {
    return static_cast<double>(in.QualityTier) * 0.01;
  };
  for (auto _ : state) {
    selection::ApplyBehaviorBonus(list, "code_generation", 0.6, 0.001, constant);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ApplyBehaviorBonus2000Injected)->Unit(benchmark::kMicrosecond);

}  // namespace
