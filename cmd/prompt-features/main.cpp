// prompt-features: reads JSON lines with "prompt" and "category" on standard
// input and writes, per line, the complexity regressor's feature table as the
// router builds it (EstimatePromptFeatures through complexity::ExtractFeatures):
// a header of feature names, then one tab-separated row of numbers per prompt,
// each printed so that it reads back as the same 64-bit float.
//
//   prompt-features < labelled_prompts.jsonl > features.tsv
//   prompt-features --ranker-feature-names   # the behaviour ranker's features, one JSON list

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "ml/behavior/behavior.h"
#include "ml/complexity/complexity.h"
#include "router/features.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc == 2 && std::string_view(argv[1]) == "--ranker-feature-names") {
    std::cout << nlohmann::json(behavior::kFeatureNames).dump() << '\n';
    return 0;
  }
  if (argc != 1) {
    std::cerr << "usage: prompt-features < prompts.jsonl > features.tsv\n"
                 "       prompt-features --ranker-feature-names\n";
    return 2;
  }
  std::cout << fmt::format("{}\n", fmt::join(complexity::kFeatureNames, "\t"));
  std::string line;
  for (int number = 1; std::getline(std::cin, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
    if (!doc.is_object() || !doc.contains("prompt") || !doc["prompt"].is_string() || !doc.contains("category") ||
        !doc["category"].is_string()) {
      std::cerr << fmt::format("line {}: not an object with a \"prompt\" and a \"category\" text\n", number);
      return 1;
    }
    const auto& prompt = doc["prompt"].get_ref<const std::string&>();
    const auto f = router::EstimatePromptFeatures(prompt);
    const auto table = complexity::ExtractFeatures(f.CharLen, f.WordCount, f.LineCount, f.TokenEstimate, f.HasCode,
                                                   f.CodeBlocks, f.NumQuestions, f.HasMath, f.HasMultiStepHints,
                                                   f.HasGreeting, doc["category"].get_ref<const std::string&>());
    std::cout << fmt::format("{}\n", fmt::join(table.values, "\t"));
  }
  return 0;
}
