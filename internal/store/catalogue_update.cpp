#include "store/catalogue_update.h"

#include <fmt/ranges.h>

#include "store/catalogue_columns.h"
#include "store/catalogue_text.h"

namespace store {

using platform::Fail;

namespace {

// Column list and statement are built once from the fixed column table, never from input.
const std::string& benchmarkUpsertSQL() {
  static const std::string sql = [] {
    std::vector<std::string> cols = {"aa_id", "name", "slug", "model_creator_name", "model_creator_slug"};
    for (const auto& [key, column] : kEvaluationColumns) cols.emplace_back(column);
    for (const char* c : {"price_blended_3_to_1", "price_input_tokens", "price_output_tokens",
                          "median_output_tokens_per_second", "median_time_to_first_token_seconds",
                          "median_time_to_first_answer_token", "data_source", "estimation_confidence", "created_at"}) {
      cols.emplace_back(c);
    }
    std::vector<std::string> updates;
    for (size_t i = 1; i < cols.size(); ++i) updates.push_back(fmt::format("{0} = excluded.{0}", cols[i]));
    return fmt::format("INSERT INTO artificial_analysis_models ({}) VALUES ({}) ON CONFLICT(aa_id) DO UPDATE SET {}",
                       fmt::join(cols, ", "), sqlPlaceholders(cols.size()), fmt::join(updates, ", "));
  }();
  return sql;
}

}  // namespace

Result<std::optional<std::string>> GetBenchmarkRowCreatedAt(Store& s, std::string_view aaID) {
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query("SELECT created_at FROM artificial_analysis_models WHERE aa_id = ?", aaID);
  if (!st) return Fail(st.error());
  auto row = st->Next();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(st->IsNull(0) ? std::string() : st->Text(0));
}

Result<void> UpsertBenchmarkRow(Store& s, const BenchmarkRowUpdate& r) {
  std::vector<Value> values = {r.AAID, r.Name, r.Slug, r.CreatorName, r.CreatorSlug};
  for (double v : r.Evaluations) values.emplace_back(v);
  for (double v : {r.PriceBlended, r.PriceInput, r.PriceOutput, r.OutputTokensPerSecond, r.TimeToFirstToken,
                   r.TimeToFirstAnswerToken}) {
    values.emplace_back(v);
  }
  values.emplace_back(r.DataSource);
  values.emplace_back(r.EstimationConfidence);
  values.emplace_back(r.CreatedAt);
  {
    auto c = s.DB().Acquire();
    if (!c) return Fail(c.error());
    auto st = c->Prepare(benchmarkUpsertSQL());
    if (!st) return Fail(st.error());
    if (auto b = st->BindAll(values); !b) return b;
    if (auto run = st->Run(); !run) return run;
  }
  s.DB().NoteCatalogueChange();
  return {};
}

Result<void> UpsertPriceRow(Store& s, const PriceRowUpdate& r) {
  {
    auto c = s.DB().Acquire();
    if (!c) return Fail(c.error());
    auto done = c->Exec(
        "INSERT INTO models (provider, model_id, cached_input_cost_per_1m, input_cost_per_1m, output_cost_per_1m, "
        "max_context_tokens, supports_vision, rank_score, median_output_tokens_per_second, "
        "median_time_to_first_token_seconds) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, 0) "
        "ON CONFLICT(provider, model_id) DO UPDATE SET cached_input_cost_per_1m = excluded.cached_input_cost_per_1m, "
        "input_cost_per_1m = excluded.input_cost_per_1m, output_cost_per_1m = excluded.output_cost_per_1m, "
        "max_context_tokens = excluded.max_context_tokens, supports_vision = excluded.supports_vision",
        r.Provider, r.ModelID, r.CachedInputPer1M, r.InputPer1M, r.OutputPer1M, r.MaxContextTokens,
        static_cast<int64_t>(r.SupportsVision ? 1 : 0));
    if (!done) return Fail(done.error());
  }
  s.DB().NoteCatalogueChange();
  return {};
}

Result<int64_t> StampProviderModel(Store& s, std::string_view provider, std::string_view modelID,
                                   std::string_view ownedBy, std::string_view scrapedAt) {
  Result<int64_t> changed;
  {
    auto c = s.DB().Acquire();
    if (!c) return Fail(c.error());
    changed = c->Exec(
        "UPDATE provider_models SET owned_by = CASE WHEN ? <> '' THEN ? ELSE owned_by END, scraped_at = ? "
        "WHERE provider = ? AND model_id = ?",
        ownedBy, ownedBy, scrapedAt, provider, modelID);
  }
  if (changed && *changed > 0) s.DB().NoteCatalogueChange();
  return changed;
}

}  // namespace store
