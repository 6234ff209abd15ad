/*
 * Tests the store-free helpers that match model names across sources and turn benchmark rows into
 * candidates. These cover parameter sizes read from names, similarity scores and the closest
 * catalogue id, and provider inference from slugs and custom names. Lenient decoding of rows,
 * enrichment of local and custom candidates, and a candidate's JSON form are checked as well. Rows
 * are built from JSON literals through the row helper, and each test works on its own values.
 */
#include <gtest/gtest.h>

#include "selection/enrichment.h"
#include "selection/matching.h"

namespace selection {
namespace {

// Decodes a JSON literal into a benchmark row through the same decoder used for real data.
BenchmarkRecord row(nlohmann::json j) { return decodeBenchmarkRow(j); }

TEST(Matching, ParameterSizes) {
  // The number before "b" gives the size in billions. A name without one gives 7, and an "8x22b"
  // form multiplies, 8 × 22 = 176.
  const std::vector<std::pair<std::string, double>> cases = {
      {"qwen2.5:1.5b", 1.5}, {"gemma3:27b", 27},    {"phi3:3.8b", 3.8},        {"deepseek-r1:671b", 671},
      {"llama3", 7},         {"mixtral:8x22b", 176}, {"Llama-3.1-70B-Q4.gguf", 70},
  };
  for (const auto& [name, size] : cases) EXPECT_DOUBLE_EQ(parseParameterSize(name), size) << name;
}

TEST(Matching, SimilarityAndClosestCatalogueId) {
  // A match on the part after the slash scores 5, a prefix relation scores 2, and an empty name
  // scores 0.
  EXPECT_EQ(modelSimilarityScore("gpt-4o", "openai/gpt-4o"), 5);
  EXPECT_EQ(modelSimilarityScore("openai/gpt-4o", "gpt-4o-mini"), 2);
  EXPECT_EQ(modelSimilarityScore("", "gpt-4o"), 0);

  // A best score of 1 is too weak to be returned, while 2 is enough.
  EXPECT_EQ(findClosestOpenRouterModel("mistral-large", {"mistral/tiny"}), std::nullopt) << "best score 1";
  EXPECT_EQ(findClosestOpenRouterModel("gpt-4o", {"x/gpt-4o-mini"}), "x/gpt-4o-mini") << "score 2";
  // Equal best scores go to the smallest id.
  EXPECT_EQ(findClosestOpenRouterModel("gpt-4o", {"b/gpt-4o", "a/gpt-4o", "c/gpt-4o"}), "a/gpt-4o");
  EXPECT_EQ(findClosestOpenRouterModel("", {"a"}), std::nullopt);

  std::unordered_set<std::string> ids = {"openai/gpt-4o", "openai/gpt-4o-mini", "anthropic/claude-3.5-sonnet",
                                         "gpt4o",         "x/zz",               "meta-llama/llama-3.1-70b-instruct",
                                         "ab",            "qwen/qwen3-235b-a22b"};
  // The index must give exactly what the linear search gives for every slug, including ties, short
  // ids and slugs that match nothing.
  CatalogueIndex index(ids);
  for (std::string slug : {"gpt-4o", "gpt4o", "claude-3-5-sonnet", "llama-3.1-70b", "zz", "ab", "a", "qwen3-235b-a22b",
                           "nothing-alike", "openrouter/auto"}) {
    EXPECT_EQ(index.Closest(slug), findClosestOpenRouterModel(slug, ids)) << slug;
  }
}

TEST(Matching, SpecialSlugsAndModelIds) {
  // Only the full provider/model form counts as special; the bare word and the empty string do
  // not.
  EXPECT_TRUE(isSpecialOpenRouterModel("Relace/Relace-Apply-3"));
  EXPECT_FALSE(isSpecialOpenRouterModel("relace"));
  EXPECT_FALSE(isSpecialOpenRouterModel(""));
  // Moonshot ids stay bare, while microsoft ids take the creator as a prefix.
  EXPECT_EQ(constructModelID("Moonshot", "kimi-k2"), "kimi-k2");
  EXPECT_EQ(constructModelID("microsoft", "phi-4"), "microsoft-phi-4");
  // Normalising lowercases the id and drops dots, hyphens and underscores.
  EXPECT_EQ(normalizeModelID("Llama-3.1_8B"), "llama318b");
  EXPECT_EQ(slugToProvider("microsoft"), "microsoft");
  EXPECT_EQ(slugToProvider("Kimi"), "moonshotai");
  // gpt-oss is not attributed to openai even though it begins with gpt.
  EXPECT_EQ(inferProviderFromSlug("gpt-oss-120b"), "");
  EXPECT_EQ(inferProviderFromSlug("gpt-4o"), "openai");
  EXPECT_EQ(inferProviderFromSlug("qwen3-8b"), "alibaba");
  // Leading space is ignored and Z.AI before the slash gives z-ai; a coder variant still maps to
  // its base family's provider.
  EXPECT_EQ(inferProviderFromCustomModelName(" Z.AI/glm-4.6"), "z-ai");
  EXPECT_EQ(inferProviderFromCustomModelName("qwen2.5-coder:7b"), "alibaba");
  EXPECT_EQ(inferProviderFromCustomModelName("mystery"), "");
  // Provider aliases count, without regard to case: gemini is found through Google.
  EXPECT_TRUE(hasProvider("gemini", {"OpenAI", "Google"}));
  EXPECT_FALSE(hasProvider("openrouter", {"openai"}));
  // Entries are trimmed and lowercased, empties dropped, duplicates removed and the result sorted.
  EXPECT_EQ(dedupeSortedStrings({" Tools", "coding", "tools", ""}), (std::vector<std::string>{"coding", "tools"}));
}

TEST(Matching, MicrosoftRowMapsToItsOwnProvider) {
  auto r = row({{"name", "Phi-4"}, {"slug", "phi-4"}, {"model_creator_slug", "microsoft"}});
  // A creator slug decides first. Without one the slug's name decides (claude gives anthropic),
  // and a catalogue name passed in takes precedence over that (Gemini gives google).
  EXPECT_EQ(providerForBenchmarkRow(r, ""), "microsoft");
  auto no_creator = row({{"name", "Claude"}, {"slug", "claude-4-sonnet"}});
  EXPECT_EQ(providerForBenchmarkRow(no_creator, ""), "anthropic");
  EXPECT_EQ(providerForBenchmarkRow(no_creator, "Gemini"), "google") << "the catalogue that lists the slug";
  EXPECT_EQ(providerForBenchmarkRow(row({{"slug", 42}}), "openai"), "") << "a slug that is not text";
}

TEST(Matching, CustomEndpointAndLocalNameMatches) {
  std::vector<BenchmarkRecord> rows = {
      row({{"name", "Llama 3.1 8B"}, {"slug", "llama-3-1-8b"}, {"model_creator_slug", "meta"}}),
      row({{"name", "Qwen3 8B"}, {"slug", "qwen3-8b"}, {"model_creator_slug", "alibaba"}}),
      row({{"name", "Qwen3 8B Reasoning"}, {"slug", "qwen3-8b-reasoning"}, {"model_creator_slug", "alibaba"}}),
  };
  // Provider plus exact name scores 14, and Row points into the caller's vector, so that vector
  // must outlive the result.
  auto exact = findBestAAModelForCustom("Alibaba ", "Qwen3-8B", rows);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Score, 14);
  EXPECT_EQ(exact->MatchType, "provider+exact");
  EXPECT_EQ(exact->Row, &rows[1]);
  // Unknown and empty names give no match rather than a weak one.
  EXPECT_FALSE(findBestAAModelForCustom("", "totally-unknown", rows));
  EXPECT_FALSE(findBestAAModelForCustom("", "", rows));

