/*
 * Keeps the price catalogue in a ModelDatabase: SetModels stores the list and rebuilds two indexes
 * of positions into it (exact provider plus model id, and lower-cased provider) together with the
 * cost range scoring uses, so the indexes match models_ only as laid down by the last SetModels.
 * Lookups return pointers into models_ or copies; free-tier queries read FreeTiers. MergeLMArena
 * copies leaderboard ranks onto entries matched by normalised name, and ComputeCompositeScore
 * blends a log-scaled cost position with rank under mode or per-arena weights. LoadFromDB reads
 * the models table into a new database.
 */
#include "modeldb/model_db.h"

#include <algorithm>
#include <cmath>

#include "platform/text.h"
#include "store/catalogue_json.h"
#include "store/price_entry.h"

namespace modeldb {

using platform::Fail;
using platform::FailWrap;
using platform::Result;

namespace {
// The newline keeps the two parts apart, so "ab"+"c" and "a"+"bc" give different keys; matching is
// case-sensitive, unlike the provider index.
std::string entryKey(std::string_view provider, std::string_view model_id) {
  std::string key;
  key.reserve(provider.size() + model_id.size() + 1);
  key.append(provider).push_back('\n');
  key.append(model_id);
  return key;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

void to_json(nlohmann::json& j, const FreeTierInfo& f) {
  j = nlohmann::json::object();
  // Zero token counts are left out; quota_period is always written.
  if (f.DailyTokens != 0) j["daily_tokens"] = f.DailyTokens;
  if (f.MonthlyTokens != 0) j["monthly_tokens"] = f.MonthlyTokens;
  j["quota_period"] = f.QuotaPeriod;
}

void to_json(nlohmann::json& j, const ModelPrice& m) {
  j = nlohmann::json{{"provider", m.Provider},
                     {"model_id", m.ModelID},
                     {"cached_input_cost_per_1m", m.CachedInputCostPer1M},
                     {"input_cost_per_1m", m.InputCostPer1M},
                     {"output_cost_per_1m", m.OutputCostPer1M},
                     {"max_context_tokens", m.MaxContextTokens},
                     {"knowledge_cutoff", m.KnowledgeCutoff},
                     {"supports_vision", m.SupportsVision},
                     {"scraped_at", m.ScrapedAt ? platform::FormatRFC3339UTC(*m.ScrapedAt) : "0001-01-01T00:00:00Z"},
                     {"rankings", m.Rankings},
                     {"arena_names", m.ArenaNames},
                     {"rank_score", m.RankScore},
                     {"median_output_tokens_per_second", m.MedianOutputTokensPerSecond},
                     {"median_time_to_first_token_seconds", m.MedianTimeToFirstTokenSeconds}};
}

// The mean of the input and output per-million prices, scaled to per thousand: input 3 and output
// 15 give 9/1000 = 0.009.
double ModelPrice::CalculateCostPer1K() const { return (InputCostPer1M + OutputCostPer1M) / 2.0 / 1000.0; }

// Free means listed in FreeTiers under this exact provider and model id.
bool ModelPrice::IsFree(const ModelDatabase& db) const { return db.GetFreeTier(Provider, ModelID).has_value(); }

// Only the fields below are set; a decode failure returns before any of them change, and Rankings,
// ArenaNames, RankScore and ScrapedAt are never touched.
Result<void> ModelPrice::UnmarshalJSON(std::string_view text) {
  auto doc = store::parseJSONText(text);
  if (!doc) return Fail(doc.error());
  auto e = store::decodePriceFileEntry(*doc);
  if (!e) return Fail(e.error());
  Provider = std::move(e->Provider);
  ModelID = std::move(e->ModelID);
  CachedInputCostPer1M = e->CachedInputCostPer1M;
  InputCostPer1M = e->InputCostPer1M;
  OutputCostPer1M = e->OutputCostPer1M;
  MaxContextTokens = e->MaxContextTokens;
  KnowledgeCutoff = std::move(e->KnowledgeCutoff);
  SupportsVision = e->SupportsVision;
  MedianOutputTokensPerSecond = e->MedianOutputTokensPerSecond;
  MedianTimeToFirstTokenSeconds = e->MedianTimeToFirstTokenSeconds;
  return {};
}

void ModelDatabase::SetModels(std::vector<ModelPrice> models) {
  models_ = std::move(models);
  by_key_.clear();
  by_provider_.clear();
  by_key_.reserve(models_.size());
  for (size_t i = 0; i < models_.size(); ++i) {
    // try_emplace keeps the first of any repeated provider and model pair, so GetModel returns the
    // earlier row, while the provider index lists every row.
    by_key_.try_emplace(entryKey(models_[i].Provider, models_[i].ModelID), i);
    by_provider_[platform::LowerASCII(models_[i].Provider)].push_back(i);
  }
  cost_range_ = computeCostRange();
}

const ModelPrice* ModelDatabase::GetModel(std::string_view provider, std::string_view model_id) const {
  // The pointer refers into models_ and so lasts only until the next SetModels.
  auto it = by_key_.find(entryKey(provider, model_id));
  return it == by_key_.end() ? nullptr : &models_[it->second];
}

std::vector<ModelPrice> ModelDatabase::GetModelsByProvider(std::string_view provider) const {
  std::vector<ModelPrice> out;
  // Provider matching here ignores ASCII case; copies come out in catalogue order.
  auto it = by_provider_.find(platform::LowerASCII(provider));
  if (it != by_provider_.end()) {
    for (size_t i : it->second) out.push_back(models_[i]);
  }
  return out;
}

std::vector<ModelPrice> ModelDatabase::GetCheapestModels(int n) const {
  if (n <= 0) return {};
  std::vector<ModelPrice> sorted = models_;
  // stable_sort keeps catalogue order among equal averages; asking for more than there are returns
  // them all.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ModelPrice& a, const ModelPrice& b) {
    return (a.InputCostPer1M + a.OutputCostPer1M) * 0.5 < (b.InputCostPer1M + b.OutputCostPer1M) * 0.5;
  });
  if (sorted.size() > static_cast<size_t>(n)) sorted.resize(static_cast<size_t>(n));
  return sorted;
}

std::vector<ModelPrice> ModelDatabase::GetFreeModels() const {
  std::vector<ModelPrice> out;
  // Output follows FreeTiers' iteration order, and tiers with no catalogue row are skipped.
  for (const auto& [provider, models] : FreeTiers) {
    for (const auto& [model_id, tier] : models) {
      if (const ModelPrice* m = GetModel(provider, model_id)) out.push_back(*m);
    }
  }
  return out;
}

std::optional<FreeTierInfo> ModelDatabase::GetFreeTier(std::string_view provider, std::string_view model_id) const {
  // Both names must match exactly, case included.
  auto p = FreeTiers.find(std::string(provider));
  if (p == FreeTiers.end()) return std::nullopt;
  auto m = p->second.find(std::string(model_id));
  if (m == p->second.end()) return std::nullopt;
  return m->second;
}

bool ModelDatabase::IsStale(std::chrono::nanoseconds max_age) const { return platform::Now() - ScrapedAt > max_age; }

std::vector<std::string> ModelDatabase::GetProviders() const {
  std::vector<std::string> out;
  for (const auto& m : models_) {
    // Distinct providers in order of first appearance, compared case-sensitively.
    if (std::find(out.begin(), out.end(), m.Provider) == out.end()) out.push_back(m.Provider);
  }
  return out;
}

// Lower-cases, drops everything up to the first colon, then turns each run of other characters
// into one space with none at either end: "OpenAI:GPT-4o_mini" gives "gpt 4o mini".
std::string normalizeName(std::string_view name) {
  std::string lower = platform::LowerASCII(name);
  std::string_view s = lower;
  if (auto colon = s.find(':'); colon != std::string_view::npos) s = s.substr(colon + 1);
  std::string out;
  bool gap = false;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  }
  return out;
}

