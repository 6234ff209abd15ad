#pragma once
// The legacy backend: TF-IDF over word n-grams and a linear model with one row
// of weights per class, read from model_weights.json and vectorizer_data.json.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ml/category/category.h"

namespace category {

// Lower case, then every maximal run of ASCII letters, digits and underscore.
std::vector<std::string> tokenize(std::string_view text);

// The n-grams of length n: runs of n consecutive tokens joined by one blank.
std::vector<std::string> generateNgrams(const std::vector<std::string>& tokens, int64_t n);

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Vectorizer {
  std::unordered_map<std::string, int64_t, StringHash, std::equal_to<>> vocabulary;
  std::vector<double> idf;
  bool sublinear_tf = false;
  std::array<int64_t, 2> ngram_range{};

  // Notes the longest vocabulary entry, in tokens: no longer n-gram can have
  // a column, so none is built. Call once the fields are set.
  void Prepare();
  // The non-zero entries of the normalised TF-IDF vector, by column; every
  // column not listed is 0.
  std::vector<std::pair<int64_t, double>> Transform(std::string_view text) const;

 private:
  int64_t longest_ = 0;
};

class LegacyModel {
 public:
  // Decodes and checks the pair; failures carry the texts of the load's log line.
  static platform::Result<LegacyModel> FromFiles(const std::string& dir);

  Prediction Predict(std::string_view prompt) const;
  int64_t n_classes() const { return n_classes_; }
  int64_t n_features() const { return n_features_; }

 private:
  std::vector<std::vector<double>> coefficients_;
  std::vector<double> intercepts_;
  std::vector<std::string> classes_;
  int64_t n_classes_ = 0;
  int64_t n_features_ = 0;
  Vectorizer vectorizer_;
};

}  // namespace category
