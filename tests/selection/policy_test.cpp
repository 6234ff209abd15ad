/*
 * Checks how a prompt category and complexity turn into a selection policy and threshold, how
 * preference and category names are folded to fixed forms, and how a pool becomes selection
 * contexts. A context holds a shared normalised record, a pointer back to the candidate, and its
 * task quality and capability scores. The capability filters and the category score readers work
 * on those contexts. The ranking build is checked field by field against the full build, including
 * which record stands for a shared deployment id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "selection/policy.h"

namespace selection {
namespace {

// Stands for a complexity that is not a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SelectionPolicy, DerivedFromCategoryAndComplexity) {
  struct Case {
    const char* category;
    double complexity;
    selectionPromptPolicy want;
    double effective;
  };
  // Tiers in these cases: 0.05 and 0.11 give low, 0.12 and 0.2 give normal, and 0.32 up give high.
  // Normal carries 550, and high carries 800 up to 0.5, then 850 at 0.8 and 950 at 0.95. A NaN
  // complexity gives the general category at low tier with 950. Basic, simple and low-tier chat or
  // reasoning carry 0.
  for (const auto& [category, complexity, want, effective] : std::vector<Case>{
           {"Coding ", 0.2, {"code_generation", "normal", false, false, true, false, true, 550}, 550},
           {"tools", 0.05, {"tool", "low", true, false, false, false, false, 0}, 300},
           {"creative", 0.8, {"creative", "high", false, false, false, false, false, 850}, 850},
           {"creative", 0.95, {"creative", "high", false, false, false, false, false, 950}, 950},
           {"", kNaN, {"general", "low", false, false, false, false, false, 950}, 950},
           {"chat", 0.11, {"chat", "low", false, false, false, true, false, 0}, 0},
           {"chat", 0.32, {"chat", "high", false, false, false, false, true, 800}, 800},
           {"Analysis", 0.05, {"reasoning", "low", false, false, false, true, false, 0}, 0},
           {"math", 0.12, {"math", "normal", false, true, false, false, true, 550}, 550},
           {"code", 0.5, {"code_generation", "high", false, false, true, false, true, 800}, 800},
           {"basic", 0.99, {"basic", "high", false, false, false, true, false, 0}, 0},
           {"simple", 0.2, {"simple", "normal", false, false, false, true, false, 0}, 0},
       }) {
    selectionPromptPolicy got = deriveSelectionPromptPolicy(category, complexity);
    EXPECT_EQ(got, want) << category << " " << complexity;
    // The effective threshold equals the policy's own except for low-tier tool, where 0 becomes
    // 300.
    EXPECT_EQ(effectiveSelectionThreshold(got, complexity), effective) << category << " " << complexity;
  }
}

TEST(SelectionPolicy, PreferenceAndCategoryNames) {
  // Names are trimmed and case-folded, aliases map to one form, and an unknown preference is
  // passed through lower-cased.
  for (const auto& [in, want] : std::vector<std::pair<const char*, const char*>>{
           {" Speed", "fast"}, {"QUALITY", "accurate"}, {"quality_first", "accurate"}, {"only_local", "local_only"},
           {"Local_Only", "local_only"}, {"Cheap ", "cheap"}, {"whatever", "whatever"}}) {
    EXPECT_EQ(normalizeSelectionPreference(in), want) << in;
  }
  // A blank category becomes general, and code or coding both become code_generation.
  for (const auto& [in, want] : std::vector<std::pair<const char*, const char*>>{
           {" ", "general"}, {"Code", "code_generation"}, {"coding", "code_generation"}, {"TOOLS", "tool"},
           {"analysis", "reasoning"}, {"Chat", "chat"}}) {
    EXPECT_EQ(normalizeSelectionCategory(in), want) << in;
  }
}

// A candidate with only an id, a provider and a general score, so quality comes from that one
// score.
CandidateModel candidate(std::string id, std::string provider, double general) {
  CandidateModel c;
  c.ModelID = std::move(id);
  c.Provider = std::move(provider);
  c.ScoreGeneral = general;
  return c;
}

TEST(SelectionContexts, TaskQualityDiscountsRemoteEvidence) {
  CandidateModel remote = candidate("r", "openai", 800);  // no data source: confidence 0.7
  CandidateModel local = candidate("l", "Local", 800);
  local.IsLocal = true;
  std::vector<CandidateModel> pool = {remote, local};
  // Contexts come back in the pool's order, one per candidate.
  auto contexts = buildNormalizedSelectionContexts(pool, "general", "");
  ASSERT_EQ(contexts.size(), 2u);
  // The remote 800 with confidence 0.7 drops by a factor of 0.955 to 764, while the local one with
  // the same score keeps 800.
  EXPECT_NEAR(contexts[0].TaskQuality, 764, 1e-9);
  EXPECT_NEAR(contexts[1].TaskQuality, 800, 1e-9);
  // The fast preference reads the stored task quality unchanged.
  EXPECT_NEAR(taskQualityScore("general", "fast", contexts[0]), 764, 1e-9);
  // The capability score is not discounted.
  EXPECT_NEAR(capabilityScore("general", "", contexts[0]), 800, 1e-9);
  // Contexts point into the pool, so the pool must outlive them.
  EXPECT_EQ(contexts[0].Candidate, &pool[0]);
}

TEST(SelectionContexts, LocalByFlagOrProvider) {
  // A candidate is local if its flag is set or its trimmed, case-folded provider is ollama, local
  // or custom; llama_cpp alone is not.
  for (const auto& [provider, is_local, want] : std::vector<std::tuple<const char*, bool, bool>>{
           {"Ollama", false, true}, {" local ", false, true}, {"custom", false, true},
           {"openai", true, true}, {"openai", false, false}, {"llama_cpp", false, false}}) {
    CandidateModel c = candidate("m", provider, 0);
    c.IsLocal = is_local;
    EXPECT_EQ(isLocalSelectionCandidate(c), want) << provider << " " << is_local;
  }
}

TEST(SelectionContexts, CandidatesWithOneDeploymentIDShareOneRecord) {
  // The first two fold to the same deployment id, openai/gpt-4o.
  std::vector<CandidateModel> pool = {candidate("GPT-4o", "OpenAI", 300), candidate("gpt-4o ", "openai", 900),
                                      candidate("other", "openai", 500)};
  auto contexts = buildNormalizedSelectionContexts(pool, "general", "");
  ASSERT_EQ(contexts.size(), 3u);
  // Candidates sharing a deployment id share one record object, not equal copies.
  EXPECT_EQ(contexts[0].Normalized.get(), contexts[1].Normalized.get());
  EXPECT_NE(contexts[0].Normalized.get(), contexts[2].Normalized.get());
  // The record later in the normalised order (the weaker one) stands for both.
  EXPECT_EQ(contexts[0].Normalized->ProviderModelID, "GPT-4o");
  // Each context still names its own candidate even when the record is shared.
  EXPECT_EQ(contexts[0].Candidate->ModelID, "GPT-4o");
  EXPECT_EQ(contexts[1].Candidate->ModelID, "gpt-4o ");
}

// The ranking builds its contexts from records without any text field;
// everything it reads must match the full contexts, including which record
// stands for a shared deployment id (the last of the normalised order), and
// the candidate it names for that record (its diagnostics take the sources
// from it) must normalise to the full record.
TEST(SelectionContexts, RankingContextsMatchTheFullOnes) {
  // Fills the text fields the ranking build leaves out, so any field it still read would differ.
  auto with = [](CandidateModel c, double speed, const char* source) {
    c.SpeedScore = speed;
    c.DataSource = source;
    c.Name = c.ModelID + " display";
    c.ModelSlug = "vendor/" + c.ModelID;
    c.CapabilityTags = {"tools"};
    return c;
  };
  std::vector<std::vector<CandidateModel>> pools = {
      {},
      {with(candidate("a", "openai", 500), 10, "verified")},
      // Equal quality and speed: the later one stands for both.
      {with(candidate("A", "openai", 500), 10, "verified"), with(candidate("a", "OpenAI", 500), 10, "benchmarked")},
      // Faster first: the slower, later in the order, stands for both.
      {with(candidate("m", "groq", 500), 90, ""), with(candidate("M ", "groq", 500), 20, "default"),
       with(candidate("x", "groq", 700), 0, "")},
      // Three sharing one id, the strongest in the middle, and a local one.
      {with(candidate("k", "openrouter", 400), 5, ""), with(candidate("K", "openrouter", 900), 5, "verified"),
       with(candidate("k", " OpenRouter", 400), 50, "estimated_similar"),
       [&] {
         CandidateModel local = with(candidate("llama3", "ollama", 300), 0, "");
         local.IsLocal = true;
         return local;
       }()},
  };
  for (size_t p = 0; p < pools.size(); ++p) {
    const auto& pool = pools[p];
    for (const char* category : {"general", "code", "chat"}) {
      auto full = buildNormalizedSelectionContexts(pool, category, "");
      // Owns the records the ranking contexts point at; it must stay alive while those contexts
      // are used.
      std::shared_ptr<const void> records;
      auto ranking = buildRankingSelectionContexts(pool, category, records);
      ASSERT_EQ(full.size(), ranking.size()) << p;
      for (size_t i = 0; i < full.size(); ++i) {
        // In the full build Scores aliases the record itself.
        EXPECT_EQ(full[i].Scores, full[i].Normalized.get()) << p << " " << i;
        EXPECT_EQ(ranking[i].Normalized, nullptr) << p << " " << i;
        // Only the score part of the full record is compared, since the ranking record has no text
        // fields.
        EXPECT_EQ(static_cast<const NormalizedScores&>(*full[i].Normalized), *ranking[i].Scores) << p << " " << i;
        EXPECT_EQ(full[i].Candidate, ranking[i].Candidate) << p << " " << i;
        EXPECT_EQ(full[i].TaskQuality, ranking[i].TaskQuality) << p << " " << i;
        EXPECT_EQ(full[i].Capability, ranking[i].Capability) << p << " " << i;
        ASSERT_NE(ranking[i].RecordOf, nullptr);
        // RecordOf must name a candidate that normalises to exactly the full shared record.
        EXPECT_EQ(normalizeCandidate(*ranking[i].RecordOf), *full[i].Normalized) << p << " " << i;
        EXPECT_EQ(full[i].DeploymentGroup, ranking[i].DeploymentGroup) << p << " " << i;
      }
      // The shared record is the last of its id in NormalizeUnifiedCandidates' order.
      auto ordered = NormalizeUnifiedCandidates(pool);
      // For each context, finds the last record with the same deployment id in normalised order
      // and requires it to be the shared one.
      for (size_t i = 0; i < full.size(); ++i) {
        const NormalizedCandidate* last = nullptr;
        for (const auto& n : ordered) {
          if (n.DeploymentID == full[i].Normalized->DeploymentID) last = &n;
        }
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(*full[i].Normalized, *last) << p << " " << i;
      }
    }
  }
}

TEST(SelectionContexts, QualificationAndFilters) {
  CandidateModel weak = candidate("weak", "openai", 10);
  CandidateModel coder = candidate("coder", "openai", 0);
  coder.ScoreCodeGen = 600;
  coder.SupportsCoding = true;
  CandidateModel unflagged = candidate("unflagged", "Local", 0);  // strong but not marked as a coder
  unflagged.IsLocal = true;
  unflagged.ScoreCodeGen = 990;
  CandidateModel local_coder = candidate("local-coder", "ollama", 0);
  local_coder.ScoreCodeGen = 560;
  local_coder.SupportsCoding = true;
  std::vector<CandidateModel> pool = {weak, coder, unflagged, local_coder};
  // Built for the code category; the calls below pass their own category and complexity.
  auto contexts = buildNormalizedSelectionContexts(pool, "code", "");

  auto ids = [](const SelectionContexts& list) {
    std::vector<std::string> out;
    for (const auto& ctx : list) out.push_back(ctx.Candidate->ModelID);
    return out;
  };
  // Basic qualifies everyone whatever the scores.
  EXPECT_EQ(filterSelectionContextsByCapability(contexts, "basic", "", 0.9).size(), 4u);
  // Coding at normal tier: coding flag and 550.
  EXPECT_EQ(ids(filterSelectionContextsByCapability(contexts, "code", "", 0.2)),
            (std::vector<std::string>{"coder", "local-coder"}));
  // Only the ollama coder is both local and capable.
  EXPECT_EQ(ids(capableLocalSelectionContexts(contexts, "code", 0.2)), (std::vector<std::string>{"local-coder"}));
  // At 0.4 the threshold rises above 560, so no local coder qualifies.
  EXPECT_EQ(ids(capableLocalSelectionContexts(contexts, "code", 0.4)), (std::vector<std::string>{}));
  // Unflagged is local by its flag, local-coder by its ollama provider.
  EXPECT_EQ(ids(filterLocalSelectionContexts(contexts)), (std::vector<std::string>{"unflagged", "local-coder"}));
  EXPECT_EQ(ids(filterNonLocalSelectionContexts(contexts)), (std::vector<std::string>{"weak", "coder"}));
  // The cheap preference does not relax the coding flag rule.
  EXPECT_TRUE(qualifiesForSelectionPolicy("coding", "cheap", 0.2, contexts[1]));
  EXPECT_FALSE(qualifiesForSelectionPolicy("coding", "cheap", 0.2, contexts[2]));
  // Any other category: the complexity rule on the general score.
  EXPECT_FALSE(qualifiesForSelectionPolicy("creative", "", 0.1, contexts[0]));
}

TEST(SelectionContexts, CategoryScores) {
  CandidateModel c;
  c.ScoreGeneral = 900;
  c.ScoreMath = 600;
  c.ScoreCodeGen = 300;
  c.ScoreAnalysis = 0;
  c.ScoreChat = 1200;
  for (const auto& [category, want] : std::vector<std::pair<const char*, double>>{
           {"chat", 1000}, {"math", 600}, {"tools", 600}, {"analysis", 750}, {"coding", 300}, {"poetry", 900}}) {
    EXPECT_DOUBLE_EQ(candidateCategoryScore(category, c), want) << category;
  }
  NormalizedCandidate n;
  n.QualityChat = 700;
  n.QualityReasoning = 500;
  n.QualityToolUse = 300;
  n.QualityCoding = 200;
  n.QualityOverall = 0;
  for (const auto& [category, want] : std::vector<std::pair<const char*, double>>{
           {"chat", 700}, {"math", 500}, {"tool", 400}, {"simple", 700}, {"general", 700},
           {"analysis", 400}, {"code", 200}, {"poetry", 0}}) {
    EXPECT_DOUBLE_EQ(normalizedCategoryScore(category, n), want) << category;
  }
}

}  // namespace
}  // namespace selection