void ModelDatabase::MergeLMArena(const LMArenaLeaderboard& board) {
  std::map<std::string, std::vector<int64_t>> ranks;
  // When two leaderboard names normalise alike, the later entry's ranks win.
  for (const auto& m : board.Models) ranks[normalizeName(m.Name)] = m.Rankings;
  const auto n = static_cast<int64_t>(board.Models.size());
  auto apply = [&](ModelPrice& entry, const std::vector<int64_t>& list) {
    entry.Rankings = list;
    entry.ArenaNames = board.Arenas;
    // With 11 leaderboard models, first rank 1 gives 1.0, rank 6 gives 0.5 and rank 11 gives 0;
    // without a usable rank, Rankings and ArenaNames are still replaced but RankScore keeps its
    // old value.
    if (!list.empty() && list.front() > 0 && n > 1) {
      entry.RankScore = 1.0 - static_cast<double>(list.front() - 1) / static_cast<double>(n - 1);
    }
  };
  for (auto& entry : models_) {
    std::string key = normalizeName(entry.ModelID);
    if (auto it = ranks.find(key); it != ranks.end()) {
      apply(entry, it->second);
      continue;
    }
    // Loose match: either name contains the other. ranks is ordered, so the alphabetically first
    // such name is tried; an empty key is contained in every name.
    for (const auto& [name, list] : ranks) {
      if (name.find(key) == std::string::npos && key.find(name) == std::string::npos) continue;
      // Only the first loosely matching name is considered; one without a usable rank changes nothing.
      if (!list.empty() && list.front() > 0 && n > 1) apply(entry, list);
      break;
    }
  }
}

