#pragma once
// One prompt read once for the tiered classifier: lower-cased a single time,
// with every phrase list counted in the same pass.

#include <string>
#include <string_view>

#include "router/features.h"
#include "router/keywords.h"
#include "router/text.h"

namespace router {

struct PromptScan {
  explicit PromptScan(std::string_view p)
      : prompt(p), lowered(toLowerUnicode(p)), trimmedLowered(platform::TrimUnicodeSpace(lowered)), counts(lowered) {}
  PromptScan(const PromptScan&) = delete;
  PromptScan& operator=(const PromptScan&) = delete;

  bool beginsWithAny(std::initializer_list<std::string_view> prefixes) const {
    for (auto p : prefixes) {
      if (trimmedLowered.starts_with(p)) return true;
    }
    return false;
  }

  std::string_view prompt;
  std::string lowered;
  std::string_view trimmedLowered;  // into lowered
  KeywordCounts counts;
};

// The scan-based forms that the tiered classifier runs.
double v3RawScore(std::string_view category, const PromptScan& s, const PromptFeatures& f);
double chatConfidence(const PromptScan& s, const PromptFeatures& f);
double toolConfidence(const PromptScan& s, const PromptFeatures& f);
double codingConfidence(const PromptScan& s, const PromptFeatures& f);
double reasoningConfidence(const PromptScan& s, const PromptFeatures& f);
bool explicitToolIntent(const KeywordCounts& c);
int64_t toolArgCountOf(std::string_view text);
double reasoningClauseDepthOf(std::string_view prompt, std::string_view lowered);
int64_t cyclomaticProxyLowered(std::string_view lowered);
double uniqueWordRatioLowered(std::string_view lowered, const PromptFeatures& f);

}  // namespace router
