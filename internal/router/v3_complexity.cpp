/*
 * Scores how complex a prompt is for one of the routing categories CHAT, TOOL, CODING or
 * REASONING, using cheap text measures. It then turns that score into a level and a confidence.
 * v3RawScore does the core work: it reads a PromptScan (the prompt, its lower-cased copy and its
 * phrase counts) together with PromptFeatures computed earlier, and adds up the helper measures
 * for the category. Most terms are capped so that no single signal dominates, and any other
 * category name scores 0. The helpers with a Lowered or Of suffix reuse the scan's lower-cased
 * text, while their plain twins lower-case the prompt themselves. v3ComplexityLevel applies
 * per-category thresholds to the 0–100 score, and v3ComplexityConfidence derives a confidence from
 * it.
 */
#include <algorithm>
#include <array>
#include <unordered_set>

#include "router/features_internal.h"
#include "router/prompt_scan.h"
#include "router/tiered.h"

namespace router {
namespace {

// Fenced contents when the prompt has at least one whole fence pair, else the
// whole prompt.
std::string extractCode(std::string_view text) {
  std::vector<std::string_view> pieces;
  forEachPiece(text, "```", [&](std::string_view p) { pieces.push_back(p); });
  // Fewer than three pieces means there is no closing fence, because a single fence yields two
  // pieces; in that case the whole prompt is treated as code. With "x```y```z" the pieces are x, y
  // and z, and only y is kept.
  if (pieces.size() < 3) return std::string(text);
  std::string code;
  // Odd-indexed pieces follow an odd-numbered fence. Each one ends with a newline so that brackets
  // and keywords from separate blocks do not run together.
  for (size_t i = 1; i < pieces.size(); i += 2) {
    code += pieces[i];
    code += '\n';
  }
  return code;
}

int64_t countOf(std::string_view text, std::string_view sub) {
  // Wraps the single substring as a one-element span so that the shared keyword counter can be
  // reused for it.
  return countKeywordHits(text, std::span<const std::string_view>(&sub, 1));
}

}  // namespace

// Braces and square brackets are counted together as one kind of nesting, across the whole prompt
// and not only inside fenced code.
int64_t approxJSONDepth(std::string_view prompt) {
  return maxBracketDepth(
      prompt, [](char c) { return c == '{' || c == '['; }, [](char c) { return c == '}' || c == ']'; });
}

double bracketRatio(std::string_view prompt, const PromptFeatures& f) {
  // The denominator is f.CharLen, not prompt.size(), so the features must describe this same
  // prompt. An empty prompt gives 0 instead of a division by zero.
  if (f.CharLen == 0) return 0;
  const auto n = std::count_if(prompt.begin(), prompt.end(), [](char c) {
    return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
  });
  return static_cast<double>(n) / static_cast<double>(f.CharLen);
}

double punctuationDensity(std::string_view prompt, const PromptFeatures& f) {
  if (f.CharLen == 0) return 0;
  const auto n = std::count_if(prompt.begin(), prompt.end(), [](char c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
  });
  return static_cast<double>(n) / static_cast<double>(f.CharLen);
}

double uniqueWordRatioLowered(std::string_view lowered, const PromptFeatures& f) {
  // Distinct fields are divided by f.WordCount, so the result stays within [0, 1] only when
  // WordCount counts the same fields. For example, "a b a" gives 2/3.
  if (f.WordCount == 0) return 0;
  // The set stores views into the lowered text, which must outlive the set; here it does, for the
  // whole call.
  std::unordered_set<std::string_view> distinct;
  forEachField(lowered, [&](std::string_view w) { distinct.insert(w); });
  return static_cast<double>(distinct.size()) / static_cast<double>(f.WordCount);
}

double uniqueWordRatio(std::string_view prompt, const PromptFeatures& f) {
  return uniqueWordRatioLowered(toLowerUnicode(prompt), f);
}

int64_t codeNestingDepth(std::string_view prompt) {
  // Measures only fenced code when there is some, counting round, square and curly brackets as one
  // kind of nesting.
  return maxBracketDepth(
      extractCode(prompt), [](char c) { return c == '(' || c == '[' || c == '{'; },
      [](char c) { return c == ')' || c == ']' || c == '}'; });
}

int64_t cyclomaticProxyLowered(std::string_view lowered) {
  // The trailing spaces keep "for " from matching inside words such as "format". The terms are
  // matched in the lower-cased code that extractCode returns.
  static constexpr std::array<std::string_view, 10> kBranches = {
      "if ", "else ", "else if", "for ", "while ", "case ", "catch ", "&&", "||", "switch ",
  };
  return countKeywordHits(extractCode(lowered), kBranches);
}

int64_t cyclomaticProxy(std::string_view prompt) { return cyclomaticProxyLowered(toLowerUnicode(prompt)); }

double recursionBonus(std::string_view prompt) {
  // Adds a flat 28 when any recursion phrase appears, the same bonus that CODING adds inside
  // v3RawScore.
  return KeywordCounts(toLowerUnicode(prompt)).containsAny(Phrases::Recursion) ? 28 : 0;
}

int64_t toolArgCountOf(std::string_view text) {
  // JSON-style keys are counted with string values first, and only when there are none does it
  // fall back to any quote-colon pair, so the two counts never add up. For example, {"a": "x",
  // "b": 2} counts 1, not 2.
  int64_t k = countOf(text, "\": \"");
  if (k == 0) k = countOf(text, "\":");
  forEachPiece(text, "\n", [&](std::string_view line) {
    const auto t = platform::TrimUnicodeSpace(line);
    // Each trimmed line that holds "=" but no "==", and does not start with // or #, counts as one
    // assignment-style argument on top of the JSON count.
    if (t.find('=') != std::string_view::npos && t.find("==") == std::string_view::npos && !t.starts_with("//") &&
        !t.starts_with("#")) {
      ++k;
    }
  });
  return k;
}

int64_t toolArgCount(std::string_view prompt) { return toolArgCountOf(prompt); }

double reasoningClauseDepthOf(std::string_view prompt, std::string_view lowered) {
  // Commas and semicolons across the original prompt; each one is worth 0.8 in the result.
  const auto p = std::count_if(prompt.begin(), prompt.end(), [](char c) { return c == ',' || c == ';'; });
  int64_t enumerated = 0;
  forEachPiece(prompt, "\n", [&](std::string_view line) {
    const auto t = platform::TrimUnicodeSpace(line);
    // A list line has at least 3 characters and starts with a digit 1–9 or a lower-case ASCII
    // letter, followed by "." or ")". For example, "2) foo" and "b. bar" count, while "10." and
    // "A." do not.
    if (t.size() >= 3 && ((t[0] >= '1' && t[0] <= '9') || (t[0] >= 'a' && t[0] <= 'z')) &&
        (t[1] == '.' || t[1] == ')')) {
      ++enumerated;
    }
  });
  // Three or more enumerated lines add 12, exactly two add 6, and fewer add nothing.
  const double e = enumerated >= 3 ? 12 : enumerated == 2 ? 6 : 0;
  // Sentences end at ".", "?" and "!" (ASCII, so the lower-cased text splits
  // at the same places into the lower-cased sentences).
  static constexpr std::array<std::string_view, 7> kClauseWords = {
      "because", "therefore", "however", "unless", "hence", "thus", "implies",
  };
  int64_t m = 0;
  size_t start = 0;
  // The loop runs up to i == size so that a final sentence with no terminator is still checked.
  // start moves past each terminator, and empty sentences are skipped.
  for (size_t i = 0; i <= lowered.size(); ++i) {
    if (i < lowered.size() && lowered[i] != '.' && lowered[i] != '?' && lowered[i] != '!') continue;
    const auto sentence = lowered.substr(start, i - start);
    start = i + 1;
    if (sentence.empty()) continue;
    if (std::any_of(kClauseWords.begin(), kClauseWords.end(),
                    [&](std::string_view w) { return sentence.find(w) != std::string_view::npos; })) {
      // m keeps the word count of the longest sentence that contains any clause word as a
      // substring.
      m = std::max(m, static_cast<int64_t>(platform::CountFields(sentence)));
    }
  }
  // Example: 3 list lines, 5 commas and a 40-word clause sentence give 12 + 4 + min(20, 15) = 31.
  // The caller caps this term at 35.
  return e + 0.8 * static_cast<double>(p) + std::min(0.5 * static_cast<double>(m), 15.0);
}

double reasoningClauseDepth(std::string_view prompt) { return reasoningClauseDepthOf(prompt, toLowerUnicode(prompt)); }

double clamp100(double v) { return std::clamp(v, 0.0, 100.0); }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double v3RawScore(std::string_view category, const PromptScan& s, const PromptFeatures& f) {
  const auto& c = s.counts;
  const double W = static_cast<double>(f.WordCount);
  auto n = [&](Phrases l) { return static_cast<double>(c.count(l)); };
  double score = 0;
  if (category == "CHAT") {
    // CHAT: punctuation density × 60, plus word variety × 25 (reaching full weight at 20 words),
    // plus 4.5 per style phrase, plus 0.1 per word up to 20.
    score = 60 * punctuationDensity(s.prompt, f) + 25 * uniqueWordRatioLowered(s.lowered, f) * std::min(W / 20, 1.0) +
            4.5 * n(Phrases::Style) + std::min(0.1 * W, 20.0);
    // 12 is CHAT's LOW/NORMAL boundary in v3ComplexityLevel, so a prompt of 15 or more words is
    // never LOW.
    if (f.WordCount >= 15 && score < 12) score = 12;
  } else if (category == "TOOL") {
    const auto args = toolArgCountOf(s.prompt);
    const auto depth = approxJSONDepth(s.prompt);
    const double sequence = n(Phrases::CxSequence);
    const double chaining = n(Phrases::Chaining);
    const double computation = n(Phrases::Computation);
    const bool metadata = c.containsAny(Phrases::ToolMetadata);
    // Arguments count up to 8 points, each JSON depth level adds 2.5 up to 12, and each sequence
    // phrase adds 4.
    score = static_cast<double>(std::min<int64_t>(args, 8)) + std::min(2.5 * static_cast<double>(depth), 12.0) +
            4 * sequence;
    if (f.HasMultiStepHints) score += 8;
    if (metadata) score += 4;
    score += std::min(12 * chaining, 36.0) + std::min(6 * computation, 18.0);
    const auto names = c.count(Phrases::QuotedName);
    // Four or more quoted names add 18. Exactly three add 14 with four or more computation
    // phrases, or 8 with two or more chaining phrases and at least one computation phrase.
    if (names >= 4) {
      score += 18;
    } else if (names >= 3) {
      if (computation >= 4) {
        score += 14;
      } else if (chaining >= 2 && computation > 0) {
        score += 8;
      }
    }
    // A prompt that mentions tool metadata without parameter words, with at most 4 arguments, JSON
    // depth of at most 6 and no sequence phrase, is capped at 10. That is below TOOL's LOW
    // threshold of 12.
    if (metadata && !c.containsAny(Phrases::ParametersOrArguments) && args <= 4 && depth <= 6 && sequence == 0) {
      score = std::min(score, 10.0);
    }
  } else if (category == "CODING") {
    const double keywords = n(Phrases::CodeKeywords);
    const double task = n(Phrases::CodingTask);
    // A prompt whose characters are 5% brackets already earns 60 here before clamping.
    score = 1200 * bracketRatio(s.prompt, f) + 3 * keywords + std::min(3.5 * task, 18.0);
    // The prose-task bonuses apply only when there is no fenced block and either no code was
    // detected or no code keyword appears. This lets a task described in words score without any
    // literal code.
    if (f.CodeBlocks == 0 && (!f.HasCode || keywords == 0)) {
      if (s.beginsWithAny({"implement ", "develop ", "design ", "build ", "create ", "convert ", "edit ", "find "})) {
        score += 10;
      }
      // One, two, or three or more task phrases add 5, 10 or 15, on top of the capped
      // 3.5-per-phrase term above.
      score += task >= 3 ? 15 : task == 2 ? 10 : task == 1 ? 5 : 0;
      if (c.containsAny(Phrases::DebugConvertMigrate)) score += 6;
    }
    score += std::min(10 * static_cast<double>(f.CodeBlocks), 25.0) +
             std::min(1.2 * static_cast<double>(f.LineCount), 25.0) +
             std::min(3.5 * static_cast<double>(cyclomaticProxyLowered(s.lowered)), 40.0);
    const auto d = codeNestingDepth(s.prompt);
    // A nesting depth of 1 adds nothing, and each further level adds 10; for example, depth 4 adds
    // 30.
    if (d >= 2) score += static_cast<double>(d - 1) * 10;
    if (c.containsAny(Phrases::Recursion)) score += 28;
  } else if (category == "REASONING") {
    const double analysis = n(Phrases::CxAnalysis);
    const auto operators = std::count_if(s.prompt.begin(), s.prompt.end(), [](char ch) {
      return ch == '+' || ch == '-' || ch == '=' || ch == '*' || ch == '/';
    });
    score = 5.5 * n(Phrases::CxLogic) + 4.5 * n(Phrases::CxConstraint) + std::min(3 * analysis, 18.0) +
            5.5 * n(Phrases::CxSequence) + std::min(2 * static_cast<double>(operators), 20.0) +
            std::min(0.15 * W, 30.0) + std::min(reasoningClauseDepthOf(s.prompt, s.lowered), 35.0);
    // This floor of 12 stays below REASONING's LOW threshold of 14, so on its own it does not lift
    // the level.
    if (analysis >= 2 && f.WordCount >= 10) score = std::max(score, 12.0);
  }
  // Scores are clamped to 0–100; a category not matched above stays at 0.
  return clamp100(score);
}

double v3ComplexityRawScore(std::string_view category, std::string_view prompt, const PromptFeatures& f) {
  // The PromptScan lower-cases and counts the prompt once for this call.
  const PromptScan s(prompt);
  return v3RawScore(category, s, f);
}

std::string v3ComplexityLevel(std::string_view category, double raw) {
  // Defaults to 12/32, which CHAT and unknown categories use. TOOL uses 12/50, CODING 18/40 and
  // REASONING 14/40. For example, a raw score of 35 is NORMAL for CODING but HIGH for CHAT.
  double low = 12;
  double normal = 32;
  if (category == "TOOL") {
    normal = 50;
  } else if (category == "CODING") {
    low = 18, normal = 40;
  } else if (category == "REASONING") {
    low = 14, normal = 40;
  }
  if (raw < low) return "LOW";
  return raw < normal ? "NORMAL" : "HIGH";
}

double v3ComplexityConfidence(double categoryConfidence, double raw) {
  // The raw score adds up to 0.2, reached at raw 40. A category confidence of 0.9 or more adds
  // 0.05, so the top value is 0.95. For example, raw 20 with category confidence 0.95 gives 0.85.
  return clamp01(0.7 + std::min(0.2, raw / 200) + (categoryConfidence >= 0.9 ? 0.05 : 0));
}

}  // namespace router