std::pair<double, double> ModelDatabase::computeCostRange() const {
  // lo ends as the smallest positive cost and hi as the largest cost.
  double lo = 0, hi = 0;
  bool any_positive = false;
  for (const auto& m : models_) {
    double c = m.CalculateCostPer1K();
    if (c > 0 && (!any_positive || c < lo)) lo = c;
    if (c > 0) any_positive = true;
    hi = std::max(hi, c);
  }
  // With no positive cost, lo is 1e-6 and a hi below it becomes 1e-5, so the log span stays
  // positive.
  if (!any_positive) {
    lo = 1e-6;
    if (hi < 1e-6) hi = 10 * lo;
  }
  return {lo, hi};
}

CompositeScore ModelDatabase::ComputeCompositeScore(const ModelPrice& entry, std::string_view arena, int64_t /*tokens*/,
                                                    const ScoringConfig& config) const {
  CompositeScore out;
  auto& b = out.Breakdown;
  const double cost = entry.CalculateCostPer1K();
  b["cost_per_1k"] = cost;

  auto [lo, hi] = cost_range_;
  double position = 0;
  if (cost > 0) {
    // On a log scale, lo 0.001 and hi 0.1 put cost 0.01 at 0.5; a free model (cost 0) stays at 0,
    // the cheapest position.
    double span = std::log(hi) - std::log(lo);
    // One price only (or all alike): every priced model sits at the cheap end of an empty
    // range, rather than dividing by zero and losing the model to a NaN score.
    position = span > 0 ? clamp01((std::log(cost) - std::log(lo)) / span) : 0.0;
  }
  b["cost_score_norm"] = position;

  // An entry without a positive rank counts as middling.
  const double rank = entry.RankScore > 0 ? entry.RankScore : 0.5;
  b["rank_score"] = rank;
  // Both parts are recorded as 0.5, and the score below uses 0.5 for each.
  b["behavior_score"] = 0.5;
  b["ml_complexity"] = 0.5;

  // Any other mode keeps 0.25 and 0.25 with no behaviour weight; per-arena weights override the
  // mode, read as behaviour, rank, cost.
  double w_cost = 0.25, w_rank = 0.25, w_behavior = 0;
  if (config.Mode == "cost_priority") {
    w_cost = 0.7;
    w_rank = 0.3;
  } else if (config.Mode == "quality_priority") {
    w_cost = 0.5;
    w_rank = 0.5;
  }
  if (config.PerArenaWeights) {
    if (auto it = config.PerArenaWeights->find(std::string(arena)); it != config.PerArenaWeights->end()) {
      w_behavior = it->second[0];
      w_rank = it->second[1];
      w_cost = it->second[2];
    }
  }
  double share = config.BehaviorShare;
  // A share outside (0, 1) falls back to 0.75 of the behaviour weight.
  if (share <= 0 || share >= 1) share = 0.75;
  const double w_behavior_part = w_behavior * share;
  const double w_complexity_part = w_behavior * (1 - share);
  b["w_behavior"] = w_behavior_part;
  b["w_complexity"] = w_complexity_part;

  // Weights are not normalised and the clamp caps the sum: default mode, position 0.5 and rank 0.8
  // give 0.5*0.25 + 0.8*0.25 = 0.325.
  out.Score = clamp01((1 - position) * w_cost + (0.5 * w_behavior_part + 0.5 * w_complexity_part + rank * w_rank));
  b["w_rank"] = w_rank;
  b["w_cost"] = w_cost;
  b["composite"] = out.Score;
  return out;
}

