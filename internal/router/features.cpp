/*
 * Measures a prompt with cheap text scans (code points, words, lines, fenced blocks, questions)
 * and yes/no signs of code, math, step wording and greetings, then folds some of these into a
 * small complexity level. EstimatePromptFeatures lower-cases the prompt once and passes that copy
 * to the *Lowered tests, while the detect* wrappers lower-case again for one-off calls. Math
 * symbols and questions are read from the original text.
 */
#include <algorithm>
#include <array>

#include "router/features.h"
#include "router/features_internal.h"
#include "router/patterns.h"
#include "router/text.h"

namespace router {
namespace {

// Matched as plain substrings of the lowered prompt, so the spaces and open parentheses are part
// of the test: "if (" matches "if (x)" but not "if(x)".
constexpr std::array<std::string_view, 18> kCodeMarkers = {
    "func ",    "function ", "class ", "def ", "public ", "private ", "import ", "package ", "using ",
    "#include", "=>",        "const ", "var ", "let ",    "return ",  "if (",    "for (",    "while (",
};

constexpr std::array<std::string_view, 10> kMultiStepMarkers = {
    "then ", "after ", "next ", "finally", "first ", "second ", "step 1", "step 2", "phase ", "stage ",
};

constexpr std::array<char32_t, 11> kMathSymbols = {
    0x222B, 0x2211, 0x220F, 0x221A, 0x2202, 0x221E, 0x2248, 0x2260, 0x00B1, 0x00D7, 0x00F7,
};

int64_t countOccurrences(std::string_view s, std::string_view sub) {
  int64_t n = 0;
  // Resumes after each hit, so matches never overlap: six backticks in a row count 2.
  for (size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size())) ++n;
  return n;
}

// The question-start pattern looks at a word of at most five letters and the
// character after it, so a short head of a long line decides the match.
bool startsWithQuestionWord(std::string_view piece) {
  return RE2::PartialMatch(piece.substr(0, 16), patterns().questionStart);
}

bool hasMathSymbol(std::string_view prompt) {
  for (size_t i = 0; i < prompt.size();) {
    // Every symbol in the table is above 0x7F, so ASCII bytes are stepped over without decoding;
    // the loop relies on NextCodePoint moving i past the sequence it reads.
    if (static_cast<unsigned char>(prompt[i]) < 0x80) {
      ++i;
      continue;
    }
    const char32_t c = platform::NextCodePoint(prompt, i);
    if (std::find(kMathSymbols.begin(), kMathSymbols.end(), c) != kMathSymbols.end()) return true;
  }
  return false;
}

}  // namespace

bool containsAny(std::string_view text, std::span<const std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

bool detectCodeLowered(std::string_view lowered) {
  // Failing the marker check, any line whose trimmed text ends in ';' counts as code, e.g. "x =
  // 1;" but not "x = 1; // note".
  if (containsAny(lowered, kCodeMarkers)) return true;
  bool found = false;
  forEachPiece(lowered, "\n", [&](std::string_view line) {
    // Once a line has matched, later lines are ignored so a non-matching line cannot reset found.
    if (found) return;
    const auto t = platform::TrimUnicodeSpace(line);
    found = !t.empty() && t.back() == ';';
  });
  return found;
}

bool detectMultiStepLowered(std::string_view lowered) { return containsAny(lowered, kMultiStepMarkers); }

bool detectGreetingLowered(std::string_view lowered) {
  const auto t = platform::TrimUnicodeSpace(lowered);
  for (std::string_view w : {"hi", "hello", "hey", "greetings"}) {
    // A bare greeting word, or one plus a single '!' or '.'; "hey?" fails both this test and the
    // prefixes below.
    if (t == w || (t.size() == w.size() + 1 && t.starts_with(w) && (t.back() == '!' || t.back() == '.'))) {
      return true;
    }
  }
  for (std::string_view p : {"hi ", "hello ", "hey ", "hi!", "hello!", "hey!", "greetings", "good morning",
                             "good afternoon", "good evening"}) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

bool detectCode(std::string_view prompt) { return detectCodeLowered(toLowerUnicode(prompt)); }
bool detectMultiStep(std::string_view prompt) { return detectMultiStepLowered(toLowerUnicode(prompt)); }
bool detectGreeting(std::string_view prompt) { return detectGreetingLowered(toLowerUnicode(prompt)); }

bool detectMath(std::string_view prompt) { return RE2::PartialMatch(prompt, patterns().math) || hasMathSymbol(prompt); }

int64_t countQuestions(std::string_view prompt) {
  // Each '?' counts, and so does each line and each ". "-separated piece whose head the
  // question-start pattern accepts; a one-line prompt that starts with an accepted word and ends
  // in '?' scores 3.
  int64_t n = std::count(prompt.begin(), prompt.end(), '?');
  forEachPiece(prompt, "\n", [&](std::string_view line) { n += startsWithQuestionWord(platform::TrimUnicodeSpace(line)); });
  forEachPiece(prompt, ". ", [&](std::string_view piece) { n += startsWithQuestionWord(platform::TrimUnicodeSpace(piece)); });
  return n;
}

PromptFeatures EstimatePromptFeatures(std::string_view prompt) {
  const std::string lowered = toLowerUnicode(prompt);
  PromptFeatures f;
  f.CharLen = static_cast<int64_t>(countCodePoints(prompt));
  f.WordCount = static_cast<int64_t>(platform::CountFields(prompt));
  f.LineCount = prompt.empty() ? 0 : std::count(prompt.begin(), prompt.end(), '\n') + 1;
  // Integer division: an unclosed third fence adds nothing, so three fences give 1.
  f.CodeBlocks = countOccurrences(prompt, "```") / 2;
  f.HasCode = detectCodeLowered(lowered) || f.CodeBlocks > 0;
  f.NumQuestions = countQuestions(prompt);
  f.HasMath = detectMath(prompt);
  f.TokenEstimate = static_cast<int64_t>(static_cast<double>(f.WordCount) * 1.3);
  f.HasMultiStepHints = detectMultiStepLowered(lowered);
  f.HasGreeting = detectGreetingLowered(lowered);
  return f;
}

int64_t EstimateComplexity(const PromptFeatures& f) {
  // Six one-point tests, so the sum can reach 6 before the cap: 1200 code points, 12 lines, code,
  // math and 2 questions score 6 and return 5.
  const int64_t level = (f.CharLen > 300) + (f.CharLen > 1000) + (f.LineCount > 10) + (f.CodeBlocks > 0 || f.HasCode) +
                        f.HasMath + (f.NumQuestions > 1);
  return std::min<int64_t>(level, 5);
}

}  // namespace router
