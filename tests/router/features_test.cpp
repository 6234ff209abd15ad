/*
 * Checks the router's rule-based reading of a prompt. EstimatePromptFeatures measures the text
 * (code points, words, lines, fence pairs, a token estimate) and sets four flags, which must equal
 * what the detect helpers return for the same prompt. DetectCategoryRule takes the prompt with
 * those features, and EstimateComplexityRule takes the chosen category with the same features, so
 * calls go features, then category, then complexity. The remaining tests pin the question counter,
 * the capped complexity sum, the metadata signals and the basic and simple heuristics.
 */
#include "router/features.h"

#include <gtest/gtest.h>

#include <string>

#include "router/text.h"

namespace {

using router::PromptFeatures;

// An empty prompt falls through every category rule to general at 0.5, and its complexity rule
// gives 0 with confidence 0.81.
TEST(PromptFeatures, EmptyPromptHasNothing) {
  const auto f = router::EstimatePromptFeatures("");
  EXPECT_EQ(f.TokenEstimate, 0);
  EXPECT_EQ(f.WordCount, 0);
  EXPECT_EQ(f.CharLen, 0);
  EXPECT_EQ(f.LineCount, 0);
  EXPECT_EQ(f.CodeBlocks, 0);
  EXPECT_EQ(f.NumQuestions, 0);
  EXPECT_FALSE(f.HasCode || f.HasMath || f.HasMultiStepHints || f.HasGreeting);
  const auto cat = router::DetectCategoryRule("", f);
  EXPECT_EQ(cat.Category, "general");
  EXPECT_EQ(cat.Confidence, 0.5);
  const auto cx = router::EstimateComplexityRule(cat.Category, f);
  EXPECT_EQ(cx.Complexity, 0);
  EXPECT_DOUBLE_EQ(cx.Confidence, 0.81);
}

// Counts are in code points, not bytes. Lines are newlines plus one, so a trailing newline adds an
// empty line. Blocks are pairs of fences, so a lone fence gives none. Every token estimate in this
// table equals words times 1.3 rounded down; for example, 10 words give 13 and 6 give 7.
TEST(PromptFeatures, CountsCodePointsWordsLinesAndFences) {
  struct Case {
    std::string prompt;
    int64_t chars, words, lines, blocks, tokens;
  } cases[] = {
      {"one two  three", 14, 3, 1, 0, 3},
      {"a\nb\n", 4, 2, 3, 0, 2},
      {"ärger über\u3000Ω", 12, 3, 1, 0, 3},       // ideographic space separates words
      {"a\u00A0b c", 5, 3, 1, 0, 3},                 // no-break space is white space
      {"x\xff\xfe y", 5, 2, 1, 0, 2},                // each bad byte is one code point
      {"```go\nx\n```\n```\ny\n```", 21, 6, 6, 2, 7},  // four fences, two blocks
      {"```", 3, 1, 1, 0, 1},
      {std::string("a\0b", 3), 3, 1, 1, 0, 1},
      {"w w w w w w w w w w", 19, 10, 1, 0, 13},
  };
  for (const auto& tc : cases) {
    const auto f = router::EstimatePromptFeatures(tc.prompt);
    EXPECT_EQ(f.CharLen, tc.chars) << tc.prompt;
    EXPECT_EQ(f.WordCount, tc.words) << tc.prompt;
    EXPECT_EQ(f.LineCount, tc.lines) << tc.prompt;
    EXPECT_EQ(f.CodeBlocks, tc.blocks) << tc.prompt;
    EXPECT_EQ(f.TokenEstimate, tc.tokens) << tc.prompt;
  }
}

// Each helper is called directly and again through the features, so the flags must match the
// helpers row by row. Surrounding spaces and a trailing '!' or '.' still leave a greeting, but '?'
// does not. Multi-step words match in any case, while math words such as solve match only
// lower-case and as whole words.
TEST(PromptTests, SignalsOfOnePrompt) {
  struct Case {
    std::string prompt;
    bool code, math, multi, greeting;
  } cases[] = {
      {"hi", false, false, false, true},
      {"Hello!", false, false, false, true},
      {"  HEY.  ", false, false, false, true},
      {"hiya there", false, false, false, false},
      {"Greetingsfriend", false, false, false, true},
      {"Good Morning team", false, false, false, true},
      {"hi?", false, false, false, false},
      {"x = 1", false, true, false, false},
      {"what is 3 * 4", false, true, false, false},
      {"Solve it", false, false, false, false},          // the words are case-sensitive
      {"solve it", false, true, false, false},
      {"resolve it", false, false, false, false},        // word boundary
      {"∑ of all", false, true, false, false},
      {"2 × 3", false, true, false, false},
      {"a ≥ b", false, true, false, false},
      {"FUNCTION foo", true, false, false, false},       // markers are matched lower-cased
      {"x++;\n", true, false, false, false},
      {"done ;  \t", true, false, false, false},         // trimmed line ends with ";"
      {"; \n ;x", true, false, false, false},
      {"First do this", false, false, true, false},
      {"STEP 1: relax", false, false, true, false},
      {"finally", false, false, true, false},
      {"\xff\xfe", false, false, false, false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(router::detectCode(tc.prompt), tc.code) << tc.prompt;
    EXPECT_EQ(router::detectMath(tc.prompt), tc.math) << tc.prompt;
    EXPECT_EQ(router::detectMultiStep(tc.prompt), tc.multi) << tc.prompt;
    EXPECT_EQ(router::detectGreeting(tc.prompt), tc.greeting) << tc.prompt;
    const auto f = router::EstimatePromptFeatures(tc.prompt);
    EXPECT_EQ(f.HasCode, tc.code) << tc.prompt;
    EXPECT_EQ(f.HasMath, tc.math) << tc.prompt;
    EXPECT_EQ(f.HasMultiStepHints, tc.multi) << tc.prompt;
    EXPECT_EQ(f.HasGreeting, tc.greeting) << tc.prompt;
  }
}

// The count adds each '?' to one for each trimmed line and one for each piece that begins with a
// whole question word in any case; for the first row that is 2 + 1 + 1.
TEST(PromptTests, CountQuestions) {
  struct Case {
    std::string prompt;
    int64_t want;
  } cases[] = {
      {"What is it? Why?", 4},  // two "?", the line, the same text as the only piece
      {"what", 2},              // line and piece
      {"WHO are you", 2},       // case-insensitive
      {"whose turn", 0},        // word boundary
      {"Fine. How so", 1},      // only the second piece starts with a question word
      {"Fine.\nHow so", 1},     // the line only: the one piece starts with "Fine"
      {"  why\n", 2},           // trimmed
      {"", 0},
      {"???", 3},
  };
  for (const auto& tc : cases) EXPECT_EQ(router::countQuestions(tc.prompt), tc.want) << tc.prompt;
}

// Default features score 0. The first set hits six tests and is capped at 5. The second scores 2
// from its code block and 301 characters, with the multi-step hint adding nothing.
TEST(EstimateComplexity, SumsSixTestsCappedAtFive) {
  PromptFeatures f;
  EXPECT_EQ(router::EstimateComplexity(f), 0);
  f.CharLen = 1001;
  f.LineCount = 11;
  f.HasCode = true;
  f.HasMath = true;
  f.NumQuestions = 2;
  EXPECT_EQ(router::EstimateComplexity(f), 5);  // six hits, capped
  f = {};
  f.HasMultiStepHints = true;
  f.CodeBlocks = 1;
  f.CharLen = 301;
  EXPECT_EQ(router::EstimateComplexity(f), 2);  // multi-step does not count
}

// Rules are tried in order and the first that applies wins, so a greeting is chat before anything
// else, and a prompt matching none is general at 0.5. The long prompt is 119 words plus "then",
// 120 words in all.
TEST(DetectCategoryRule, FirstRuleThatApplies) {
  std::string long120;
  for (int i = 0; i < 119; ++i) long120 += "word ";
  struct Case {
    std::string prompt;
    std::string category;
    double confidence;
  } cases[] = {
      {"hi", "chat", 0.9},
      {"Hello!", "chat", 0.9},
      {"x = 1", "math", 0.85},
      {"const x = 1", "code_generation", 0.9},
      {"```a```\n```b```", "code_generation", 0.95},
      {long120 + "then ", "analysis", 0.75},
      {"where is Paris?", "general", 0.7},
      {"Explain tides", "analysis", 0.7},
      {"Write a poem", "generation", 0.6},
      {"tides", "general", 0.5},
  };
  for (const auto& tc : cases) {
    const auto got = router::DetectCategoryRule(tc.prompt, router::EstimatePromptFeatures(tc.prompt));
    EXPECT_EQ(got.Category, tc.category) << tc.prompt;
    EXPECT_DOUBLE_EQ(got.Confidence, tc.confidence) << tc.prompt;
  }
}

TEST(EstimateComplexityRule, ByCategory) {
  // Complexity starts from a base set by the level of the features (0.4 at level 2, 0.6 at level
  // 3) and the category adds to it. For example, math on these features gives 0.4 + 0.15 = 0.55,
  // and code_generation with two blocks gives 0.6 + 0.2 = 0.8.
  PromptFeatures many;  // level 2: base 0.4
  many.WordCount = 40;
  many.CharLen = 400;
  many.HasMath = true;
  PromptFeatures multi = many;
  multi.HasMultiStepHints = true;
  PromptFeatures code = many;
  code.CodeBlocks = 2;  // level 3: base 0.6
  PromptFeatures huge = many;
  // Above 500 words the confidence drops, from 0.8 to 0.72 for chat.
  huge.WordCount = 501;
  struct Case {
    std::string category;
    PromptFeatures f;
    double complexity, confidence;
  } cases[] = {
      {"chat", many, 0.4, 0.8},
      {"general", PromptFeatures{.WordCount = 10, .CharLen = 400}, 0.1, 0.9},  // lowered by 0.1 (from 0.2)
      {"math", many, 0.55, 0.9},
      {"math", PromptFeatures{.WordCount = 40}, 0, 0.8},
      {"analysis", multi, 0.75, 0.85},  // +0.2, then +0.15 again for multi-step
      {"analysis", many, 0.4, 0.8},
      {"code_generation", code, 0.8, 0.85},
      {"generation", multi, 0.55, 0.8},
      {"chat", huge, 0.4, 0.72},
  };
  for (const auto& tc : cases) {
    const auto got = router::EstimateComplexityRule(tc.category, tc.f);
    EXPECT_NEAR(got.Complexity, tc.complexity, 1e-12) << tc.category;
    EXPECT_NEAR(got.Confidence, tc.confidence, 1e-12) << tc.category;
  }
}

// Tool metadata matches in any case. The quoted "tools" key counts but the bare word tools does
// not, while tool_choice and arguments count unquoted. The reasoning signal trims the mode and
// ignores its case; in auto mode it needs the phrase think step by step in the prompt.
TEST(SignalTests, ToolAndReasoningMetadata) {
  EXPECT_TRUE(router::hasToolMetadataSignal(R"({"TOOLS": []})"));
  EXPECT_TRUE(router::hasToolMetadataSignal("set tool_choice to auto"));
  EXPECT_TRUE(router::hasToolMetadataSignal("the Arguments"));
  EXPECT_FALSE(router::hasToolMetadataSignal("use the tools you have"));  // no quotes
  EXPECT_FALSE(router::hasToolMetadataSignal(""));

  EXPECT_TRUE(router::hasReasoningMetadataSignal({.Mode = " Deep_Think "}, "hi"));
  EXPECT_TRUE(router::hasReasoningMetadataSignal({.Mode = "reasoning"}, ""));
  EXPECT_TRUE(router::hasReasoningMetadataSignal({.Mode = "auto"}, "Think Step By Step"));
  EXPECT_FALSE(router::hasReasoningMetadataSignal({.Mode = "auto"}, "one step at a time"));
}

// No row is both basic and simple, and the empty prompt is neither.
TEST(SignalTests, BasicAndSimpleHeuristics) {
  struct Case {
    std::string prompt;
    bool basic, simple;
  } cases[] = {
      {"hi", true, false},
      {"thanks a lot", true, false},
      {"tell me a joke", false, false},
      {"hello there my dear friend how are you doing", true, false},  // greeting, 9 words
      {"How do I debug this?", false, false},
      {"Where is Paris?", false, true},
      {"Why is the sky blue?", false, true},
      {"what time", false, true},  // no "?", but the line and the piece start with "what"
      {"Who painted the Mona Lisa and where is it kept these days?", false, true},
      {"Act as a pirate?", false, false},
      {"x = 1", false, false},
      {"", false, false},
  };
  for (const auto& tc : cases) {
    const auto f = router::EstimatePromptFeatures(tc.prompt);
    EXPECT_EQ(router::isBasicHeuristic(tc.prompt, f), tc.basic) << tc.prompt;
    EXPECT_EQ(router::isSimpleHeuristic(tc.prompt, f), tc.simple) << tc.prompt;
  }
}

}  // namespace