Result<std::shared_ptr<ModelDatabase>> LoadFromDB(store::Database* db) {
  if (db == nullptr) return Fail("database connection is nil");
  auto c = db->Acquire();
  if (!c) return FailWrap(c.error(), "failed querying models table");
  auto st = c->Query(
      "SELECT provider, model_id, COALESCE(cached_input_cost_per_1m, 0), COALESCE(input_cost_per_1m, 0), "
      "COALESCE(output_cost_per_1m, 0), COALESCE(max_context_tokens, 0), COALESCE(knowledge_cutoff, ''), "
      "COALESCE(supports_vision, 0), COALESCE(rank_score, 0), COALESCE(median_output_tokens_per_second, 0), "
      "COALESCE(median_time_to_first_token_seconds, 0) FROM models ORDER BY provider, model_id");
  if (!st) return FailWrap(st.error(), "failed querying models table");
  auto out = std::make_shared<ModelDatabase>();
  std::vector<ModelPrice> models;
  // Only a capacity hint; any number of rows is read.
  models.reserve(512);
  for (;;) {
    auto more = st->Next();
    if (!more) return FailWrap(more.error(), "failed iterating models rows");
    if (!*more) break;
    // A NULL provider or model id fails the whole load; the other columns are coalesced to 0 or
    // empty text by the query.
    if (st->IsNull(0) || st->IsNull(1)) {
      return FailWrap(platform::Error("converting NULL to string is unsupported"), "failed scanning models row");
    }
    ModelPrice m;
    m.Provider = st->Text(0);
    m.ModelID = st->Text(1);
    m.CachedInputCostPer1M = st->Real(2);
    m.InputCostPer1M = st->Real(3);
    m.OutputCostPer1M = st->Real(4);
    m.MaxContextTokens = st->Int(5);
    m.KnowledgeCutoff = st->Text(6);
    m.SupportsVision = st->Int(7) != 0;
    m.RankScore = st->Real(8);
    m.MedianOutputTokensPerSecond = st->Real(9);
    m.MedianTimeToFirstTokenSeconds = st->Real(10);
    models.push_back(std::move(m));
  }
  // The database's ScrapedAt is the load time; each row's own ScrapedAt is not set here.
  out->ScrapedAt = platform::Now();
  out->TotalModels = static_cast<int64_t>(models.size());
  // Rows arrive ordered by provider then model id, which becomes the catalogue's order.
  out->SetModels(std::move(models));
  return out;
}

}  // namespace modeldb
