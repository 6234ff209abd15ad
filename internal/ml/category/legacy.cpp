#include "ml/category/legacy.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/text.h"

namespace category {

namespace {

using json = nlohmann::json;

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The decoders follow the usual JSON decoding into typed fields: an absent
// key leaves its zero value, a value of the wrong type fails.
template <class T>
platform::Result<> field(const json& doc, const char* key, T& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  try {
    out = it->get<T>();
  } catch (const json::exception&) {
    return platform::Fail("\"{}\" has the wrong type", key);
  }
  return {};
}

platform::Result<json> parse(const std::string& text) {
  try {
    json doc = json::parse(text);
    if (!doc.is_object()) return platform::Fail("not a JSON object");
    return doc;
  } catch (const json::parse_error& e) {
    return platform::Fail("{}", e.what());
  }
}

// A scalar of the wrong type must not pass through nlohmann's lenient
// conversions (a boolean read as a number, a number as a boolean).
platform::Result<> checkNumbers(const json& doc, const char* key, int depth) {
  auto it = doc.find(key);
  if (it == doc.end()) return {};
  auto ok = [&](const json& v, auto&& self, int d) -> bool {
    if (d == 0) return v.is_number();
    if (!v.is_array()) return false;
    return std::all_of(v.begin(), v.end(), [&](const json& item) { return self(item, self, d - 1); });
  };
  if (!ok(*it, ok, depth)) return platform::Fail("\"{}\" has the wrong type", key);
  return {};
}

}  // namespace

std::vector<std::string_view> tokenize(std::string_view text, std::string& lowered) {
  lowered = platform::LowerForASCIIMatch(text);
  std::vector<std::string_view> tokens;
  const std::string_view s = lowered;
  size_t i = 0;
  while (i < s.size()) {
    if (!isWordByte(s[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && isWordByte(s[j])) ++j;
    tokens.push_back(s.substr(i, j - i));
    i = j;
  }
  return tokens;
}

std::vector<std::string> generateNgrams(const std::vector<std::string_view>& tokens, int64_t n) {
  std::vector<std::string> out;
  if (n < 1 || static_cast<size_t>(n) > tokens.size()) return out;
  for (size_t start = 0; start + n <= tokens.size(); ++start) {
    std::string g(tokens[start]);
    for (size_t k = 1; k < static_cast<size_t>(n); ++k) {
      g += ' ';
      g += tokens[start + k];
    }
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<std::pair<int64_t, double>> Vectorizer::Transform(std::string_view text) const {
  std::string lowered;
  const auto tokens = tokenize(text, lowered);
  // Columns of every counted n-gram, then counted by sorting; the n-grams are
  // built in one reused buffer rather than as a list.
  std::vector<int64_t> columns;
  std::string gram;
  const int64_t last = std::min<int64_t>(ngram_range[1], static_cast<int64_t>(tokens.size()));
  for (int64_t n = std::max<int64_t>(ngram_range[0], 1); n <= last; ++n) {
    for (size_t start = 0; start + n <= tokens.size(); ++start) {
      auto found = vocabulary.end();
      if (n == 1) {
        found = vocabulary.find(tokens[start]);
      } else {
        gram.assign(tokens[start]);
        for (int64_t k = 1; k < n; ++k) {
          gram += ' ';
          gram += tokens[start + k];
        }
        found = vocabulary.find(gram);
      }
      if (found != vocabulary.end()) columns.push_back(found->second);
    }
  }
  std::sort(columns.begin(), columns.end());

  std::vector<std::pair<int64_t, double>> out;
  double squares = 0;
  for (size_t i = 0; i < columns.size();) {
    size_t j = i;
    while (j < columns.size() && columns[j] == columns[i]) ++j;
    double value = static_cast<double>(j - i);
    if (sublinear_tf) value = 1 + std::log(value);
    value *= idf[columns[i]];
    out.emplace_back(columns[i], value);
    squares += value * value;
    i = j;
  }
  const double length = std::sqrt(squares);
  if (length > 0) {
    for (auto& entry : out) entry.second /= length;
  }
  return out;
}

platform::Result<LegacyModel> LegacyModel::FromFiles(const std::string& dir) {
  auto fail = [](std::string_view why, const platform::Error& cause) {
    return platform::Fail("legacy model load failed: {}: {}", why, cause.message());
  };
  LegacyModel m;
  auto modelText = platform::ReadWholeFile(dir + "/model_weights.json");
  if (!modelText) return fail("failed to read model file", modelText.error());
  auto model = parse(*modelText);
  platform::Result<> decoded;
  if (model) decoded = checkNumbers(*model, "coefficients", 2);
  else decoded = std::unexpected(model.error());
  if (decoded) decoded = checkNumbers(*model, "intercepts", 1);
  if (decoded) decoded = field(*model, "coefficients", m.coefficients_);
  if (decoded) decoded = field(*model, "intercepts", m.intercepts_);
  if (decoded) decoded = field(*model, "classes", m.classes_);
  if (decoded) decoded = checkNumbers(*model, "n_classes", 0);
  if (decoded) decoded = field(*model, "n_classes", m.n_classes_);
  if (decoded) decoded = checkNumbers(*model, "n_features", 0);
  if (decoded) decoded = field(*model, "n_features", m.n_features_);
  if (!decoded) return fail("failed to parse model", decoded.error());

  auto vecText = platform::ReadWholeFile(dir + "/vectorizer_data.json");
  if (!vecText) return fail("failed to read vectorizer file", vecText.error());
  auto vec = parse(*vecText);
  Vectorizer& v = m.vectorizer_;
  std::vector<int64_t> range;
  if (vec) decoded = checkNumbers(*vec, "idf", 1);
  else decoded = std::unexpected(vec.error());
  if (decoded) decoded = field(*vec, "idf", v.idf);
  if (decoded) decoded = checkNumbers(*vec, "ngram_range", 1);
  if (decoded) decoded = field(*vec, "ngram_range", range);
  if (decoded && vec->contains("sublinear_tf") && !(*vec)["sublinear_tf"].is_boolean()) {
    decoded = platform::Fail("\"sublinear_tf\" has the wrong type");
  }
  if (decoded) decoded = field(*vec, "sublinear_tf", v.sublinear_tf);
  if (decoded && vec->contains("vocabulary")) {
    const json& vocab = (*vec)["vocabulary"];
    if (!vocab.is_object()) decoded = platform::Fail("\"vocabulary\" has the wrong type");
    for (auto it = vocab.begin(); decoded && it != vocab.end(); ++it) {
      if (!it->is_number_integer()) decoded = platform::Fail("\"vocabulary\" has the wrong type");
      else v.vocabulary.emplace(it.key(), it->get<int64_t>());
    }
  }
  if (!decoded) return fail("failed to parse vectorizer", decoded.error());

  // Every later read is an index checked here, once.
  auto malformed = [](std::string why) {
    return platform::Fail("legacy model load failed: model files do not fit together: {}", why);
  };
  if (m.n_classes_ < 1) return malformed("no classes");
  if (m.n_features_ < 0) return malformed("negative n_features");
  if (m.classes_.size() != static_cast<size_t>(m.n_classes_)) {
    return malformed(fmt::format("{} labels for {} classes", m.classes_.size(), m.n_classes_));
  }
  if (m.coefficients_.size() < static_cast<size_t>(m.n_classes_)) {
    return malformed(fmt::format("{} coefficient rows for {} classes", m.coefficients_.size(), m.n_classes_));
  }
  for (int64_t i = 0; i < m.n_classes_; ++i) {
    if (m.coefficients_[i].size() < static_cast<size_t>(m.n_features_)) {
      return malformed(fmt::format("coefficient row {} has {} of {} weights", i, m.coefficients_[i].size(),
                                   m.n_features_));
    }
  }
  if (m.intercepts_.size() < static_cast<size_t>(m.n_classes_)) {
    return malformed(fmt::format("{} intercepts for {} classes", m.intercepts_.size(), m.n_classes_));
  }
  if (v.idf.size() < static_cast<size_t>(m.n_features_)) {
    return malformed(fmt::format("{} idf entries for {} features", v.idf.size(), m.n_features_));
  }
  for (const auto& [gram, column] : v.vocabulary) {
    if (column < 0 || static_cast<size_t>(column) >= v.idf.size()) {
      return malformed(fmt::format("vocabulary column {} of \"{}\" is past the {} idf entries", column, gram,
                                   v.idf.size()));
    }
  }
  if (range.size() < 2) return malformed("\"ngram_range\" has fewer than two entries");
  v.ngram_range = {range[0], range[1]};
  return m;
}

Prediction LegacyModel::Predict(std::string_view prompt) const {
  const auto features = vectorizer_.Transform(prompt);
  std::vector<double> scores(n_classes_);
  for (int64_t i = 0; i < n_classes_; ++i) {
    // Columns ascend, so the sum runs in the same order as over the full vector.
    double score = intercepts_[i];
    for (const auto& [column, value] : features) {
      if (column >= n_features_) break;
      score += value * coefficients_[i][column];
    }
    scores[i] = score;
  }
  const double top = *std::max_element(scores.begin(), scores.end());
  double sum = 0;
  for (double& s : scores) {
    s = std::exp(s - top);
    sum += s;
  }
  Prediction p;
  size_t best = 0;
  for (size_t i = 0; i < scores.size(); ++i) {
    scores[i] /= sum;
    p.probabilities[classes_[i]] = scores[i];
    if (scores[i] > scores[best]) best = i;
  }
  p.label = classes_[best];
  p.confidence = scores[best];
  return p;
}

}  // namespace category
