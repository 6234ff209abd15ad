#include "store/prompt_categorizer.h"

#include <array>
#include <unordered_set>

#include "platform/unicode.h"

namespace store {

namespace {

// The set is consulted only for texts of six characters or more, so only the
// words of that length can ever change an answer; shorter common words,
// greetings and interjections are left out.
constexpr std::array<std::string_view, 69> kLongWords = {
    "people",   "because",  "having",    "should",    "always",   "sometimes", "through",   "before",
    "between",  "during",   "without",   "though",    "tomorrow", "yesterday", "morning",   "evening",
    "afternoon", "tonight", "number",    "letter",    "person",   "question",  "answer",    "reason",
    "effect",   "result",   "problem",   "solution",  "method",   "example",   "python",    "function",
    "variable", "string",   "object",    "search",    "algorithm", "structure", "server",   "client",
    "request",  "response", "database",  "column",    "exception", "finally",  "return",    "import",
    "export",   "average",  "median",    "calculate", "compute",  "analyze",   "integer",   "double",
    "fraction", "percent",  "equation",  "formula",   "derivative", "integral", "matrix",   "please",
    "thanks",   "create",   "system",    "folder",    "directory",
};

const std::unordered_set<std::string_view>& loadEnglishDictionary() {
  static const std::unordered_set<std::string_view> words(kLongWords.begin(), kLongWords.end());
  return words;
}

// True when no letter outside ASCII occurs: only then can a missing a, e, i,
// o or u mean noise rather than another script.
bool lettersAreASCII(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (platform::IsLetter(platform::NextCodePoint(s, i))) return false;
  }
  return true;
}

}  // namespace

PromptCategorizer NewPromptCategorizer() { return PromptCategorizer(loadEnglishDictionary()); }

std::string PromptCategorizer::DetectCategory(std::string_view prompt) const {
  return isBasic(platform::TrimUnicodeSpace(prompt)) ? "basic" : "general";
}

bool PromptCategorizer::isBasic(std::string_view text) const {
  const size_t words = platform::CountFields(text);
  if (words == 1) return true;
  // A run of four equal bytes is noise in a short prompt; in a longer one it is
  // an indented code line, a "----" rule or the number 10000.
  if (words <= 3 && hasExcessiveRepeats(text)) return true;
  if (lettersAreASCII(text) && !hasVowels(text)) return true;
  return isRandomString(text);
}

bool PromptCategorizer::isRandomString(std::string_view text) const {
  constexpr size_t kLongestWord = 10;
  std::string word;  // the kept text while it is short and ASCII, for the word set
  bool wordFits = true;
  size_t bytes = 0;
  std::array<bool, 128> seenASCII{};
  std::unordered_set<char32_t> seenOther;
  size_t distinct = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z')) continue;
    } else {
      c = platform::ToLower(platform::NextCodePoint(text, i));
      if (!platform::IsLetter(c)) continue;
    }
    if (c < 0x80) {
      bytes += 1;
      if (!seenASCII[c]) seenASCII[c] = true, ++distinct;
      if (wordFits && word.size() < kLongestWord) {
        word += static_cast<char>(c);
      } else {
        wordFits = false;
      }
    } else {
      bytes += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (seenOther.insert(c).second) ++distinct;
      wordFits = false;
    }
  }
  if (bytes < 6) return false;
  if (wordFits && isKnownWord(word)) return false;
  return static_cast<double>(distinct) / static_cast<double>(bytes) > 0.75;
}

bool PromptCategorizer::isKnownWord(std::string_view word) const { return words_->contains(word); }

bool hasExcessiveRepeats(std::string_view text) {
  for (size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] == text[i + 1] && text[i] == text[i + 2] && text[i] == text[i + 3]) return true;
  }
  return false;
}

bool hasVowels(std::string_view text) {
  return text.find_first_of("aeiouAEIOU") != std::string_view::npos;
}

}  // namespace store
