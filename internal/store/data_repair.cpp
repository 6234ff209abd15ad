#include "store/data_repair.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "logging/logging.h"

namespace store {

using platform::Fail;
using platform::FailWrap;
using platform::Result;

namespace {

using Row = std::vector<std::string>;

// Reads a step's whole work list before any follow-up statement: the database has
// one connection, and the list's statement must be finished before it is reused.
Result<std::vector<Row>> readWorkList(Store& s, std::string_view sql, int columns, std::string_view context) {
  auto c = s.DB().Acquire();
  if (!c) return FailWrap(c.error(), context);
  auto st = c->Query(sql);
  if (!st) return FailWrap(st.error(), context);
  std::vector<Row> rows;
  for (;;) {
    auto more = st->Next();
    if (!more) return Fail(more.error());
    if (!*more) return rows;
    Row row;
    bool readable = true;
    for (int i = 0; i < columns; ++i) {
      if (st->IsNull(i)) readable = false;
      row.push_back(st->Text(i));
    }
    if (readable) rows.push_back(std::move(row));
  }
}

// One statement on its own lease; the number of rows it changed. Every repair
// writes the catalogue, so a changed row moves the catalogue version on.
template <class... Args>
Result<int64_t> exec(Store& s, std::string_view sql, const Args&... args) {
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto changed = c->Exec(sql, args...);
  if (changed && *changed > 0) s.DB().NoteCatalogueChange();
  return changed;
}

// The first row's reals, or nothing when there is no row or the read fails.
template <class... Args>
std::optional<std::vector<double>> queryReals(Store& s, std::string_view sql, int columns, const Args&... args) {
  auto c = s.DB().Acquire();
  if (!c) return std::nullopt;
  auto st = c->Query(sql, args...);
  if (!st) return std::nullopt;
  auto more = st->Next();
  if (!more || !*more) return std::nullopt;
  std::vector<double> out;
  for (int i = 0; i < columns; ++i) out.push_back(st->Real(i));
  return out;
}

}  // namespace

void to_json(nlohmann::json& j, const DataRepairResult& r) {
  j = nlohmann::json{{"aa_duplicates_removed", r.AADuplicatesRemoved},
                     {"costs_normalized", r.CostsNormalized},
                     {"openrouter_costs_fixed", r.OpenRouterCostsFixed},
                     {"rank_scores_backfilled", r.RankScoresBackfilled},
                     {"context_tokens_backfilled", r.ContextTokensBackfilled},
                     {"speed_data_backfilled", r.SpeedDataBackfilled}};
}

Result<int64_t> repairAADuplicates(Store& s) {
  auto slugs = readWorkList(s, "SELECT slug FROM artificial_analysis_models GROUP BY slug HAVING COUNT(*) > 1", 1,
                            "finding duplicate slugs");
  if (!slugs) return Fail(slugs.error());
  int64_t removed = 0;
  for (const auto& row : *slugs) {
    const std::string& slug = row[0];
    auto with = queryReals(s, "SELECT COUNT(*) FROM artificial_analysis_models WHERE slug = ? AND instr(aa_id, '/') > 0",
                           1, slug);
    auto without = queryReals(
        s, "SELECT COUNT(*) FROM artificial_analysis_models WHERE slug = ? AND instr(aa_id, '/') = 0", 1, slug);
    if (!with || !without || (*with)[0] <= 0 || (*without)[0] <= 0) continue;
    auto deleted = exec(s, "DELETE FROM artificial_analysis_models WHERE slug = ? AND instr(aa_id, '/') = 0", slug);
    if (!deleted) {
      logging::ErrorLogger.Printf("[DATA-REPAIR] Failed to dedup slug {}: {}", slug, deleted.error());
      continue;
    }
    removed += *deleted;
  }
  return removed;
}

Result<int64_t> repairMixedCostUnits(Store& s) {
  auto changed = exec(s,
                      "UPDATE models SET input_cost_per_1m = input_cost_per_1m * 1000000, "
                      "output_cost_per_1m = output_cost_per_1m * 1000000, "
                      "cached_input_cost_per_1m = CASE WHEN cached_input_cost_per_1m > 0 AND "
                      "cached_input_cost_per_1m < 0.01 THEN cached_input_cost_per_1m * 1000000 "
                      "ELSE cached_input_cost_per_1m END "
                      "WHERE input_cost_per_1m > 0 AND input_cost_per_1m < 0.01");
  if (!changed) return FailWrap(changed.error(), "normalizing cost units");
  return changed;
}

Result<int64_t> repairOpenRouterCosts(Store& s) {
  auto ids = readWorkList(s,
                          "SELECT model_id FROM models WHERE provider = 'openrouter' "
                          "AND (input_cost_per_1m IS NULL OR input_cost_per_1m <= 0)",
                          1, "querying openrouter models");
  if (!ids) return Fail(ids.error());
  int64_t fixed = 0;
  for (const auto& row : *ids) {
    const std::string& full = row[0];
    auto slash = full.rfind('/');
    std::string shortId = slash == std::string::npos ? full : full.substr(slash + 1);
    // Source prices: input, output, cached input.
    auto source = queryReals(s,
                             "SELECT input_cost_per_1m, COALESCE(output_cost_per_1m, 0), "
                             "COALESCE(cached_input_cost_per_1m, 0) FROM models WHERE provider <> 'openrouter' "
                             "AND (model_id COLLATE NOCASE = ?1 OR model_id COLLATE NOCASE = ?2) "
                             "AND input_cost_per_1m > 0 ORDER BY input_cost_per_1m DESC LIMIT 1",
                             3, shortId, full);
    if (!source) {
      source = queryReals(s,
                          "SELECT price_input_tokens, COALESCE(price_output_tokens, 0), 0 "
                          "FROM artificial_analysis_models "
                          "WHERE (slug COLLATE NOCASE = ?1 OR slug COLLATE NOCASE = ?2) AND price_input_tokens > 0 "
                          "ORDER BY price_input_tokens DESC LIMIT 1",
                          3, shortId, full);
    }
    if (!source) continue;
    const auto& p = *source;
    auto updated = exec(s,
                        "UPDATE models SET input_cost_per_1m = ?1, output_cost_per_1m = ?2, "
                        "cached_input_cost_per_1m = CASE WHEN ?3 > 0 THEN ?3 ELSE cached_input_cost_per_1m END "
                        "WHERE provider = 'openrouter' AND model_id = ?4",
                        p[0], p[1], p[2], full);
    if (!updated) {
      logging::ErrorLogger.Printf("[DATA-REPAIR] Failed to fix openrouter model {}: {}", full, updated.error());
      continue;
    }
    ++fixed;
  }
  return fixed;
}

Result<int64_t> repairMissingRankScores(Store& s) {
  auto rows = readWorkList(s, "SELECT provider, model_id FROM models WHERE rank_score IS NULL OR rank_score = 0", 2,
                           "querying models without rank");
  if (!rows) return Fail(rows.error());
  int64_t filled = 0;
  for (const auto& row : *rows) {
    const std::string &provider = row[0], &model = row[1];
    auto best = queryReals(s,
                           "SELECT intelligence_index FROM artificial_analysis_models "
                           "WHERE (slug COLLATE NOCASE = ?1 OR aa_id COLLATE NOCASE = ?2) AND intelligence_index > 0 "
                           "ORDER BY intelligence_index DESC LIMIT 1",
                           1, model, provider + "/" + model);
    if (!best) continue;
    if (exec(s, "UPDATE models SET rank_score = ? WHERE provider = ? AND model_id = ?", (*best)[0] / 100.0, provider,
             model)) {
      ++filled;
    }
  }
  return filled;
}

namespace {
// Another row of the same provider whose id is a prefix of this row's id or the reverse,
// compared as lower-case text; prefix tests rather than LIKE, so "_" and "%" in ids
// are plain characters.
constexpr std::string_view kFamilyPartner =
    "FROM models p WHERE p.provider = models.provider AND p.model_id <> models.model_id "
    "AND p.max_context_tokens > 0 "
    "AND (substr(lower(models.model_id), 1, length(p.model_id)) = lower(p.model_id) "
    "OR substr(lower(p.model_id), 1, length(models.model_id)) = lower(models.model_id))";

constexpr std::array<std::pair<std::string_view, int64_t>, 19> kContextPrefixes = {{
    {"gpt-4", 128000},       {"gpt-3", 16384},          {"o1", 200000},          {"o3", 200000},
    {"o4", 200000},          {"claude-3", 200000},      {"claude-4", 200000},    {"claude-opus", 200000},
    {"claude-sonnet", 200000}, {"claude-haiku", 200000}, {"gemini-1", 128000},    {"gemini-2", 1048576},
    {"gemini-3", 1048576},   {"llama-3", 128000},       {"llama-4", 128000},     {"mistral", 128000},
    {"mixtral", 128000},     {"codestral", 256000},     {"deepseek", 128000},
}};
}  // namespace

Result<int64_t> repairMissingContextTokens(Store& s) {
  int64_t filled = 0;
  auto family = exec(s, fmt::format("UPDATE models SET max_context_tokens = (SELECT MAX(p.max_context_tokens) {0}) "
                                    "WHERE (max_context_tokens IS NULL OR max_context_tokens = 0) "
                                    "AND EXISTS (SELECT 1 {0})",
                                    kFamilyPartner));
  if (family) {
    filled += *family;
  } else {
    logging::ErrorLogger.Printf("[DATA-REPAIR] Context token family match failed: {}", family.error());
  }
  for (const auto& [prefix, size] : kContextPrefixes) {
    auto r = exec(s,
                  "UPDATE models SET max_context_tokens = ?1 WHERE (max_context_tokens IS NULL OR "
                  "max_context_tokens = 0) AND substr(lower(model_id), 1, length(?2)) = ?2",
                  size, prefix);
    if (r) filled += *r;
  }
  return filled;
}

Result<int64_t> repairMissingSpeedData(Store& s) {
  auto rows = readWorkList(s,
                           "SELECT provider, model_id FROM models WHERE median_output_tokens_per_second IS NULL "
                           "OR median_output_tokens_per_second = 0",
                           2, "querying models without speed");
  if (!rows) return Fail(rows.error());
  int64_t filled = 0;
  for (const auto& row : *rows) {
    const std::string &provider = row[0], &model = row[1];
    auto best = queryReals(s,
                           "SELECT median_output_tokens_per_second, COALESCE(median_time_to_first_token_seconds, 0) "
                           "FROM artificial_analysis_models "
                           "WHERE (slug COLLATE NOCASE = ?1 OR aa_id COLLATE NOCASE = ?2) "
                           "AND median_output_tokens_per_second > 0 "
                           "ORDER BY median_output_tokens_per_second DESC LIMIT 1",
                           2, model, provider + "/" + model);
    if (!best) continue;
    if (exec(s,
             "UPDATE models SET median_output_tokens_per_second = ?1, median_time_to_first_token_seconds = "
             "CASE WHEN ?2 > 0 THEN ?2 ELSE median_time_to_first_token_seconds END "
             "WHERE provider = ?3 AND model_id = ?4",
             (*best)[0], (*best)[1], provider, model)) {
      ++filled;
    }
  }
  return filled;
}

Result<DataRepairResult> RepairDataIntegrity(Store& s) {
  logging::InfoLogger.Printf("[DATA-REPAIR] Starting data integrity repair...");
  DataRepairResult result;

  struct Step {
    std::function<Result<int64_t>(Store&)> run;
    int64_t* counter;
    std::string_view success;  // "{}" takes the count
    std::string_view failure;  // "{}" takes the failure; empty when the step cannot fail
  };
  const std::array<Step, 6> steps = {{
      {repairAADuplicates, &result.AADuplicatesRemoved, "[DATA-REPAIR] Removed {} duplicate AA entries",
       "[DATA-REPAIR] AA dedup failed: {}"},
      {repairMixedCostUnits, &result.CostsNormalized,
       "[DATA-REPAIR] Normalized {} models from per-token to per-1M costs",
       "[DATA-REPAIR] Cost normalization failed: {}"},
      {repairOpenRouterCosts, &result.OpenRouterCostsFixed,
       "[DATA-REPAIR] Fixed costs for {} OpenRouter models from direct provider data",
       "[DATA-REPAIR] OpenRouter cost fix failed: {}"},
      {repairMissingRankScores, &result.RankScoresBackfilled, "[DATA-REPAIR] Backfilled rank_score for {} models",
       "[DATA-REPAIR] Rank score backfill failed: {}"},
      {repairMissingContextTokens, &result.ContextTokensBackfilled,
       "[DATA-REPAIR] Backfilled max_context_tokens for {} models", ""},
      {repairMissingSpeedData, &result.SpeedDataBackfilled, "[DATA-REPAIR] Backfilled speed data for {} models",
       "[DATA-REPAIR] Speed data backfill failed: {}"},
  }};
  for (const auto& step : steps) {
    auto count = step.run(s);
    if (!count) {
      if (!step.failure.empty()) {
        logging::ErrorLogger.Printf("{}", fmt::format(fmt::runtime(step.failure), count.error().message()));
      }
      continue;
    }
    *step.counter = *count;
    if (*count > 0) logging::InfoLogger.Printf("{}", fmt::format(fmt::runtime(step.success), *count));
  }

  logging::InfoLogger.Printf(
      "[DATA-REPAIR] Complete: deduped={}, costs_normalized={}, or_costs={}, ranks={}, ctx={}, speed={}",
      result.AADuplicatesRemoved, result.CostsNormalized, result.OpenRouterCostsFixed, result.RankScoresBackfilled,
      result.ContextTokensBackfilled, result.SpeedDataBackfilled);
  return result;
}

}  // namespace store
