/*
 * Pins down how one raw candidate becomes a normalised record: its deployment id and family slug,
 * the fixed resource, privacy and availability scores per deployment type, the quality means, the
 * reliability and source labels, and its JSON form. It also covers the evidence confidence read
 * from a data source label, and the order in which a whole pool comes back. Each test builds plain
 * candidates, normalises them and compares fields, so any change to a derived value shows up here
 * as a changed expectation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "selection/normalized.h"

namespace selection {
namespace {

// A local candidate whose only varying input is its parameter size, so a case differs only in that
// size.
CandidateModel local(double parameter_size) {
  CandidateModel c;
  c.ModelID = "m";
  c.Provider = "Local";
  c.IsLocal = true;
  c.ParameterSize = parameter_size;
  return c;
}

TEST(NormalizedCandidate, IdentityOfAnOpenRouterFreeVariant) {
  CandidateModel c;
  c.Provider = " OpenRouter ";
  c.ModelID = "Foo/Bar:free";
  // The provider is trimmed and lower-cased before it joins the lower-cased model id, while
  // ProviderModelID keeps the id exactly as given.
  NormalizedCandidate n = normalizeCandidate(c);
  EXPECT_EQ(n.DeploymentID, "openrouter/foo/bar:free");
  EXPECT_EQ(n.CanonicalFamilySlug, "bar");
  EXPECT_EQ(n.DeploymentType, "openrouter");
  EXPECT_EQ(n.Provider, "openrouter");
  EXPECT_EQ(n.ProviderModelID, "Foo/Bar:free");
  EXPECT_EQ(n.PricingSource, "openrouter_models");
  EXPECT_EQ(n.PrivacyScore, 400);

  // A blank provider and an empty model id each fall back to "unknown".
  EXPECT_EQ(normalizedDeploymentID("  ", ""), "unknown/unknown");
  CandidateModel unnamed;
  // With no model id the slug comes from Name: trimmed, last path segment, ":Tag" dropped,
  // lower-cased, so " Vendor/Model:Tag " gives "model".
  EXPECT_EQ(canonicalFamilySlug(unnamed), "unknown");
  unnamed.Name = " Vendor/Model:Tag ";
  EXPECT_EQ(canonicalFamilySlug(unnamed), "model");
}

// The id is folded several bytes at a time: every byte value, at every place
// within a block and in the tail, folds as the byte-wise rule says.
TEST(NormalizedCandidate, DeploymentIDFoldsOnlyASCIICapitals) {
  std::string every;
  // Byte 0 is left out; every other byte value appears once.
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  // Shifts 0 to 8 move the byte run across every offset of a block.
  for (size_t shift = 0; shift < 9; ++shift) {
    // The trailing capital lands in the tail after the last full block.
    std::string model = "x" + std::string(shift, 'Q') + every + "Z";
    std::string expected = "p/";
    // Only 'A' to 'Z' are lowered; bytes above 127 must come through unchanged.
    for (char ch : model) expected.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    EXPECT_EQ(normalizedDeploymentID("P", model), expected) << shift;
  }
}

TEST(NormalizedCandidate, FixedScoresByDeployment) {
  struct Case {
    const char* name;
    CandidateModel c;
    double resource, privacy;
    const char* type;
  };
  CandidateModel custom = local(0);
  custom.Provider = "custom";
  CandidateModel remote;
  remote.Provider = "openai";
  CandidateModel nan_size = local(std::numeric_limits<double>::quiet_NaN());
  // Sizes run from 8b (920) to 120b (0); a size of 0 or NaN counts as unknown and gets 650. A
  // custom provider keeps full privacy but is typed as custom cloud, and a direct remote provider
  // drops to 350 privacy.
  for (const auto& [name, c, resource, privacy, type] : std::vector<Case>{
           {"8b local", local(8), 920, 1000, "ollama_local"},
           {"120b local", local(120), 0, 1000, "ollama_local"},
           {"unknown size", local(0), 650, 1000, "ollama_local"},
           {"size not a number: unknown", nan_size, 650, 1000, "ollama_local"},
           {"custom endpoint", custom, 650, 1000, "custom_cloud"},
           {"direct provider", remote, 700, 350, "direct_provider"},
       }) {
    NormalizedCandidate n = normalizeCandidate(c);
    EXPECT_EQ(n.ResourceCostScore, resource) << name;
    EXPECT_EQ(n.PrivacyScore, privacy) << name;
    EXPECT_EQ(n.DeploymentType, type) << name;
    EXPECT_EQ(n.AvailabilityScore, 1000) << name;
  }
}

TEST(NormalizedCandidate, QualityFieldsAreMeansOfThePositiveScores) {
  CandidateModel none;
  NormalizedCandidate n = normalizeCandidate(none);
  for (double q : {n.QualityReasoning, n.QualityCoding, n.QualityChat, n.QualityToolUse, n.QualityOverall}) {
    EXPECT_EQ(q, 0);
  }
  CandidateModel chat;
  chat.ScoreChat = 600;
  n = normalizeCandidate(chat);
  EXPECT_EQ(n.QualityChat, 600);
  EXPECT_EQ(n.QualityOverall, 600);

  CandidateModel mixed;
  mixed.ScoreGeneral = 900;
  mixed.ScoreMath = -5;  // not positive: left out of the mean
  mixed.ScoreAnalysis = 300;
  mixed.ScoreCodeGen = 1500;  // clamped
  mixed.ScoreChat = std::numeric_limits<double>::quiet_NaN();
  n = normalizeCandidate(mixed);
  // Reasoning averages general 900 and analysis 300; math -5 is not positive, so the mean is (900
  // + 300) / 2.
  EXPECT_EQ(n.QualityReasoning, 600);
  // Coding is the code score alone, clamped from 1500 to 1000.
  EXPECT_EQ(n.QualityCoding, 1000);
  // A NaN score counts as absent, so chat has nothing to average.
  EXPECT_EQ(n.QualityChat, 0);
  EXPECT_EQ(n.QualityToolUse, 900);  // (300 + 1500) / 2
  // Overall averages only the positive quality fields, so chat's 0 is skipped: (600 + 1000 + 900)
  // / 3.
  EXPECT_NEAR(n.QualityOverall, (600 + 1000 + 900) / 3.0, 1e-9);
}

TEST(NormalizedCandidate, ReliabilityAndSources) {
  CandidateModel c;
  c.Provider = "anthropic";
  c.MedianOutputTokensPerSecond = 40;
  c.MedianTimeToFirstTokenSeconds = 0.5;
  c.MedianTimeToFirstAnswerToken = 0.7;
  c.PriceBlended3to1 = 3;
  NormalizedCandidate n = normalizeCandidate(c);
  // With all three latency figures present the score is 1000; with none it is 500.
  EXPECT_EQ(n.ReliabilityScore, 1000);
  EXPECT_EQ(n.PricingSource, "models_catalog");
  EXPECT_EQ(n.IdentitySource, "provider_models");
  EXPECT_EQ(n.BenchmarkSource, "unknown");
  EXPECT_EQ(normalizeCandidate(CandidateModel{}).ReliabilityScore, 500);
  EXPECT_EQ(normalizeCandidate(CandidateModel{}).PricingSource, "unknown");

  CandidateModel l = local(7);
  EXPECT_EQ(normalizeCandidate(l).PricingSource, "local_runtime");
  EXPECT_EQ(normalizeCandidate(l).IdentitySource, "ollama_runtime");
  EXPECT_EQ(normalizeCandidate(l).BenchmarkSource, "local_observed");
  l.DataSource = " Benchmarked ";
  // A data source label is trimmed and lower-cased and then replaces the local default.
  EXPECT_EQ(normalizeCandidate(l).BenchmarkSource, "benchmarked");
}

TEST(NormalizedCandidate, EvidenceConfidence) {
  struct Case {
    const char* source;
    double given;
    bool is_local;
    double want;
  };
  for (const auto& [source, given, is_local, want] : std::vector<Case>{
           {"verified", 0, false, 1},
           {"custom-aa-fuzzy", 0, true, 0.9},
           {"Custom-Validated", 0, true, 0.85},
           {"custom-validated", 0.85, true, 0.85},
           {"benchmarked", 0, true, 0.8},
           {"quality-from-llama(family)", 0, true, 0.78},
           {"estimated_similar", 0, false, 0.75},
           {"estimated_provider_avg", 0, false, 0.65},
           {"default", 0, true, 0.55},
           {"", 0, true, 0.6},
           {"", 0, false, 0.7},
           {"verified", 0.4, false, 0.4},
           {"", 3, false, 1},
       }) {
    CandidateModel c;
    c.DataSource = source;
    c.EstimationConfidence = given;
    c.IsLocal = is_local;
    EXPECT_DOUBLE_EQ(evidenceConfidenceForCandidate(c), want) << source << " " << given;
  }
}

TEST(NormalizedCandidate, PoolIsSortedByOverallQualityThenSpeed) {
  std::vector<CandidateModel> pool(4);
  pool[0].ModelID = "low";
  pool[0].ScoreChat = 100;
  pool[1].ModelID = "high-slow";
  pool[1].ScoreChat = 800;
  pool[1].SpeedScore = 100;
  pool[2].ModelID = "high-fast";
  pool[2].ScoreChat = 800;
  pool[2].SpeedScore = 900;
  pool[3].ModelID = "nan";
  pool[3].ScoreChat = std::numeric_limits<double>::quiet_NaN();
  pool[3].SpeedScore = std::numeric_limits<double>::quiet_NaN();
  auto out = NormalizeUnifiedCandidates(pool);
  ASSERT_EQ(out.size(), 4u);
  // Equal overall quality (800) is broken by SpeedScore, highest first, and NaN scores sort to the
  // end.
  EXPECT_EQ(out[0].ProviderModelID, "high-fast");
  EXPECT_EQ(out[1].ProviderModelID, "high-slow");
  EXPECT_EQ(out[2].ProviderModelID, "low");
  EXPECT_EQ(out[3].ProviderModelID, "nan");
  EXPECT_TRUE(NormalizeUnifiedCandidates({}).empty());
}

TEST(NormalizedCandidate, JSONLeavesOutOnlyEmptyTags) {
  CandidateModel c = local(8);
  nlohmann::json j = normalizeCandidate(c);
  EXPECT_FALSE(j.contains("capability_tags"));
  // Every other field is always written, 25 keys in all; only an empty tag list is omitted.
  EXPECT_EQ(j.size(), 25u);
  EXPECT_EQ(j.at("resource_cost_score"), 920);
  c.CapabilityTags = {"tools"};
  j = normalizeCandidate(c);
  EXPECT_EQ(j.at("capability_tags"), nlohmann::json::array({"tools"}));
}

}  // namespace
}  // namespace selection
