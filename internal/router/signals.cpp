#include <array>

#include "router/features.h"
#include "router/features_internal.h"
#include "router/text.h"

namespace router {

bool hasToolMetadataSignal(std::string_view text) {
  constexpr std::array<std::string_view, 6> kMarkers = {
      "\"tools\"", "\"tool_calls\"", "function_call", "tool_choice", "json_schema", "arguments",
  };
  return containsAny(toLowerUnicode(text), kMarkers);
}

bool modeAsksForReasoning(std::string_view mode) {
  const std::string m = toLowerUnicode(platform::TrimUnicodeSpace(mode));
  return m.find("reason") != std::string::npos || m.find("deep") != std::string::npos;
}

bool hasReasoningMetadataSignal(const RouteRequest& req, std::string_view prompt) {
  if (modeAsksForReasoning(req.Mode)) return true;
  constexpr std::array<std::string_view, 5> kMarkers = {
      "reasoning_effort", "chain-of-thought", "step by step", "think step-by-step", "multi-step reasoning",
  };
  return containsAny(toLowerUnicode(prompt), kMarkers);
}

bool isBasicHeuristic(std::string_view prompt, const PromptFeatures& f) {
  if (f.HasCode || f.HasMath || f.HasMultiStepHints || f.NumQuestions > 0) return false;
  if (f.WordCount > 10) return false;  // no later step answers true: spares lower-casing a long prompt
  const std::string t = toLowerUnicode(platform::TrimUnicodeSpace(prompt));
  if (t.find("tell me a joke") != std::string::npos) return false;
  if (f.WordCount >= 1 && f.WordCount <= 5) return !t.empty();
  return f.HasGreeting && f.WordCount <= 10;
}

bool isSimpleHeuristic(std::string_view prompt, const PromptFeatures& f) {
  if (f.HasCode || f.HasMath || f.HasMultiStepHints || f.WordCount == 0 || f.WordCount > 35) return false;
  constexpr std::array<std::string_view, 27> kNotSimple = {
      "act as ",       "acting as ",        "pretend you",     "roleplay",        "role-play",
      "give a speech", "write a speech",    "tell me a story", "write a story",   "create a character",
      "what would",    "what's wrong with", "how would you",   "how to be ",      "discuss ",
      "discuss the",   "explain the ",      "simplify ",       "do you remember", "faq",
      "debug",         "fibonacci",         "in java",         "in python",       "in javascript",
      "in typescript", "lambda ",
  };
  const std::string t = toLowerUnicode(platform::TrimUnicodeSpace(prompt));
  if (containsAny(t, kNotSimple)) return false;
  if (f.WordCount <= 10 && f.NumQuestions > 0 && (t.starts_with("how ") || t.starts_with("why "))) return true;
  if (f.NumQuestions == 0) return false;
  for (std::string_view p : {"what ", "who ", "when ", "where ", "which "}) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

}  // namespace router
