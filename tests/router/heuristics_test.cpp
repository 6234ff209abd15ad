/*
 * Pins the numbers of the tiered router's heuristics. Four tier-one helpers each map a prompt and
 * its features to a confidence, where 0 means the helper does not claim the prompt. The conf
 * wrapper builds the features from the same prompt, so the pair cannot drift. Further tests cover
 * the structural measures feeding the v3 raw complexity score, how that score maps to a level and
 * confidence per category, and CalculateTier's code tier from nesting, identifiers and entropy.
 */
#include <gtest/gtest.h>

#include <string>

#include "router/tiered.h"

namespace {

double conf(double (*h)(std::string_view, const router::PromptFeatures&), const std::string& prompt) {
  return h(prompt, router::EstimatePromptFeatures(prompt));
}

// The pirate prompt has 45 words. Rows of 0 show what holds a helper back: a trimmed line ending
// in ';' sets HasCode and blocks chat, explicit tool intent blocks coding, and four-word prompts
// get nothing from the tool and reasoning helpers.
TEST(TierOneHeuristics, Table) {
  std::string pirate = "Imagine you're a pirate captain";
  for (int i = 0; i < 40; ++i) pirate += " sailing";
  struct Case {
    const char* name;
    double (*h)(std::string_view, const router::PromptFeatures&);
    std::string prompt;
    double want;
  } cases[] = {
      {"role opener above 40 words", router::chatHeuristicConfidence, pirate, 0.91},
      {"hey with punctuation", router::chatHeuristicConfidence, "Hey!", 0.91},
      {"thanks with trailing marks", router::chatHeuristicConfidence, "ok thanks.\"", 0.91},
      {"explain to a beginner", router::chatHeuristicConfidence, "Explain tides to a child", 0.91},
      {"explain alone", router::chatHeuristicConfidence, "Explain tides", 0},
      {"chat but code", router::chatHeuristicConfidence, "hello; ", 0},
      {"fence beats tool ask", router::codingHeuristicConfidence,
       "Call the tool with this payload request:\n```\nx\n```", 0.97},
      {"verb and noun", router::codingHeuristicConfidence, "Write a script that renames files", 0.91},
      {"function sets HasCode", router::codingHeuristicConfidence, "Write a function that reverses an array", 0.93},
      {"tool intent stands aside", router::codingHeuristicConfidence, "execute the function with these arguments", 0},
      {"sql", router::codingHeuristicConfidence, "Show all SQL tables", 0.91},
      {"edit prefix", router::codingHeuristicConfidence, "  Edit my essay", 0.91},
      {"plain", router::codingHeuristicConfidence, "Tell me about tides", 0},
      {"tool terms and interface", router::toolHeuristicConfidence,
       "Call the weather tool with the city parameter set to Oslo", 0.92},
      {"verb and argument", router::toolHeuristicConfidence, "Please invoke the search with the query parameter", 0.93},
      {"metadata", router::toolHeuristicConfidence, "here are the \"tools\" you may use", 0.99},
      {"too short", router::toolHeuristicConfidence, "invoke with parameter x", 0},
      {"four words", router::reasoningHeuristicConfidence, "Therefore we must decide", 0},
      {"only once", router::reasoningHeuristicConfidence, "I only want the red one", 0.85},
      {"only and budget", router::reasoningHeuristicConfidence, "I only want the budget one", 0.9},
      {"logic twice", router::reasoningHeuristicConfidence, "Therefore it holds, hence we are done", 0.95},
      {"creative", router::reasoningHeuristicConfidence, "Rewrite this poem in a formal tone please", 0.86},
  };
  for (const auto& tc : cases) EXPECT_DOUBLE_EQ(conf(tc.h, tc.prompt), tc.want) << tc.name;
}

// Matching ignores case; execute with no payload or argument word is not enough.
TEST(TierOneHeuristics, ExplicitToolIntent) {
  EXPECT_TRUE(router::hasExplicitToolIntentSignal("Invoke it with the payload"));
  EXPECT_TRUE(router::hasExplicitToolIntentSignal("TOOL_CALLS"));
  EXPECT_FALSE(router::hasExplicitToolIntentSignal("execute the plan"));
}

TEST(ComplexityScore, Measures) {
  // A closer with no opener does not pull the depth down, so the opener after it still reaches
  // depth 1.
  EXPECT_EQ(router::codeNestingDepth("([{}])"), 3);
  EXPECT_EQ(router::codeNestingDepth(")("), 1);
  EXPECT_EQ(router::approxJSONDepth("[{}]"), 2);
  // Only [ and { count toward JSON depth; parentheses are ignored and unclosed openers still
  // count.
  EXPECT_EQ(router::approxJSONDepth("((([{"), 2);
  EXPECT_DOUBLE_EQ(router::reasoningClauseDepth("1. a\n2) b\nc. d"), 12);
  EXPECT_DOUBLE_EQ(router::reasoningClauseDepth("A. x\nB. y"), 0);  // enumerators are small letters or digits
  // One comma; the longest sentence with a clause word has six words.
  EXPECT_DOUBLE_EQ(router::reasoningClauseDepth("It fails, because x is y. Hence no"), 0.8 + 3);
  // Two JSON pairs and one assignment make 3; the == comparison and the assignment after // are
  // not counted.
  EXPECT_EQ(router::toolArgCount("{\"a\": \"b\", \"c\": \"d\"}\nx = 1\ny == 2\n// z = 3"), 3);
  EXPECT_EQ(router::toolArgCount("{\"a\":1}"), 1);
  EXPECT_EQ(router::cyclomaticProxy("text ```\nif (a && b) {}\nelse if c\n``` more ```"), 5);
  EXPECT_DOUBLE_EQ(router::recursionBonus("a function that Calls Itself"), 28);
  const auto f = router::EstimatePromptFeatures("a A b.");
  // Words are compared lower-cased with punctuation dropped, so a, A and b give two distinct out
  // of three. The one '.' in six characters gives the density of 1/6.
  EXPECT_DOUBLE_EQ(router::uniqueWordRatio("a A b.", f), 2.0 / 3);
  EXPECT_DOUBLE_EQ(router::punctuationDensity("a A b.", f), 1.0 / 6);
  // Empty input gives 0 rather than dividing by zero.
  EXPECT_DOUBLE_EQ(router::bracketRatio("", router::PromptFeatures{}), 0);
}

TEST(ComplexityScore, CategoryRules) {
  auto raw = [](const char* category, const std::string& prompt) {
    return router::v3ComplexityRawScore(category, prompt, router::EstimatePromptFeatures(prompt));
  };
  // CHAT of 15 words or more never drops below 12.
  EXPECT_DOUBLE_EQ(raw("CHAT", "a a a a a a a a a a a a a a a"), 12);
  // A score of 12 already counts as NORMAL for CHAT.
  EXPECT_EQ(router::v3ComplexityLevel("CHAT", 12), "NORMAL");

  // REASONING with two analysis words and ten words: at least 12, still LOW.
  const double r = raw("REASONING", "compare and evaluate these two small things for me today");
  EXPECT_GE(r, 12);
  EXPECT_EQ(router::v3ComplexityLevel("REASONING", r), "LOW");

  // TOOL with metadata, no parameters or arguments, few arguments: capped at 10.
  EXPECT_DOUBLE_EQ(raw("TOOL", "use tool_choice auto and chain the returned id using the result from the previous"),
                   10);

  EXPECT_NEAR(raw("CODING", "Implement a binary search"), 19.7, 1e-9);
  EXPECT_EQ(router::v3ComplexityLevel("CODING", 19.7), "NORMAL");

  // One fenced block with four nested levels of braces: 10 for the block, 30 for the nesting.
  std::string fenced;
  // The prompt is 2000 characters of filler plus 16 in the fence lines (3 + 1 + 8 + 1 + 3) and
  // spans three lines.
  for (int i = 0; i < 1000; ++i) fenced += "z ";
  fenced += "```\n{{{{}}}}\n```";
  // Eight brackets in 2,016 characters, three lines.
  EXPECT_NEAR(raw("CODING", fenced), 1200.0 * 8 / 2016 + 10 + 1.2 * 3 + 30, 1e-9);

  EXPECT_DOUBLE_EQ(raw("BASIC", "anything at all"), 0);
  EXPECT_DOUBLE_EQ(router::clamp100(250), 100);
  EXPECT_DOUBLE_EQ(router::clamp01(-1), 0);
}

TEST(ComplexityScore, LevelsAndConfidence) {
  struct Case {
    const char* category;
    double raw;
    const char* level;
  } cases[] = {
      {"TOOL", 11.99, "LOW"},     {"TOOL", 12, "NORMAL"},      {"TOOL", 50, "HIGH"},
      {"CODING", 17.9, "LOW"},    {"CODING", 39.9, "NORMAL"},  {"CODING", 40, "HIGH"},
      {"REASONING", 13.9, "LOW"}, {"REASONING", 14, "NORMAL"}, {"CHAT", 32, "HIGH"},
  };
  // Thresholds differ by category. TOOL turns NORMAL at 12 and is HIGH at 50, CODING is still LOW
  // at 17.9 and turns HIGH at 40, and REASONING turns NORMAL at 14.
  for (const auto& tc : cases) EXPECT_EQ(router::v3ComplexityLevel(tc.category, tc.raw), tc.level) << tc.raw;
  EXPECT_DOUBLE_EQ(router::v3ComplexityConfidence(0.91, 40), 0.95);
  EXPECT_DOUBLE_EQ(router::v3ComplexityConfidence(0.62, 10), 0.75);
}

// Blank code is tier 1. Five nested braces, a mutex or block mention, or 36 distinct identifiers
// reach tier 4, while 600 repeated letters reach only tier 2, and 11 or 21 identifiers give tiers
// 2 and 3.
TEST(CodeTier, Table) {
  auto ids = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "v" + std::to_string(i) + " ";
    return s;
  };
  struct Case {
    std::string code;
    int64_t tier;
  } cases[] = {
      {"", 1},
      {" \n\t", 1},
      {"{{{{{x}}}}}", 4},
      {std::string(600, 'a'), 2},
      {"take a mutex", 4},
      {"a block", 4},
      {ids(21), 3},
      {ids(11), 2},
      {ids(36), 4},
      {"x = y", 1},
  };
  for (const auto& tc : cases) EXPECT_EQ(router::CalculateTier(tc.code).Tier, tc.tier) << tc.code.substr(0, 40);

