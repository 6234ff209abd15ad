#pragma once
// The phrase lists of the tiered classifier, counted in one pass. Several
// hundred phrases are looked for in every prompt; rather than rescan the
// prompt once per phrase, one automaton built at start finds all of them in a
// single walk over the lower-cased prompt, and the heuristics and the
// complexity score share the counts.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace router {

// One fixed phrase list each.
enum class Phrases : uint8_t {
  // Complexity score.
  CxSequence,
  CxLogic,
  CxConstraint,
  CxAnalysis,
  CodeKeywords,
  Style,
  Chaining,
  Computation,
  CodingTask,
  Recursion,
  ParametersOrArguments,
  QuotedName,
  DebugConvertMigrate,
  // Chat heuristic.
  ChatSmallTalk,
  ChatConversation,
  RolePlay,
  CreativeAsk,
  WhatWould,
  Explain,
  ExplainAudience,
  // Tool intent and tool heuristic.
  CallVerbs,
  ExplicitArguments,
  ExplicitToolMarkers,
  ToolTerms,
  InterfaceTerms,
  ArgumentTerms,
  // Coding heuristic.
  CodingNouns,
  SqlRegex,
  CompileRefactorDebug,
  // Reasoning heuristic.
  ReasonLogic,
  ReasonAnalysis,
  ReasonSequence,
  ReasonConstraint,
  ReasonCreative,
  // Tier-0 signals.
  ToolMetadata,
  ReasoningMetadata,
  Count_,
};

// The phrases of a list.
std::span<const std::string_view> phraseList(Phrases list);

// Per phrase of every list, the non-overlapping occurrences in one lower-cased
// text (a phrase inside a longer word counts).
class KeywordCounts {
 public:
  explicit KeywordCounts(std::string_view lowered);

  // Occurrences summed over the list; a piece of text can count for several
  // phrases of one list.
  int64_t count(Phrases list) const;
  bool containsAny(Phrases list) const { return count(list) > 0; }

 private:
  std::vector<int64_t> perPhrase_;  // by phrase id
};

// The same sum by direct search, for any text.
int64_t countKeywordHits(std::string_view lowered, std::span<const std::string_view> phrases);

}  // namespace router
