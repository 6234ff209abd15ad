/*
 * Loads a TF-IDF vectorizer and a linear classifier from two JSON files and predicts a category
 * with softmax probabilities. FromFiles decodes model_weights.json and vectorizer_data.json with
 * strict type checks, then checks that sizes and vocabulary columns agree, so Predict indexes
 * without further checks. Predict tokenizes the prompt, counts vocabulary n-grams into sparse
 * TF-IDF columns scaled to unit length, scores each class as its intercept plus a dot product, and
 * normalises the scores with softmax. Prepare must run after the vocabulary is filled, as
 * FromFiles does, because Transform caps the n-gram order at the longest vocabulary entry.
 */
#include "ml/category/legacy.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/file.h"

namespace category {

namespace {

using json = nlohmann::json;

// Upper case is folded before this check; every other byte, punctuation and non-ASCII alike, ends
// a token.
bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Calls f with every token, lower-cased as it is read: Unicode lower case as
// far as it reaches ASCII (platform::LowerForASCIIMatch), without a copy of
// the prompt.
template <class F>
void forEachToken(std::string_view s, F&& f) {
  std::string token;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // After a match, `i` is moved past the remaining bytes of the sequence, so the whole sequence
    // counts as one letter; any other non-ASCII byte splits tokens. Example: "Hello, World_2!"
    // yields "hello" and "world_2".
    if (c == '\xE2' && s.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      c = 'k';
      i += 2;
    } else if (c == '\xC4' && s.substr(i, 2) == "\xC4\xB0") {  // I WITH DOT ABOVE
      c = 'i';
      i += 1;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (isWordByte(c)) {
      token += c;
    } else if (!token.empty()) {
      f(token);
      token.clear();
    }
  }
  // Flushes a token that runs to the end of the text.
  if (!token.empty()) f(token);
}

// The decoders follow the usual JSON decoding into typed fields: an absent
// key leaves its zero value, a value of the wrong type fails.
template <class T>
platform::Result<> field(const json& doc, const char* key, T& out) {
  auto it = doc.find(key);
  // JSON null is treated as absent.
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
    // Only syntax errors are caught here.
    return platform::Fail("{}", e.what());
  }
}

// A scalar of the wrong type must not pass through nlohmann's lenient
// conversions (a boolean read as a number, a number as a boolean).
platform::Result<> checkNumbers(const json& doc, const char* key, int depth) {
  auto it = doc.find(key);
  if (it == doc.end()) return {};
  // The lambda passes itself along to recurse; `depth` counts array levels, so 2 is an array of
  // arrays of numbers and 0 a bare number, and an empty array passes at any depth, leaving size
  // checks to the end of FromFiles.
  auto ok = [&](const json& v, auto&& self, int d) -> bool {
    if (d == 0) return v.is_number();
    if (!v.is_array()) return false;
    return std::all_of(v.begin(), v.end(), [&](const json& item) { return self(item, self, d - 1); });
  };
  if (!ok(*it, ok, depth)) return platform::Fail("\"{}\" has the wrong type", key);
  return {};
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  forEachToken(text, [&](const std::string& t) { tokens.push_back(t); });
  return tokens;
}

std::vector<std::string> generateNgrams(const std::vector<std::string>& tokens, int64_t n) {
  std::vector<std::string> out;
  // n below 1 or above the token count yields nothing.
  if (n < 1 || static_cast<size_t>(n) > tokens.size()) return out;
  // Example: tokens a, b, c with n = 2 give "a b" and "b c".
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

void Vectorizer::Prepare() {
  longest_ = 0;
  for (const auto& [gram, column] : vocabulary) {
    // An entry's word count is its blanks plus one: "new york city" counts 3; an empty vocabulary
    // leaves 0, and Transform then counts nothing.
    longest_ = std::max<int64_t>(longest_, std::count(gram.begin(), gram.end(), ' ') + 1);
  }
}

std::vector<std::pair<int64_t, double>> Vectorizer::Transform(std::string_view text) const {
  // lo is at least 1 and hi at most the longest vocabulary entry; when hi < lo no n-gram is
  // counted.
  const int64_t lo = std::max<int64_t>(ngram_range[0], 1);
  const int64_t hi = std::min(ngram_range[1], longest_);
  // Counts by column, kept per thread and reset through the list of columns
  // touched, so a prediction allocates nothing in proportion to the prompt.
  thread_local std::vector<uint32_t> counts;
  thread_local std::vector<int64_t> touched;
  // Every vocabulary column is below idf.size() (checked in FromFiles), so indexing `counts` is in
  // range; entries come in as 0 because each touched one is reset below.
  if (counts.size() < idf.size()) counts.resize(idf.size());
  touched.clear();
  auto count = [&](auto found) {
    if (found == vocabulary.end()) return;
    // A column enters `touched` once, on its first count.
    if (counts[found->second]++ == 0) touched.push_back(found->second);
  };

  // The last `hi` tokens, oldest first from `seen % hi`.
  std::vector<std::string> recent(hi > 0 ? hi : 0);
  size_t seen = 0;
  std::string gram;
  if (hi >= lo) {
    forEachToken(text, [&](const std::string& token) {
      // Example with hi = 3 and tokens a, b, c, d: after d, seen is 4 and slot 0 holds d, so the
      // 2-gram reads slots 2 and 0 and gives "c d".
      recent[seen % hi] = token;
      ++seen;
      const int64_t longest = std::min<int64_t>(hi, static_cast<int64_t>(seen));
      for (int64_t n = lo; n <= longest; ++n) {
        if (n == 1) {
          count(vocabulary.find(token));
          continue;
        }
        gram.clear();
        for (size_t k = seen - n; k < seen; ++k) {
          if (k != seen - n) gram += ' ';
          gram += recent[k % hi];
        }
        count(vocabulary.find(gram));
      }
    });
  }
  // Ascending columns make the output sorted, which Predict relies on to stop early.
  std::sort(touched.begin(), touched.end());

  std::vector<std::pair<int64_t, double>> out;
  out.reserve(touched.size());
  double squares = 0;
  for (int64_t column : touched) {
    double value = static_cast<double>(counts[column]);
    // Resetting here restores the all-zero state the next call on this thread expects.
    counts[column] = 0;
    // Sublinear term frequency: count 1 stays 1, count 3 becomes 1 + ln 3 ≈ 2.099.
    if (sublinear_tf) value = 1 + std::log(value);
    value *= idf[column];
    out.emplace_back(column, value);
    squares += value * value;
  }
  const double length = std::sqrt(squares);
  // Scaling to unit length; with no counted n-gram, or all weights 0, the values are left as they
  // are.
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
  // The number checks run before each decode, so a boolean or string never reaches the typed
  // field.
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
  // Only a real boolean is accepted.
  if (decoded && vec->contains("sublinear_tf") && !(*vec)["sublinear_tf"].is_boolean()) {
    decoded = platform::Fail("\"sublinear_tf\" has the wrong type");
  }
  if (decoded) decoded = field(*vec, "sublinear_tf", v.sublinear_tf);
  if (decoded && vec->contains("vocabulary")) {
    const json& vocab = (*vec)["vocabulary"];
    if (!vocab.is_object()) decoded = platform::Fail("\"vocabulary\" has the wrong type");
    // The loop stops at the first entry that is not an integer; a vocabulary that is not an object
    // fails before the loop starts.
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
  // Rows and entries beyond what n_classes_ and n_features_ need are allowed; Predict reads only
  // the first n_classes_ rows and n_features_ weights.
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
  // Entries after the second are ignored.
  if (range.size() < 2) return malformed("\"ngram_range\" has fewer than two entries");
  v.ngram_range = {range[0], range[1]};
  // Needs the vocabulary filled above.
  v.Prepare();
  return m;
}

Prediction LegacyModel::Predict(std::string_view prompt) const {
  const auto features = vectorizer_.Transform(prompt);
  // n_classes_ is at least 1, so max_element below has an element.
  std::vector<double> scores(n_classes_);
  for (int64_t i = 0; i < n_classes_; ++i) {
    // Columns ascend, so the sum runs in the same order as over the full vector.
    double score = intercepts_[i];
    for (const auto& [column, value] : features) {
      // Vocabulary columns at or past n_features_ get no weight; because columns ascend, the rest
      // can be skipped.
      if (column >= n_features_) break;
      score += value * coefficients_[i][column];
    }
    scores[i] = score;
  }
  const double top = *std::max_element(scores.begin(), scores.end());
  double sum = 0;
  for (double& s : scores) {
    // Subtracting the top score keeps exp from overflowing and makes the sum at least 1: scores 2
    // and 0 give 1 and e^-2 ≈ 0.135, then probabilities 0.881 and 0.119.
    s = std::exp(s - top);
    sum += s;
  }
  Prediction p;
  size_t best = 0;
  for (size_t i = 0; i < scores.size(); ++i) {
    scores[i] /= sum;
    // A class label that appears twice keeps the later probability in the map.
    p.probabilities[classes_[i]] = scores[i];
    // Strictly greater, so ties go to the first class.
    if (scores[i] > scores[best]) best = i;
  }
  p.label = classes_[best];
  p.confidence = scores[best];
  return p;
}

}  // namespace category