  // Exact, normalised and prefix lookups all land on the plain Qwen3 8B row, never the Reasoning
  // row listed after it.
  EXPECT_EQ(findBestMatchAAModel("qwen3-8b", rows), &rows[1]);
  EXPECT_EQ(findBestMatchAAModel("Qwen3_8B", rows), &rows[1]) << "normalised id";
  EXPECT_EQ(findBestMatchAAModel("qwen3", rows), &rows[1]) << "the first row in table order whose slug begins so";
  EXPECT_EQ(findBestMatchAAModel("mistral", rows), nullptr);
}

TEST(Enrichment, CapabilitiesFromTextAndEvaluations) {
  CandidateModel coder;
  coder.Name = "Qwen2.5 Coder 32B";
  // Coding is inferred from the name alone; no benchmark row is given.
  coder = enrichCandidateCapabilities(coder, nullptr);
  EXPECT_TRUE(coder.SupportsCoding);
  EXPECT_FALSE(coder.SupportsReasoning);
  EXPECT_EQ(coder.CapabilityTags, std::vector<std::string>{"coding"});

  CandidateModel reasoner;
  reasoner.Name = "Plain";
  // A gpqa score alone marks reasoning, and tool calling adds the tools tag.
  reasoner.EvaluationScores.Set("gpqa", 0.5);
  reasoner.SupportsToolCalling = true;
  reasoner = enrichCandidateCapabilities(reasoner, nullptr);
  EXPECT_TRUE(reasoner.SupportsReasoning);
  EXPECT_EQ(reasoner.CapabilityTags, (std::vector<std::string>{"thinking", "tools"}));
}

TEST(Enrichment, OddRowsReadAsEmptyZeroOrFalse) {
  // Fields of the wrong type read as empty, zero or false. A numeric supports_functions of 1 reads
  // as true, and the text gpqa score is dropped, leaving one evaluation.
  auto r = row({{"name", 5},
                {"slug", "odd"},
                {"supports_functions", 1},
                {"pricing", {{"price_1m_blended_3_to_1", "cheap"}, {"price_1m_input_tokens", 0}}},
                {"evaluations", {{"gpqa", "high"}, {"mmlu_pro", 0.7}}},
                {"median_output_tokens_per_second", nullptr}});
  EXPECT_EQ(r.Name, "");
  EXPECT_TRUE(r.SupportsFunctions);
  EXPECT_EQ(r.PriceBlended3to1, 0);
  EXPECT_EQ(r.Evaluations.size(), 1u);
  // For openai the id is the bare slug. For acme the slug is prefixed with "acme-", which leaves
  // "acme-" when the slug is empty.
  auto c = aaModelToCandidate(r, "openai", nullptr);
  EXPECT_EQ(c.ModelID, "odd");
  EXPECT_EQ(c.CostCentsPerToken, 0);
  EXPECT_TRUE(c.SupportsToolCalling);
  auto empty = aaModelToCandidate(row(nlohmann::json::array()), "acme", nullptr);
  EXPECT_EQ(empty.ModelID, "acme-");
  EXPECT_TRUE(empty.EvaluationScores.empty());
}

TEST(Enrichment, LocalAndCustomCandidatesTakeRowFigures) {
  auto r = row({{"name", "Llama 3.1 8B"},
                {"slug", "llama-3-1-8b"},
                {"model_creator_name", "Meta"},
                {"model_creator_slug", "meta"},
                {"supports_functions", true},
                {"evaluations", {{"mmlu_pro", 0.6}}},
                {"median_output_tokens_per_second", 80},
                {"median_time_to_first_token_seconds", 0.3}});
  CandidateModel local;
  local.ModelID = "llama3.1:8b";
  local.MedianOutputTokensPerSecond = 25;
  local.EvaluationScores.Set("gpqa", 0.3);
  // The local candidate keeps its own speed and gpqa, and fills only gaps from the row: slug, time
  // to first token, mmlu_pro and tool calling.
  auto l = enrichLocalCandidateWithAA(local, r);
  EXPECT_EQ(l.ModelSlug, "llama-3-1-8b");
  EXPECT_EQ(l.MedianOutputTokensPerSecond, 25);
  EXPECT_EQ(l.MedianTimeToFirstTokenSeconds, 0.3);
  EXPECT_EQ(l.EvaluationScores.Get("gpqa"), 0.3);
  EXPECT_EQ(l.EvaluationScores.Get("mmlu_pro"), 0.6);
  EXPECT_TRUE(l.SupportsToolCalling);
  EXPECT_EQ(local.EvaluationScores.Find("mmlu_pro"), nullptr) << "copies share entries until one changes";

  // A custom candidate takes the row's speed, and its data source records the match type.
  auto custom = enrichCustomCandidateWithAA(CandidateModel{}, r, "similar");
  EXPECT_EQ(custom.DataSource, "custom-aa-similar");
  EXPECT_EQ(custom.MedianOutputTokensPerSecond, 80);

  store::LocalModelQuality q;
  q.SourceModelName = "Llama 3.1 8B";
  q.MatchType = "family";
  q.CodingIndex = 20;
  // GPQA of 0 counts as absent, so the candidate's own 0.3 must survive.
  q.GPQA = 0;
  testing::internal::CaptureStdout();
  auto withq = enrichLocalCandidateWithQuality(local, q);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[DEBUG] enrichLocalCandidateWithQuality for 'llama3.1:8b': raw quality scores: gen=0.0"),
            std::string::npos);
  // The coding index is written under two keys.
  EXPECT_EQ(withq.EvaluationScores.Get("coding_index"), 20);
  EXPECT_EQ(withq.EvaluationScores.Get("artificial_analysis_coding_index"), 20);
  EXPECT_EQ(withq.EvaluationScores.Get("gpqa"), 0.3) << "a value of 0 is not written";
  // The data source names the source model and the match type.
  EXPECT_EQ(withq.DataSource, "quality-from-Llama 3.1 8B(family)");
}

