/*
 * Scores a prompt for the chat, coding, reasoning and tool routes, each as a confidence where 0
 * means no claim, from the shared phrase counts of a PromptScan and the PromptFeatures. Vetoes
 * come first, then the first matching rule decides the value. The tool score calls the coding and
 * reasoning scores and yields to them when they are strong and no tool wording is present. The
 * public *Heuristic wrappers build a new PromptScan from the raw prompt on each call.
 */
#include <algorithm>

#include "router/prompt_scan.h"
#include "router/tiered.h"

namespace router {
namespace {

bool isGreetingWord(std::string_view word) {
  // Only trailing punctuation is stripped: "hello!!" matches, "(hi" does not.
  while (!word.empty() && std::string_view(".,!?;:'\"").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  return word == "hi" || word == "hey" || word == "hello" || word == "joke" || word == "thanks";
}

}  // namespace

bool explicitToolIntent(const KeywordCounts& c) {
  return (c.containsAny(Phrases::CallVerbs) && c.containsAny(Phrases::ExplicitArguments)) ||
         c.containsAny(Phrases::ExplicitToolMarkers);
}

double chatConfidence(const PromptScan& s, const PromptFeatures& f) {
  const auto& c = s.counts;
  // Code, math, step wording or tool metadata rule chat out before any chat phrase, even the
  // scenario openings, is looked at.
  if (f.HasCode || f.HasMath || f.HasMultiStepHints || c.containsAny(Phrases::ToolMetadata)) return 0;
  if (s.beginsWithAny({"you find yourself", "imagine you are", "imagine you're"})) return 0.91;
  // Past the opening check, empty prompts and ones over 40 words cannot be chat.
  if (f.WordCount == 0 || f.WordCount > 40) return 0;
  if (c.containsAny(Phrases::ChatSmallTalk)) return 0.91;
  bool greeting = false;
  forEachField(s.lowered, [&](std::string_view w) { greeting = greeting || isGreetingWord(w); });
  if (greeting) return 0.91;
  if (c.containsAny(Phrases::ChatConversation) || c.containsAny(Phrases::RolePlay) ||
      c.containsAny(Phrases::CreativeAsk) || c.containsAny(Phrases::WhatWould)) {
    return 0.91;
  }
  if (c.containsAny(Phrases::Explain) && c.containsAny(Phrases::ExplainAudience)) return 0.91;
  return 0;
}

double codingConfidence(const PromptScan& s, const PromptFeatures& f) {
  const auto& c = s.counts;
  if (f.CodeBlocks > 0) return 0.97;
  // Tool intent outranks code markers but not a fenced block, which returned above.
  if (explicitToolIntent(c)) return 0;
  if (f.HasCode) return 0.93;
  if (s.beginsWithAny({"write ", "create ", "implement ", "compose ", "build ", "develop ", "convert ", "debug ",
                       "design ", "refactor ", "optimize ", "construct ", "find "}) &&
      c.containsAny(Phrases::CodingNouns)) {
    return 0.91;
  }
  if (c.containsAny(Phrases::SqlRegex) || c.containsAny(Phrases::CompileRefactorDebug)) return 0.91;
  // These openings suffice alone, without a coding noun, when nothing above matched.
  if (s.beginsWithAny({"convert ", "find ", "edit ", "construct "})) return 0.91;
  return 0;
}

double reasoningConfidence(const PromptScan& s, const PromptFeatures& f) {
  const auto& c = s.counts;
  if (f.WordCount < 6) return 0;
  const auto logic = c.count(Phrases::ReasonLogic);
  const auto analysis = c.count(Phrases::ReasonAnalysis);
  // Two style words with no logic word and no math are read as creative writing and scored 0.86.
  if (c.count(Phrases::ReasonCreative) >= 2 && logic == 0 && !f.HasMath) return 0.86;
  if (logic >= 2 || (logic >= 1 && analysis >= 1)) return 0.95;
  // Example: one logic word alone gives 0.92; a single analysis word gives 0.9 at 20 or more
  // words, else 0.88 with two sequence words, else 0.85.
  if (logic >= 1 || analysis >= 2) return 0.92;
  if (analysis == 0) return 0;
  if (c.containsAny(Phrases::ReasonConstraint) || f.WordCount >= 20) return 0.9;
  if (c.count(Phrases::ReasonSequence) >= 2) return 0.88;
  return 0.85;
}

double toolConfidence(const PromptScan& s, const PromptFeatures& f) {
  if (f.WordCount < 5) return 0;
  const auto& c = s.counts;
  const auto& p = s.prompt;
  // Counted over the raw prompt, not the lowered copy; each brace or parenthesis counts, opening
  // or closing.
  const auto braces = std::count_if(p.begin(), p.end(), [](char ch) { return ch == '{' || ch == '}'; });
  const auto parens = std::count_if(p.begin(), p.end(), [](char ch) { return ch == '(' || ch == ')'; });
  const auto colons = std::count(p.begin(), p.end(), ':');
  const auto toolTerms = c.count(Phrases::ToolTerms);
  const auto callVerbs = c.count(Phrases::CallVerbs);
  const auto interfaceTerms = c.count(Phrases::InterfaceTerms);
  const auto argumentTerms = c.count(Phrases::ArgumentTerms);
  const bool metadata = c.containsAny(Phrases::ToolMetadata);
  const bool explicitTool = toolTerms > 0 || callVerbs > 0;
  const bool structure = interfaceTerms >= 2 || (interfaceTerms >= 1 && (parens >= 2 || colons >= 2 || braces >= 2));

  // A strong coding or reasoning score wins unless tool words appear; metadata still lifts a
  // reasoning-looking prompt to 0.99.
  if (codingConfidence(s, f) >= 0.93 && !explicitTool && !metadata) return 0;
  if (reasoningConfidence(s, f) >= 0.92 && !explicitTool) return metadata ? 0.99 : 0;
  if (metadata) return 0.99;
  if (callVerbs > 0 && argumentTerms > 0) return 0.93;
  if (explicitTool && structure) return 0.95;
  if (toolTerms > 0 && (interfaceTerms > 0 || parens >= 2 || braces >= 2)) return 0.92;
  if (structure && callVerbs > 0) return 0.9;
  return 0;
}

double chatHeuristicConfidence(std::string_view prompt, const PromptFeatures& f) {
  return chatConfidence(PromptScan(prompt), f);
}
double toolHeuristicConfidence(std::string_view prompt, const PromptFeatures& f) {
  return toolConfidence(PromptScan(prompt), f);
}
double codingHeuristicConfidence(std::string_view prompt, const PromptFeatures& f) {
  return codingConfidence(PromptScan(prompt), f);
}
double reasoningHeuristicConfidence(std::string_view prompt, const PromptFeatures& f) {
  return reasoningConfidence(PromptScan(prompt), f);
}
bool hasExplicitToolIntentSignal(std::string_view text) {
  return explicitToolIntent(KeywordCounts(toLowerUnicode(text)));
}

}  // namespace router
