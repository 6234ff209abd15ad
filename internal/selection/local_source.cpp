// The local and custom sources of the pool: models the local runtimes serve
// now (measured once on first sight) and the user's validated endpoints.

#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "benchmark/local_benchmark.h"
#include "platform/number.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "selection/local_runtimes.h"
#include "selection/selector.h"
#include "store/catalogue_text.h"
#include "store/custom_models.h"
#include "store/local_models.h"
#include "store/local_quality.h"

namespace selection {

using platform::Result;
using store::debugLine;

namespace {

// A model counts as llama.cpp only when its Source is "llama_cpp" after trimming, in any case;
// every other model is treated as an Ollama model.
bool isLlamaCpp(const llm::OllamaModel& m) { return platform::EqualFoldASCII(platform::TrimSpace(m.Source), "llama_cpp"); }

// An unset variable and an empty one both fall back.
std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// Ollama's list first; the first model of each name (trimmed, any case) kept; blank names dropped.
std::vector<llm::OllamaModel> joinRuntimeLists(const LocalRuntimeLists& lists) {
  std::vector<llm::OllamaModel> out;
  std::unordered_set<std::string> seen;
  // A failed list is skipped, so one runtime failing still leaves the other's models.
  for (const auto* list : {&lists.Ollama, &lists.LlamaCpp}) {
    if (!*list) continue;
    for (const auto& m : **list) {
      std::string key = platform::LowerASCII(platform::TrimSpace(m.Name));
      // Names equal after trimming and lowercasing keep only their first model, so an Ollama model
      // wins over a llama.cpp model of the same name.
      if (key.empty() || !seen.insert(std::move(key)).second) continue;
      out.push_back(m);
    }
  }
  return out;
}

}  // namespace

// Lists the running local models and, when a store is present, measures and rates any it has not
// yet seen. It then builds one candidate per model from stored speed, matched benchmark row,
// stored quality and runtime tags, in that order.
std::vector<CandidateModel> CandidateModelSelector::getLocalModelCandidates(const platform::Context& ctx) const {
  auto lists = RunningLocalModels(ctx);
  // A failed listing is only logged; the candidates come from whichever list succeeded.
  if (!lists->Ollama) debugLine("[DEBUG] Failed to get running Ollama models: {}", lists->Ollama.error().message());
  if (!lists->LlamaCpp) {
    debugLine("[DEBUG] Failed to get running llama.cpp models: {}", lists->LlamaCpp.error().message());
  }
  std::vector<llm::OllamaModel> models = joinRuntimeLists(*lists);
  std::vector<CandidateModel> out;
  if (models.empty()) {
    debugLine("[DEBUG] No local models currently running (Ollama/llama.cpp)");
    return out;
  }
  std::string names;
  for (const auto& m : models) names += m.Name + " ";
  debugLine("[DEBUG] Found {} running local models: {}", models.size(), names);

  std::unordered_map<std::string, store::LocalModelPerformance> by_name, by_id;
  if (store_) {
    // Runs before the performance read below, so a model measured in this call already finds its
    // new record.
    ensureLocalModelLatency(ctx, models);
    ensureLocalModelQuality(models);
    if (auto perf = store::GetLatestLocalModelPerformance(*store_)) {
      // Keeps the record with the latest TestedAt per key; on equal times the first one read
      // stays.
      auto keep = [](auto& index, const std::string& key, const store::LocalModelPerformance& p) {
        auto [it, added] = index.try_emplace(key, p);
        if (!added && p.TestedAt > it->second.TestedAt) it->second = p;
      };
      for (const auto& p : *perf) {
        keep(by_name, p.ModelName, p);
        keep(by_id, p.ModelID, p);
      }
    }
  }
  auto snap = Catalogue();
  const CatalogueSnapshot* catalogue = snap ? snap->get() : nullptr;

  out.reserve(models.size());
  for (const auto& m : models) {
    CandidateModel c;
    c.ModelID = c.Name = m.Name;
    c.Provider = "Local";
    c.IsLocal = true;
    c.Source = m.Source;
    c.ParameterSize = parseParameterSize(m.Name);
    // By id first, then name: the record that made the first-sight test unnecessary is found
    // whichever of the two matched.
    const store::LocalModelPerformance* perf = nullptr;
    // Both indexes are searched with the runtime's name, since first-sight records store that name
    // as both id and model name.
    if (auto it = by_id.find(m.Name); it != by_id.end()) {
      perf = &it->second;
    } else if (auto named = by_name.find(m.Name); named != by_name.end()) {
      perf = &named->second;
    }
    if (perf) {
      c.MedianOutputTokensPerSecond = perf->MedianOutputTokensPerSecond;
      c.MedianTimeToFirstTokenSeconds = perf->MedianTimeToFirstTokenSeconds;
      c.MedianTimeToFirstAnswerToken = perf->MedianTimeToFirstAnswerToken;
      c.DataSource = "benchmarked";
      debugLine("[DEBUG] Local model '{}' enriched with benchmark data", m.Name);
    } else {
      // Unmeasured models get fixed defaults: 30 tokens/s, 0.5 s to the first token and 1.0 s to
      // the first answer token.
      c.MedianOutputTokensPerSecond = 30;
      c.MedianTimeToFirstTokenSeconds = 0.5;
      c.MedianTimeToFirstAnswerToken = 1.0;
      c.DataSource = "default";
      debugLine("[DEBUG] Local model '{}' using default performance metrics", m.Name);
    }
    if (catalogue) {
      // The matched row fills speeds only where they are still exactly zero, so after the values
      // above it mostly adds identity fields and evaluations.
      if (const BenchmarkRecord* row = catalogue->LocalModelMatch(m.Name)) c = enrichLocalCandidateWithAA(std::move(c), *row);
    }
    if (store_) {
      // Applied after the benchmark row, so quality scores overwrite evaluations under the same
      // keys, and a non-empty match type replaces the data source.
      if (auto q = store::GetLocalModelQuality(*store_, m.Name)) c = enrichLocalCandidateWithQuality(std::move(c), *q);
    }
    if (isLlamaCpp(m)) {
      debugLine("[DEBUG] Skipping Ollama capability tag lookup for llama.cpp model '{}'", m.Name);
    } else {
      c = applyOllamaCapabilityTags(std::move(c), m.Name);
    }
    // Capability derivation comes last so it sees the evaluations and the flags set by runtime
    // tags, then merges and sorts the tags.
    out.push_back(enrichCandidateCapabilities(std::move(c)));
  }
  debugLine("[DEBUG] Returning {} local model candidates", out.size());
  return out;
}

// Measures once each model with no stored performance and saves the result; a failed test or save
// is only logged, so that model is measured again on a later call.
void CandidateModelSelector::ensureLocalModelLatency(const platform::Context& ctx,
                                                     const std::vector<llm::OllamaModel>& models) const {
  if (!store_) return;
  const std::string ollama_base = envOr("OLLAMA_API_BASE", "http://127.0.0.1:11434");
  const std::string llamacpp_base = envOr("LLAMA_CPP_API_BASE", "http://127.0.0.1:8080");
  for (const auto& m : models) {
    if (store::HasLocalModelPerformance(*store_, m.Name)) {
      debugLine("[DEBUG] Latency data exists for '{}', skipping test", m.Name);
      continue;
    }
    debugLine("[DEBUG] No latency data for '{}', running quick test...", m.Name);
    const bool llamacpp = isLlamaCpp(m);
    const std::string& base = llamacpp ? llamacpp_base : ollama_base;
    // llama.cpp is asked with an empty model name, while Ollama needs the model's name.
    const std::string model = llamacpp ? std::string() : m.Name;
    auto result = benchmark::QuickLatencyTest(ctx, base, model);
    if (!result) {
      debugLine("[DEBUG] Quick latency test failed for '{}': {}", m.Name, result.error().message());
      continue;
    }
    store::LocalModelPerformance p;
    p.ModelID = p.ModelName = m.Name;
    // The base URL, a slash and the model name; for llama.cpp the name is empty, so the endpoint
    // ends with the slash.
    p.Endpoint = base + "/" + model;
    p.PromptComplexity = "simple";
    p.PromptText = benchmark::TestPrompts.at("simple");
    p.MedianOutputTokensPerSecond = result->MedianOutputTokensPerSecond;
    p.MedianTimeToFirstTokenSeconds = result->MedianTimeToFirstTokenSeconds;
    p.MedianTimeToFirstAnswerToken = result->MedianTimeToFirstAnswerToken;
    // Averages are turned into whole counts with saturation, so an out-of-range average is clamped
    // instead of overflowing.
    p.TotalTokens = platform::SaturatingInt64(result->AvgTotalTokens);
    p.PromptTokens = platform::SaturatingInt64(result->AvgPromptTokens);
    p.CompletionTokens = platform::SaturatingInt64(result->AvgCompletionTokens);
    p.TotalTimeSeconds = result->AvgTotalTimeSeconds;
    p.TestIterations = 1;
    p.TestedAt = platform::Now();
    p.Notes = "Auto-captured on first recommendation";
    if (auto saved = store::SaveLocalModelPerformance(*store_, p); !saved) {
      debugLine("[DEBUG] Failed to save latency data for '{}': {}", m.Name, saved.error().message());
    } else {
      debugLine("[DEBUG] Saved latency data for '{}': {:.1f} tok/s, {:.3f}s TTFT", m.Name,
                p.MedianOutputTokensPerSecond, p.MedianTimeToFirstTokenSeconds);
    }
  }
}

// Derives quality for each model that lacks it. Stored quality is derived again once an alias
// exists but the stored record was not derived through it.
void CandidateModelSelector::ensureLocalModelQuality(const std::vector<llm::OllamaModel>& models) const {
  if (!store_) return;
  for (const auto& m : models) {
    if (store::HasLocalModelQuality(*store_, m.Name)) {
      auto alias = store::GetLocalModelAlias(*store_, m.Name);
      auto q = alias && *alias ? store::GetLocalModelQuality(*store_, m.Name)
                               : Result<store::LocalModelQuality>(platform::Fail("no alias"));
      // Stored quality is kept when no alias is set, when the quality read fails, or when it
      // already came from the alias. Only a model that has an alias and a non-alias match is
      // deleted and derived again.
      if (!q || q->MatchType == "alias") {
        debugLine("[DEBUG] Quality data exists for '{}', skipping enrichment", m.Name);
        continue;
      }
      // Derived before the user named an alias: derive again through it.
      debugLine("[DEBUG] Alias exists for '{}' but quality derived without alias (match={}), re-enriching", m.Name,
                q->MatchType);
      (void)store::DeleteLocalModelQuality(*store_, m.Name);
    }
    debugLine("[DEBUG] No quality data for '{}', finding similar AA model...", m.Name);
    // A failure here is only logged; the model then has no quality record and is tried again on
    // the next call.
    auto q = store::EnrichAndPersistLocalModelQuality(*store_, m.Name);
    if (!q) {
      debugLine("[DEBUG] Failed to enrich quality for '{}': {}", m.Name, q.error().message());
    } else {
      debugLine("[DEBUG] Saved quality data for '{}' from '{}' (match={})", m.Name, q->SourceModelName, q->MatchType);
    }
  }
}

// Builds candidates from the user's validated custom endpoints. A missing store or an empty user
// gives an empty list, and a failed endpoint read is passed on as a failure.
Result<std::vector<CandidateModel>> CandidateModelSelector::getValidatedCustomModelCandidatesForUser(
    std::string_view user) const {
  std::vector<CandidateModel> out;
  if (!store_ || user.empty()) return out;
  auto endpoints = store::GetUserCustomModels(*store_, user);
  if (!endpoints) return platform::Fail(endpoints.error());
  if (endpoints->empty()) return out;
  // The endpoints' matches come from the snapshot; without one they go unmatched.
  auto snap = Catalogue();
  const CatalogueSnapshot* catalogue = snap ? snap->get() : nullptr;

  for (const auto& e : *endpoints) {
    if (!e.LastValidatedAt && e.LastValidatedLatencyMs <= 0) continue;  // never checked
    CandidateModel c;
    c.ModelID = e.ModelID;
    c.Name = c.ModelSlug = e.ModelName;
    c.Provider = "custom";
    c.IsLocal = true;
    c.DataSource = "custom-validated";
    c.EstimationConfidence = 0.85;
    // Speed defaults are the same as for unmeasured local models; a measured validation latency
    // replaces both first-token times below.
    c.MedianOutputTokensPerSecond = 30;
    c.MedianTimeToFirstTokenSeconds = 0.5;
    c.MedianTimeToFirstAnswerToken = 1.0;
    c.ParameterSize = parseParameterSize(e.ModelName);
    c.PriceInputTokens = e.InputCostPer1M;
    c.PriceOutputTokens = e.OutputCostPer1M;
    // Blended 3:1 price, e.g. input 1 and output 5 per million give (3 + 5) / 4 = 2.0, and then
    // 0.0002 cents per token.
    c.PriceBlended3to1 = (3 * e.InputCostPer1M + e.OutputCostPer1M) / 4;
    c.CostCentsPerToken = c.PriceBlended3to1 * 100 / 1'000'000;
    if (e.LastValidatedLatencyMs > 0) {
      // A validation latency of 750 ms sets both first-token times to 0.75 s; the output speed
      // stays at 30.
      c.MedianTimeToFirstTokenSeconds = c.MedianTimeToFirstAnswerToken = e.LastValidatedLatencyMs / 1000.0;
    }
    // Matching is skipped when the catalogue has no benchmark rows, which leaves the validated
    // defaults.
    if (catalogue && !catalogue->Benchmarks().empty()) {
      if (auto match = catalogue->CustomEndpointMatch(e.ModelName)) {
        c = enrichCustomCandidateWithAA(std::move(c), *match->Row, match->MatchType);
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace selection