TEST(CandidateRecord, JsonRoundTripWithItsKeys) {
  CandidateModel c;
  c.ModelID = "gpt-4o";
  c.Name = "GPT-4o";
  c.Provider = "openai";
  c.PriceBlended3to1 = 4.375;
  c.EvaluationScores.Set("gpqa", 0.53);
  c.SupportsToolCalling = true;
  c.IsLocal = false;
  // Every field is written except an empty tag list.
  nlohmann::json j = c;
  EXPECT_FALSE(j.contains("capability_tags")) << "an empty tag list is left out";
  for (const char* key : {"model_id", "name", "provider", "model_slug", "price_blended_3_to_1", "price_input_tokens",
                          "price_output_tokens", "cost_cents_per_token", "median_output_tokens_per_second",
                          "median_time_to_first_token_seconds", "median_time_to_first_answer_token",
                          "evaluation_scores", "score_general", "score_math", "score_code_gen", "score_analysis",
                          "score_chat", "speed_score", "cost_score", "behavior_bonus_score", "similarity_bonus_score",
                          "data_source", "estimation_confidence", "creator_name", "creator_slug", "is_local", "source",
                          "parameter_size", "supports_tool_calling", "supports_reasoning", "supports_coding"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  // Exactly 31 keys, so any added field must also be added to the list above.
  EXPECT_EQ(j.size(), 31u);
  c.CapabilityTags = {"tools"};
  nlohmann::json with_tags = c;
  EXPECT_EQ(with_tags["capability_tags"], nlohmann::json::array({"tools"}));
  EXPECT_EQ(with_tags["evaluation_scores"]["gpqa"], 0.53);
  // Reading the JSON back yields a candidate equal to the original.
  EXPECT_EQ(with_tags.get<CandidateModel>(), c);
}

}  // namespace
}  // namespace selection
