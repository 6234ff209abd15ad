/*
 * Computes the pool-relative scores that the ranking compares. Each of the five category scores is
 * the mean of its benchmark figures, with a missing figure replaced by the pool median for its
 * key, and is then scaled so the pool's best is 1000. Speed and cost scores use the same 0 to 1000
 * scale, and per-candidate look-ups pick a category score and reduce it for estimated benchmarks.
 * calculateCategoryScores needs the whole pool, because both the medians and the best score come
 * from it, and it ends by calling normalizeScores. categoryGroups ties each score field to its
 * benchmark slots.
 */
#include "selection/scores.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/text.h"
#include "store/catalogue_text.h"

namespace selection {

namespace {

// Pairs the candidate field a group writes with the benchmark slots it averages; the field is
// reached through the member pointer, so one loop fills all five scores.
struct CategoryGroup {
  double CandidateModel::*score;
  std::vector<size_t> slots;  // into EvaluationTable::kCategoryKeys
};

// Returns the key's index in EvaluationTable::kCategoryKeys by linear search.
size_t slotOf(std::string_view key) {
  const auto& keys = EvaluationTable::kCategoryKeys;
  return static_cast<size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
}

// Built on the first call and reused; "hle" feeds both the analysis and the chat score.
const std::array<CategoryGroup, 5>& categoryGroups() {
  static const std::array<CategoryGroup, 5> groups = {{
      {&CandidateModel::ScoreGeneral,
       {slotOf("mmlu_pro"), slotOf("gpqa"), slotOf("artificial_analysis_intelligence_index")}},
      {&CandidateModel::ScoreMath,
       {slotOf("aime"), slotOf("aime_25"), slotOf("math_500"), slotOf("artificial_analysis_math_index")}},
      {&CandidateModel::ScoreCodeGen,
       {slotOf("livecodebench"), slotOf("scicode"), slotOf("terminalbench_hard"),
        slotOf("artificial_analysis_coding_index")}},
      {&CandidateModel::ScoreAnalysis, {slotOf("lcr"), slotOf("tau2"), slotOf("hle")}},
      {&CandidateModel::ScoreChat, {slotOf("ifbench"), slotOf("hle")}},
  }};
  return groups;
}

// Selection instead of a full sort: the pool pass takes fifteen medians of
// thousands of values per request. `values` is reordered.
double median(std::vector<double>& values) {
  // Needs a non-empty vector; slotMedians only calls it for slots that have values.
  size_t n = values.size();
  auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (n % 2 == 1) return *mid;
  // For an even count the lower middle is the largest element left of mid after nth_element, e.g.
  // {4,1,3,2}: mid holds 3, the left part's maximum is 2, giving 2.5.
  return (*std::max_element(values.begin(), mid) + *mid) / 2;
}

}  // namespace

namespace {
constexpr size_t kSlots = EvaluationTable::kCategoryKeys.size();

// Median per slot, NaN for a slot without any value above 0.
std::array<double, kSlots> slotMedians(const std::vector<CandidateModel>& pool) {
  // One pass over the pool, each candidate's table read once for all slots.
  std::array<std::vector<double>, kSlots> values;
  for (auto& v : values) v.reserve(pool.size());
  for (const auto& c : pool) {
    for (size_t slot = 0; slot < kSlots; ++slot) {
      double v = c.EvaluationScores.CategoryValue(slot);
      // Only positive figures count, so a 0 (absent) or a NaN never moves a median.
      if (v > 0) values[slot].push_back(v);
    }
  }
  std::array<double, kSlots> out;
  for (size_t slot = 0; slot < kSlots; ++slot) {
    // NaN marks a slot no candidate has a figure for; calculateMedians then omits its key.
    out[slot] = values[slot].empty() ? std::numeric_limits<double>::quiet_NaN() : median(values[slot]);
  }
  return out;
}
}  // namespace

std::map<std::string, double, std::less<>> calculateMedians(const std::vector<CandidateModel>& pool) {
  std::map<std::string, double, std::less<>> out;
  auto medians = slotMedians(pool);
  for (size_t slot = 0; slot < kSlots; ++slot) {
    if (!std::isnan(medians[slot])) out.emplace(EvaluationTable::kCategoryKeys[slot], medians[slot]);
  }
  return out;
}

// Medians come from this same pool, so the result depends on which candidates are in it.
void calculateCategoryScores(std::vector<CandidateModel>& pool) {
  auto medians = slotMedians(pool);
  for (auto& c : pool) {
    for (const auto& group : categoryGroups()) {
      double sum = 0;
      for (size_t slot : group.slots) {
        double v = c.EvaluationScores.CategoryValue(slot);
        // A missing figure takes the slot's median, e.g. figures 60, 0, 40 with a median of 50 for
        // the second give (60+50+40)/3 = 50; with no median the 0 stays.
        if (v == 0 && !std::isnan(medians[slot])) v = medians[slot];
        sum += v;
      }
      c.*group.score = sum / static_cast<double>(group.slots.size());
    }
  }
  // Scaling must follow the averaging, since the best average of the pool becomes 1000.
  normalizeScores(pool);
}

void normalizeScores(std::vector<CandidateModel>& pool) {
  for (const auto& group : categoryGroups()) {
    double best = 0;
    for (const auto& c : pool) best = std::max(best, c.*group.score);
    // A category where no candidate scores above 0 is left unscaled.
    if (best <= 0) continue;
    // E.g. a pool best of 80 turns a 60 into 750.
    for (auto& c : pool) c.*group.score = c.*group.score / best * 1000;
  }
}

// Throughput counts against the fastest in the pool, and the two waits count against the slowest,
// where a shorter wait scores higher. The score is the mean of only the figures the candidate has,
// e.g. 50 of 100 tokens/s gives 500 and a 1 s wait of a slowest 4 s gives 750, so the score is
// 625.
void CalculateSpeedScores(std::vector<CandidateModel>& pool) {
  if (pool.empty()) return;
  double fastest = 0, slowest_first = 0, slowest_answer = 0;
  for (const auto& c : pool) {
    fastest = std::max(fastest, c.MedianOutputTokensPerSecond);
    slowest_first = std::max(slowest_first, c.MedianTimeToFirstTokenSeconds);
    slowest_answer = std::max(slowest_answer, c.MedianTimeToFirstAnswerToken);
  }
  for (auto& c : pool) {
    double sum = 0;
    int parts = 0;
    if (c.MedianOutputTokensPerSecond > 0 && fastest > 0) {
      sum += c.MedianOutputTokensPerSecond / fastest * 1000;
      ++parts;
    }
    if (c.MedianTimeToFirstTokenSeconds > 0 && slowest_first > 0) {
      sum += (slowest_first - c.MedianTimeToFirstTokenSeconds) / slowest_first * 1000;
      ++parts;
    }
    if (c.MedianTimeToFirstAnswerToken > 0 && slowest_answer > 0) {
      sum += (slowest_answer - c.MedianTimeToFirstAnswerToken) / slowest_answer * 1000;
      ++parts;
    }
    // No figure at all in the pool gives every candidate 0, as does none of its own.
    c.SpeedScore = parts > 0 ? sum / parts : 0;
  }
}

void CalculateCostScores(std::vector<CandidateModel>& pool) {
  if (pool.empty()) return;
  std::vector<char> free(pool.size());
  std::vector<double> prices;
  prices.reserve(pool.size());
  for (size_t i = 0; i < pool.size(); ++i) {
    free[i] = IsKnownFree(pool[i]);
    // Only paid candidates with a positive price shape the scale.
    if (!free[i] && pool[i].PriceBlended3to1 > 0) prices.push_back(pool[i].PriceBlended3to1);
  }
  if (prices.empty()) {
    for (size_t i = 0; i < pool.size(); ++i) pool[i].CostScore = free[i] ? 1000 : 0;
    return;
  }
  std::sort(prices.begin(), prices.end());
  double low = prices.front();
  // The index is floor(0.95·n), capped at n−1: ten prices give index 9 (the maximum), a hundred
  // give index 95.
  size_t hi = std::min(static_cast<size_t>(std::floor(0.95 * static_cast<double>(prices.size()))), prices.size() - 1);
  double high = prices[hi];
  // When the percentile price equals the cheapest, the range widens to the maximum; if every price
  // is the same, paid candidates all score 500.
  if (low >= high) high = prices.back();
  if (low >= high) {
    for (size_t i = 0; i < pool.size(); ++i) {
      pool[i].CostScore = free[i] ? 1000 : (pool[i].PriceBlended3to1 > 0 ? 500 : 0);
    }
    return;
  }
  const double log_high = std::log(high);
  double span = log_high - std::log(low);
  for (size_t i = 0; i < pool.size(); ++i) {
    double price = pool[i].PriceBlended3to1;
    if (free[i]) {
      pool[i].CostScore = 1000;
    } else if (price <= 0 || price > high) {
      pool[i].CostScore = 0;
    } else {
      // The cheapest price scores 1000 and the ceiling scores 0, on a log scale: with low 1 and
      // high 100, a price of 10 scores 500.
      pool[i].CostScore = (log_high - std::log(price)) / span * 1000;
    }
  }
}

double GetCategoryScoreForModel(std::string_view category_in, const CandidateModel& c) {
  // The ranking asks once per candidate with a category already lower-cased.
  std::string lowered;
  std::string_view category = category_in;
  // Only lower-cases when an upper-case letter is present, so the usual call allocates nothing.
  if (std::any_of(category.begin(), category.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
    lowered = platform::LowerASCII(category_in);
    category = lowered;
  }
  // Any category not named below uses the general score.
  double score = c.ScoreGeneral;
  if (category == "chat") {
    score = c.ScoreChat;
  } else if (category == "code" || category == "code_generation") {
    score = c.ScoreCodeGen;
  } else if (category == "math") {
    score = c.ScoreMath;
  } else if (category == "analysis") {
    score = c.ScoreAnalysis;
  }
  double confidence = c.EstimationConfidence;
  if (c.DataSource == "estimated_provider_avg") {
    // E.g. confidence 0.5 gives 0.85 (a 15% cut); no confidence gives 0.8.
    double factor = confidence > 0 ? 0.7 + 0.3 * confidence : 0.8;
    store::debugLine("[DEBUG] Model {} has estimated benchmarks (provider_avg), applying {:.0f}% confidence penalty",
                     c.Name, 100 * (1 - factor));
    return score * factor;
  }
  if (c.DataSource == "estimated_similar") {
    if (confidence >= 0.9) {
      store::debugLine("[DEBUG] Model {} has estimated benchmarks (similar model, high confidence), no penalty applied",
                       c.Name);
      return score;
    }
    // E.g. confidence 0.6 gives 0.9; no confidence gives 0.85.
    double factor = confidence > 0 ? 0.75 + 0.25 * confidence : 0.85;
    store::debugLine("[DEBUG] Model {} has estimated benchmarks (similar model), applying {:.0f}% confidence penalty",
                     c.Name, 100 * (1 - factor));
    return score * factor;
  }
  return score;
}

double CalculateCombinedSpeedScore(double s, double t) {
  // A figure that is not a number is no evidence of speed (and would otherwise
  // pass every comparison below and reach the cap).
  if (std::isnan(s) || std::isnan(t)) return 0;
  if (s <= 0 && t <= 0) return 0;
  // Without throughput only the wait counts, e.g. 0.2 s gives 500.
  if (s <= 0) return std::min(1000.0, 100 / t);
  double wait = t > 0 ? t : 0.5;
  // 1000 tokens take 1000/s seconds after the wait, and a missing wait counts as 0.5 s: 100
  // tokens/s with 0.5 s gives 1000/10.5 ≈ 95.2.
  return std::min(1000.0, 1000 / (wait + 1000 / s));
}

// Keeps copies of the candidates at or under the limit, in pool order.
std::vector<CandidateModel> FilterCandidatesByCostLimit(const std::vector<CandidateModel>& pool, double limit_cents) {
  std::vector<CandidateModel> out;
  for (const auto& c : pool) {
    // A cost that is not a number fails the comparison and is dropped.
    if (limit_cents >= c.CostCentsPerToken) out.push_back(c);
  }
  return out;
}

}  // namespace selection