  // Whitespace-only code reports zero nesting, entropy and identifiers.
  const auto empty = router::CalculateTier("   ");
  EXPECT_EQ(empty.MaxNesting, 0);
  EXPECT_EQ(empty.Entropy, 0);
  EXPECT_EQ(empty.UniqueIdentifiers, 0);
  const auto nested = router::CalculateTier("{{{{{x}}}}}");
  EXPECT_EQ(nested.MaxNesting, 5);
  // A single repeated letter has zero entropy and counts as one identifier.
  const auto flat = router::CalculateTier(std::string(600, 'a'));
  EXPECT_EQ(flat.Entropy, 0);
  EXPECT_EQ(flat.UniqueIdentifiers, 1);

  // Two keywords, matched in any case, over 11 characters.
  EXPECT_DOUBLE_EQ(router::calculateLogicDensity("If x Else y"), 2.0 / 11);
  EXPECT_EQ(router::countUniqueIdentifiers("If x Else y X"), 2);
  // Leading closers do not make the depth negative, so the final opener still counts as 1.
  EXPECT_EQ(router::calculateNesting("}}{"), 1);
  EXPECT_DOUBLE_EQ(router::calculateEntropy("ab"), 1);
  EXPECT_DOUBLE_EQ(router::calculateEntropy("é"), 0.5);  // one code point over two bytes
}

}  // namespace
