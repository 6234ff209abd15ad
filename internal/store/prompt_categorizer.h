#pragma once
// The quick test the store's classification runs before any model: is the
// prompt "basic" (one word, keyboard noise, a short run of repeated
// characters, ASCII text without vowels), so that the smallest local model
// will do? Every other prompt is "general".

#include <string>
#include <string_view>
#include <unordered_set>

namespace store {

class PromptCategorizer {
 public:
  // "basic" or "general".
  std::string DetectCategory(std::string_view prompt) const;

  bool isBasic(std::string_view text) const;
  bool isRandomString(std::string_view text) const;
  bool isKnownWord(std::string_view word) const;

 private:
  friend PromptCategorizer NewPromptCategorizer();
  explicit PromptCategorizer(const std::unordered_set<std::string_view>& words) : words_(&words) {}

  const std::unordered_set<std::string_view>* words_;  // shared, read-only
};

// A categorizer over the English word set, which is built once per process.
PromptCategorizer NewPromptCategorizer();

// Four equal bytes in a row anywhere.
bool hasExcessiveRepeats(std::string_view text);
// Any of a, e, i, o, u in either case.
bool hasVowels(std::string_view text);

}  // namespace store
