/*
 * Scores a piece of code on brace nesting depth, code-point entropy, density of logic keywords,
 * number of distinct identifiers and the presence of a fixed list of hard keywords, and maps these
 * scores to a tier. CalculateTier computes the measures in turn and tests the thresholds from the
 * highest tier down, so the first tier whose condition holds wins. Keyword and identifier matching
 * runs on a lower-cased copy of the text, using the patterns the router shares.
 */
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "router/features_internal.h"
#include "router/patterns.h"
#include "router/text.h"
#include "router/tiered.h"

namespace router {
namespace {

// Words left out of the identifier count; the set is built once, on the first call.
const std::unordered_set<std::string_view>& keywordTable() {
  static const std::unordered_set<std::string_view> table = {
      "if",      "else",   "switch", "case",     "for",    "while",     "do",    "try", "catch",
      "finally", "return", "break",  "continue", "func",   "function",  "class", "def", "package",
      "import",  "const",  "let",    "var",      "struct", "interface", "enum",
  };
  return table;
}

[[maybe_unused]] const auto& kKeywordsAtStart = keywordTable();

}  // namespace

int64_t calculateNesting(std::string_view code) {
  return maxBracketDepth(
      code, [](char c) { return c == '{'; }, [](char c) { return c == '}'; });
}

// Shannon entropy in bits over code points. Example: "aab" gives shares 2/3 and 1/3 and about
// 0.918 bits.
double calculateEntropy(std::string_view text) {
  if (text.empty()) return 0;
  std::unordered_map<char32_t, int64_t> counts;
  for (size_t i = 0; i < text.size();) ++counts[platform::NextCodePoint(text, i)];
  // Shares of the byte length, not of the code-point count.
  const double n = static_cast<double>(text.size());
  double h = 0;
  for (const auto& [c, k] : counts) {
    const double p = static_cast<double>(k) / n;
    h -= p * std::log2(p);
  }
  return h;
}

double calculateLogicDensity(std::string_view text) {
  if (text.empty()) return 0;
  const std::string lowered = toLowerUnicode(text);
  int64_t matches = 0;
  forEachMatch(patterns().logicKeyword, lowered, [&](std::string_view) { ++matches; });
  // Matches per byte of the original text, not of the lowered copy.
  return static_cast<double>(matches) / static_cast<double>(text.size());
}

int64_t countUniqueIdentifiers(std::string_view text) {
  const std::string lowered = toLowerUnicode(text);
  std::unordered_set<std::string_view> seen;
  // The views point into lowered, which outlives seen. Keywords are dropped before counting, so
  // "if" or "return" never count.
  forEachMatch(patterns().identifier, lowered, [&](std::string_view id) {
    if (!keywordTable().contains(id)) seen.insert(id);
  });
  return static_cast<int64_t>(seen.size());
}

bool containsHardKeywords(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kHard = {
      "mutex", "atomic", "goroutine", "unsafe", "reflect", "recursive", "channel", "lock", "deadlock",
  };
  const std::string lowered = toLowerUnicode(text);
  for (auto k : kHard) {
    // A plain substring search, so a word that only contains a hard keyword, such as "block" for
    // "lock", also counts.
    if (lowered.find(k) != std::string::npos) return true;
  }
  return false;
}

CodeTierResult CalculateTier(std::string_view code) {
  CodeTierResult r;
  // Blank or whitespace-only code returns the default result without computing any measure.
  if (platform::TrimUnicodeSpace(code).empty()) return r;
  r.MaxNesting = calculateNesting(code);
  r.Entropy = calculateEntropy(code);
  r.LogicDensity = calculateLogicDensity(code);
  r.UniqueIdentifiers = countUniqueIdentifiers(code);
  // Example: nesting 3, entropy 4.0, 15 identifiers and no hard keyword miss tier 4 and reach tier
  // 3 through nesting above 2. Code that meets no condition keeps the default tier.
  if (r.MaxNesting > 4 || r.Entropy > 5.5 || containsHardKeywords(code) || r.UniqueIdentifiers > 35) {
    r.Tier = 4;
  } else if (r.MaxNesting > 2 || r.Entropy > 4.5 || r.LogicDensity > 0.08 || r.UniqueIdentifiers > 20) {
    r.Tier = 3;
  } else if (code.size() > 500 || r.UniqueIdentifiers > 10 || r.LogicDensity > 0.04) {
    r.Tier = 2;
  }
  return r;
}

}  // namespace router
