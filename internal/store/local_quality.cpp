/*
 * Matches a locally run model's name against catalogue rows (JSON objects from
 * GetArtificialAnalysisModels) to borrow their benchmark scores, and caches the result per model
 * id in the local_model_quality table. Names are lower-cased and stripped of GGUF, quantisation
 * and precision tags, have their separators folded to '-', and are split into a family and a base
 * family and scanned for a stated parameter size. matchSimilarAAModel scores every row on name,
 * creator, family and size and keeps the best one. FindSimilarAAModel tries the local model's
 * alias first. EnrichAndPersistLocalModelQuality returns a cached row when one exists; otherwise
 * it matches, derives category scores as means of the non-zero benchmarks, and saves.
 */
#include "store/local_quality.h"

#include <cmath>
#include <initializer_list>
#include <map>

#include "platform/text.h"
#include "store/catalogue_lookup.h"
#include "store/catalogue_text.h"
#include "store/custom_models.h"
#include "store/local_models.h"
#include "store/store.h"

namespace store {

namespace {

using platform::Fail;

bool isSeparator(char c) { return c == '.' || c == '_' || c == '-'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII-only tests, so they do not depend on the locale.
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Drops `tag` and the separator before it when the name ends with both.
bool dropSeparatedSuffix(std::string& name, std::string_view tag) {
  // The name must be longer than the tag so that a separator can come before it. E.g. "model-fp16"
  // with "fp16" has its separator at index 5 and becomes "model", while "f16" on its own is kept.
  if (name.size() <= tag.size() || !name.ends_with(tag)) return false;
  size_t sep = name.size() - tag.size() - 1;
  if (!isSeparator(name[sep])) return false;
  name.resize(sep);
  return true;
}

// A separator, "q", digits and one optional build suffix, ending the name.
void dropQuantisationTag(std::string& name) {
  // The suffixes are tried in order, the empty one first. E.g. "phi3-q4_k" fails with "" because
  // 'k' is not a digit, then with "_k" finds digit 4, 'q' and '-' and becomes "phi3".
  for (std::string_view suffix : {"", "_k", "_km", "_ks", "_m", "_s", "_l"}) {
    if (!name.ends_with(suffix)) continue;
    size_t end = name.size() - suffix.size();
    size_t start = end;
    while (start > 0 && isDigit(name[start - 1])) --start;
    // Needs at least one digit, a 'q' right before the digits and a separator before the 'q';
    // otherwise the next suffix is tried. So "qwen2" keeps its 2, because 'n' comes before the
    // digit.
    if (start == end || start < 2 || name[start - 1] != 'q' || !isSeparator(name[start - 2])) continue;
    name.resize(start - 2);
    return;
  }
}

// Creator slug of a model family.
const std::map<std::string, std::string, std::less<>>& familyCreators() {
  // std::less<> lets callers look up a string_view without building a string. The values are
  // compared case-insensitively with a row's model_creator_slug in matchSimilarAAModel.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"qwen", "alibaba"},     {"qwen2", "alibaba"},     {"llama", "meta"},       {"llama2", "meta"},
      {"llama3", "meta"},      {"mistral", "mistral"},   {"mixtral", "mistral"},  {"codestral", "mistral"},
      {"gemma", "google"},     {"gemma2", "google"},     {"gemma3", "google"},    {"gemma4", "google"},
      {"phi", "microsoft"},    {"phi3", "microsoft"},    {"phi4", "microsoft"},   {"deepseek", "deepseek"},
      {"yi", "01-ai"},         {"command", "cohere"},    {"claude", "anthropic"},
  };
  return table;
}

}  // namespace

// Exact, case-sensitive lookup; an unknown family gives an empty string.
std::string familyCreator(std::string_view family) {
  const auto& table = familyCreators();
  auto it = table.find(family);
  return it != table.end() ? it->second : std::string();
}

namespace {

// Falls back to the base family, e.g. creatorOf("phi5", "phi") finds no "phi5" entry and answers
// microsoft. An empty result means no creator points are awarded.
std::string creatorOf(const std::string& family, const std::string& base) {
  const auto& table = familyCreators();
  if (auto it = table.find(family); it != table.end()) return it->second;
  if (auto it = table.find(base); it != table.end()) return it->second;
  return {};
}

// A number ("14", "3.8") at `i`; its end in `end`.
std::optional<double> readNumber(std::string_view s, size_t i, size_t& end) {
  // Reads digits, then a fractional part only when a digit follows the dot, so "3.8b" reads 3.8
  // while "7.b" reads 7 with its end at the dot. end is written only on success.
  size_t j = i;
  while (j < s.size() && isDigit(s[j])) ++j;
  if (j == i) return std::nullopt;
  if (j + 1 < s.size() && s[j] == '.' && isDigit(s[j + 1])) {
    ++j;
    while (j < s.size() && isDigit(s[j])) ++j;
  }
  end = j;
  return std::stod(std::string(s.substr(i, j - i)));
}

// A missing or non-string value gives an empty string, which the matching code treats as saying
// nothing.
std::string text(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A row without an evaluations object, or one whose score is missing or not a number, gives 0,
// which meanAboveZero then skips.
double evaluation(const nlohmann::json& row, const char* key) {
  auto evals = row.find("evaluations");
  if (evals == row.end() || !evals->is_object()) return 0;
  auto it = evals->find(key);
  return it != evals->end() && it->is_number() ? it->get<double>() : 0;
}

// Averages only the positive values, so missing benchmarks do not pull the mean down: {60, 0, 40}
// gives 50, and all zeros give 0.
double meanAboveZero(std::initializer_list<double> values) {
  double sum = 0;
  int n = 0;
  for (double v : values) {
    if (v > 0) {
      sum += v;
      ++n;
    }
  }
  return n > 0 ? sum / n : 0;
}

// An exact size gives 20, within 1B gives 15 and within 5B gives 10. Beyond that, 5 is given only
// when both sizes are in the same class (up to 3, up to 13, above 13). E.g. 70 and 72 give 10, 30
// and 70 give 5, and 8 and 14 give 0.
double sizePoints(double aa_size, double local_size) {
  double distance = std::abs(aa_size - local_size);
  if (distance == 0) return 20;
  if (distance <= 1) return 15;
  if (distance <= 5) return 10;
  auto sizeClass = [](double b) { return b <= 3 ? 0 : (b <= 13 ? 1 : 2); };
  return sizeClass(aa_size) == sizeClass(local_size) ? 5 : 0;
}

// Slug and display name are joined by a space and lower-cased, so a size stated in either one is
// found.
std::string aaModelText(std::string_view slug, std::string_view display_name) {
  return platform::LowerASCII(std::string(slug) + " " + std::string(display_name));
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The order fixes the indexes used in GetLocalModelQuality: reals at 7 to 21 and timestamps at 22
// and 23.
constexpr std::string_view kQualityColumns =
    "id, model_id, model_name, source_model_id, source_model_name, source_provider, match_type, parameter_size, "
    "mmlu_pro, gpqa, humaneval, livecodebench, math_500, aime, coding_index, math_index, intelligence_index, "
    "score_general, score_math, score_code_gen, score_analysis, score_chat, created_at, updated_at";

}  // namespace

void to_json(nlohmann::json& j, const LocalModelQuality& q) {
  j = nlohmann::json{{"id", q.ID},
                     {"model_id", q.ModelID},
                     {"model_name", q.ModelName},
                     {"source_model_id", q.SourceModelID},
                     {"source_model_name", q.SourceModelName},
                     {"source_provider", q.SourceProvider},
                     {"match_type", q.MatchType},
                     {"parameter_size", q.ParameterSize},
                     {"mmlu_pro", q.MMLUPro},
                     {"gpqa", q.GPQA},
                     {"humaneval", q.HumanEval},
                     {"livecodebench", q.LiveCodeBench},
                     {"math_500", q.Math500},
                     {"aime", q.AIME},
                     {"coding_index", q.CodingIndex},
                     {"math_index", q.MathIndex},
                     {"intelligence_index", q.IntelligenceIndex},
                     {"score_general", q.ScoreGeneral},
                     {"score_math", q.ScoreMath},
                     {"score_code_gen", q.ScoreCodeGen},
                     {"score_analysis", q.ScoreAnalysis},
                     {"score_chat", q.ScoreChat},
                     {"created_at", platform::FormatRFC3339UTC(q.CreatedAt)},
                     {"updated_at", platform::FormatRFC3339UTC(q.UpdatedAt)}};
}

// Runs in a fixed order: ".gguf", then one quantisation tag, then at most one precision tag, then
// at most one of apex, mini or small. E.g. " Llama3-8B-Instruct.Q4_K.gguf " gives
// "llama3-8b-instruct.q4_k" and then "llama3-8b-instruct".
std::string stripGGUFSuffixes(std::string_view name) {
  std::string s = platform::LowerASCII(platform::TrimSpace(name));
  if (s.size() >= 5 && s.ends_with(".gguf")) s.resize(s.size() - 5);
  dropQuantisationTag(s);
  for (std::string_view tag : {"fp16", "fp8", "bf16", "int8", "int4", "f16", "f32"}) {
    if (dropSeparatedSuffix(s, tag)) break;
  }
  for (std::string_view tag : {"apex", "mini", "small"}) {
    if (dropSeparatedSuffix(s, tag)) break;
  }
  // Trimmed again because a dropped tag can leave a trailing space, as in "model -fp16".
  return std::string(platform::TrimSpace(s));
}

// Each run of '_', ':', '.' or '/' becomes a single '-'. A '-' already present is copied as it is
// and does not start a run, so "a-_b" gives "a--b". The endings are then removed in list order,
// each at most once: "x-chat-latest" becomes "x", but "x-latest-chat" becomes "x-latest".
// Continuing the example above, "llama3-8b-instruct" becomes "llama3-8b".
std::string NormalizeModelName(std::string_view name) {
  std::string stripped = stripGGUFSuffixes(name);
  std::string out;
  bool in_run = false;  // one "-" per run of separators
  for (char c : stripped) {
    if (c == '_' || c == ':' || c == '.' || c == '/') {
      if (!in_run) out.push_back('-');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  for (std::string_view ending : {"-latest", "-instruct", "-chat", "-base", "-hf"}) {
    if (out.ends_with(ending)) out.erase(out.size() - ending.size());
  }
  return out;
}

// Longer prefixes come before shorter ones of the same family, so "qwen2" wins over "qwen" and
// "gemma3" over "gemma". Otherwise the family is the leading run of letters and digits, e.g.
// "falcon2-7b" gives "falcon2", and a name that starts with a symbol gives an empty family.
std::string extractLocalModelFamily(std::string_view name) {
  std::string n = NormalizeModelName(name);
  for (std::string_view prefix : {"qwen2", "qwen", "llama3", "llama2", "llama", "mistral", "mixtral", "codestral",
                                  "gemma4", "gemma3", "gemma2", "gemma", "phi4", "phi3", "phi", "deepseek", "yi",
                                  "command"}) {
    if (n.starts_with(prefix)) return std::string(prefix);
  }
  size_t end = 0;
  while (end < n.size() && isAlnum(n[end])) ++end;
  return n.substr(0, end);
}

// Strips trailing digits and dots, e.g. "llama3" gives "llama". A family made only of digits, such
// as "123", is returned whole rather than emptied.
std::string extractBaseFamily(std::string_view family) {
  size_t end = family.size();
  while (end > 0 && (isDigit(family[end - 1]) || family[end - 1] == '.')) --end;
  return std::string(end == 0 ? family : family.substr(0, end));
}

namespace {

// The size the name states, if any.
std::optional<double> statedParameterSize(std::string_view name) {
  // Returns the first word-initial number followed by a 'b' that ends the word. E.g. "llama3-8b"
  // skips the 3 after 'a' and gives 8, "qwen3-30b-a3b" gives 30, and "mixtral-8x7b" gives 56.
  std::string s = platform::LowerASCII(name);
  for (size_t i = 0; i < s.size(); ++i) {
    // A size starts a word: "1b" is not read inside "671b", nor "3b" inside "a3b".
    if (!isDigit(s[i]) || (i > 0 && (isAlnum(s[i - 1]) || s[i - 1] == '.'))) continue;
    size_t end = 0;
    auto count = readNumber(s, i, end);
    if (!count) continue;
    double size = *count;
    if (end < s.size() && s[end] == 'x') {  // experts × size each ("8x22b")
      size_t inner_end = 0;
      auto each = readNumber(s, end + 1, inner_end);
      // Without a number after the 'x' this start is dropped and the scan goes on.
      if (!each) continue;
      size *= *each;
      end = inner_end;
    }
    // The 'b' must end the word, so "7bit" states no size.
    if (end < s.size() && s[end] == 'b' && (end + 1 == s.size() || !isAlnum(s[end + 1]))) return size;
  }
  return std::nullopt;
}

}  // namespace

// A name that states no size counts as 7B. matchSimilarAAModel calls statedParameterSize directly
// so that it can tell this default apart from a stated 7.
double ExtractParameterSize(std::string_view name) { return statedParameterSize(name).value_or(7); }

double extractAAModelSize(std::string_view slug, std::string_view display_name) {
  return ExtractParameterSize(aaModelText(slug, display_name));
}

// Scores every row and keeps the first row with the highest score, since a later row must score
// strictly more to replace it. Points are: name 100, creator 50, family 30 or else base family 25,
// plus 0 to 20 for size. MatchType is the first kind awarded, so a row matched by name and by size
// reports "name". A best score under 10, or no rows, is a failure.
Result<AAModelMatch> matchSimilarAAModel(const std::vector<nlohmann::json>& rows, std::string_view name) {
  const std::string family = extractLocalModelFamily(name);
  const std::string base = extractBaseFamily(family);
  const std::optional<double> local_size = statedParameterSize(name);
  const double size = local_size.value_or(7);
  const std::string key = NormalizeModelName(name);
  const std::string creator = creatorOf(family, base);
  debugLine("[DEBUG] Finding similar AA model for '{}': family={}, baseFamily={}, size={:.1f}B, provider={}", name,
            family, base, size, creator);

  const nlohmann::json* best = nullptr;
  AAModelMatch result;
  for (const auto& row : rows) {
    const std::string slug = text(row, "slug");
    const std::string l = NormalizeModelName(slug);
    const std::string d = NormalizeModelName(text(row, "name"));
    double score = 0;
    std::string type;
    auto award = [&](double points, const char* kind) {
      score += points;
      if (type.empty()) type = kind;
    };
    // An empty name or family is contained in every text: it says nothing.
    if (!key.empty() && ((!l.empty() && (contains(l, key) || contains(key, l))) || contains(d, key))) {
      award(100, "name");
    }
    if (!creator.empty() && platform::EqualFoldASCII(text(row, "model_creator_slug"), creator)) award(50, "provider");
    bool family_scored = !family.empty() && (contains(l, family) || contains(d, family));
    if (family_scored) award(30, "family");
    // The base family counts only when the full family did not and differs from it, so a row gets
    // 30 or 25, never both.
    if (!family_scored && !base.empty() && base != family && (contains(l, base) || contains(d, base))) {
      award(25, "base_family");
    }
    const std::optional<double> row_size = statedParameterSize(aaModelText(slug, text(row, "name")));
    // Sizes alone say something only when both names state one: the default size of a row
    // without one would lend a cloud model's scores to any local model near 7B.
    const bool sizes_stated = row_size && local_size;
    // Size points need both sizes stated, or some other match already awarded. A local name with
    // no size therefore cannot score on the default 7 against a row that states 7B and matches
    // nothing else, and that row stays at 0.
    if (double points = sizePoints(row_size.value_or(7), size); points > 0 && (sizes_stated || !type.empty())) {
      award(points, "size_only");
    }
    // The first row always becomes best, even with a score of 0.
    if (best == nullptr || score > result.Score) {
      best = &row;
      result.Score = score;
      result.MatchType = type;
    }
  }
  // A size match alone can pass when both sizes are stated and lie within 5B (at least 10 points).
  // A 5-point same-class match on its own is rejected.
  if (best == nullptr || result.Score < 10) return Fail("no suitable AA model found for {}", name);
  result.Model = *best;
  debugLine("[DEBUG] Found match: {} (score={:.1f}, type={})", text(*best, "slug"), result.Score, result.MatchType);
  return result;
}

// ModelID and ModelName are both the local name. ParameterSize comes from the local name with its
// 7B default, not from the row.
LocalModelQuality qualityFromMatch(std::string_view local_name, const AAModelMatch& match) {
  const auto& m = match.Model;
  LocalModelQuality q;
  q.ModelID = q.ModelName = std::string(local_name);
  q.SourceModelID = text(m, "id");
  q.SourceModelName = text(m, "name");
  q.SourceProvider = text(m, "model_creator_slug");
  q.MatchType = match.MatchType;
  q.ParameterSize = ExtractParameterSize(local_name);
  q.MMLUPro = evaluation(m, "mmlu_pro");
  q.GPQA = evaluation(m, "gpqa");
  q.HumanEval = evaluation(m, "humaneval");
  q.LiveCodeBench = evaluation(m, "livecodebench");
  q.Math500 = evaluation(m, "math_500");
  q.AIME = evaluation(m, "aime");
  q.CodingIndex = evaluation(m, "artificial_analysis_coding_index");
  q.MathIndex = evaluation(m, "artificial_analysis_math_index");
  q.IntelligenceIndex = evaluation(m, "artificial_analysis_intelligence_index");
  // E.g. MMLUPro 70, GPQA 0 and IntelligenceIndex 50 give ScoreGeneral 60. ScoreChat is just the
  // intelligence index, or 0.
  q.ScoreGeneral = meanAboveZero({q.MMLUPro, q.GPQA, q.IntelligenceIndex});
  q.ScoreMath = meanAboveZero({q.Math500, q.AIME, q.MathIndex});
  q.ScoreCodeGen = meanAboveZero({q.HumanEval, q.LiveCodeBench, q.CodingIndex});
  q.ScoreAnalysis = meanAboveZero({q.GPQA, q.IntelligenceIndex});
  q.ScoreChat = meanAboveZero({q.IntelligenceIndex});
  return q;
}

// Any failure answers false, the same as no row.
bool HasLocalModelQuality(Store& s, std::string_view model_id) {
  auto c = s.DB().Acquire();
  if (!c) return false;
  auto st = c->Query("SELECT 1 FROM local_model_quality WHERE model_id = ? LIMIT 1", model_id);
  if (!st) return false;
  auto has = st->Next();
  return has && *has;
}

Result<LocalModelQuality> GetLocalModelQuality(Store& s, std::string_view model_id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(fmt::format("SELECT {} FROM local_model_quality WHERE model_id = ?", kQualityColumns), model_id);
  if (!st) return std::unexpected(st.error());
  auto has = st->Next();
  if (!has) return std::unexpected(has.error());
  // No row becomes an ErrNoRows error. NULL source columns read as empty and NULL reals read as 0.
  if (!*has) return Fail(ErrNoRows());
  LocalModelQuality q;
  q.ID = st->Int(0);
  q.ModelID = st->Text(1);
  q.ModelName = st->Text(2);
  q.SourceModelID = st->OptText(3).value_or("");
  q.SourceModelName = st->OptText(4).value_or("");
  q.SourceProvider = st->OptText(5).value_or("");
  q.MatchType = st->Text(6);
  // The pointers follow the columns 7 to 21 in order so that one loop fills all 15 reals. The
  // array, the loop bound and kQualityColumns must change together.
  double* reals[] = {&q.ParameterSize, &q.MMLUPro,      &q.GPQA,         &q.HumanEval,     &q.LiveCodeBench,
                     &q.Math500,       &q.AIME,         &q.CodingIndex,  &q.MathIndex,     &q.IntelligenceIndex,
                     &q.ScoreGeneral,  &q.ScoreMath,    &q.ScoreCodeGen, &q.ScoreAnalysis, &q.ScoreChat};
  for (int i = 0; i < 15; ++i) *reals[i] = st->OptReal(7 + i).value_or(0);
  q.CreatedAt = parseTimeOrZero(st->Text(22));
  q.UpdatedAt = parseTimeOrZero(st->Text(23));
  return q;
}

// Upsert by model_id; on insert the same now goes into both timestamps. On a conflict, model_name,
// parameter_size and created_at keep the values from the first save, while the source fields, the
// scores and updated_at take the new values.
Result<void> SaveLocalModelQuality(Store& s, const LocalModelQuality& q) {
  const std::string now = platform::FormatRFC3339UTC(platform::Now());
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec(
      "INSERT INTO local_model_quality (model_id, model_name, source_model_id, source_model_name, source_provider, "
      "match_type, parameter_size, mmlu_pro, gpqa, humaneval, livecodebench, math_500, aime, coding_index, math_index, "
      "intelligence_index, score_general, score_math, score_code_gen, score_analysis, score_chat, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(model_id) DO UPDATE SET source_model_id = excluded.source_model_id, "
      "source_model_name = excluded.source_model_name, source_provider = excluded.source_provider, "
      "match_type = excluded.match_type, mmlu_pro = excluded.mmlu_pro, gpqa = excluded.gpqa, "
      "humaneval = excluded.humaneval, livecodebench = excluded.livecodebench, math_500 = excluded.math_500, "
      "aime = excluded.aime, coding_index = excluded.coding_index, math_index = excluded.math_index, "
      "intelligence_index = excluded.intelligence_index, score_general = excluded.score_general, "
      "score_math = excluded.score_math, score_code_gen = excluded.score_code_gen, "
      "score_analysis = excluded.score_analysis, score_chat = excluded.score_chat, updated_at = excluded.updated_at",
      q.ModelID, q.ModelName, q.SourceModelID, q.SourceModelName, q.SourceProvider, q.MatchType, q.ParameterSize,
      q.MMLUPro, q.GPQA, q.HumanEval, q.LiveCodeBench, q.Math500, q.AIME, q.CodingIndex, q.MathIndex,
      q.IntelligenceIndex, q.ScoreGeneral, q.ScoreMath, q.ScoreCodeGen, q.ScoreAnalysis, q.ScoreChat, now, now);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> DeleteLocalModelQuality(Store& s, std::string_view model_id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  // Deleting a model id that has no row still succeeds.
  auto r = c->Exec("DELETE FROM local_model_quality WHERE model_id = ?", model_id);
  if (!r) return std::unexpected(r.error());
  return {};
}

// When the alias's canonical id equals a row's slug after normalising both, that row is returned
// at once with type "alias". Otherwise the canonical id replaces the local name for fuzzy
// matching. A failed alias lookup is treated as no alias.
Result<AAModelMatch> FindSimilarAAModel(Store& s, std::string_view local_name) {
  std::string target(local_name);
  auto alias = GetLocalModelAlias(s, local_name);
  if (alias && *alias) {
    const std::string& canonical = (*alias)->CanonicalModelID;
    debugLine("[DEBUG] FindSimilarAAModel: alias found for '{}' -> '{}'", local_name, canonical);
    auto rows = GetArtificialAnalysisModels(s);
    if (!rows) return std::unexpected(rows.error());
    const std::string wanted = NormalizeModelName(canonical);
    for (const auto& row : *rows) {
      if (NormalizeModelName(text(row, "slug")) == wanted) return AAModelMatch{row, "alias", 0};
    }
    debugLine("[DEBUG] FindSimilarAAModel: alias canonical '{}' not found in AA models, falling through to fuzzy",
              canonical);
    target = canonical;
  }
  auto rows = GetArtificialAnalysisModels(s);
  if (!rows) return std::unexpected(rows.error());
  return matchSimilarAAModel(*rows, target);
}

Result<LocalModelQuality> EnrichAndPersistLocalModelQuality(Store& s, std::string_view local_name) {
  // A cached row is returned without matching again, even if the rows or the alias have changed
  // since. Because HasLocalModelQuality answers false on errors, a failed check leads to matching
  // and an upsert.
  if (HasLocalModelQuality(s, local_name)) return GetLocalModelQuality(s, local_name);
  auto match = FindSimilarAAModel(s, local_name);
  if (!match) return std::unexpected(match.error());
  LocalModelQuality q = qualityFromMatch(local_name, *match);
  if (auto saved = SaveLocalModelQuality(s, q); !saved) {
    // Save failures get context added; match failures are passed through unchanged.
    return platform::FailWrap(saved.error(), "failed to save quality data");
  }
  debugLine("[DEBUG] Enriched and persisted quality data for '{}' from '{}' ({})", local_name, q.SourceModelName,
            q.MatchType);
  return q;
}

}  // namespace store
