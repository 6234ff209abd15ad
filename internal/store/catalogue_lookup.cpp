#include "store/catalogue_lookup.h"

#include "eventloop/fiber.h"
#include "platform/text.h"
#include "store/catalogue_columns.h"
#include "store/catalogue_facts.h"
#include "store/catalogue_text.h"
#include "store/provider_catalogue.h"
#include "store/provider_names.h"
#include "store/table_writes.h"
#include "store/tool_calling.h"

namespace store {

using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

Error nullColumn(const Stmt& st, int col, std::string_view type) {
  return platform::Errorf("sql: Scan error on column index {}, name \"{}\": converting NULL to {} is unsupported", col,
                          st.ColumnName(col), type);
}

constexpr std::string_view kModelColumns =
    "id, provider, model_id, cached_input_cost_per_1m, input_cost_per_1m, output_cost_per_1m, max_context_tokens, "
    "knowledge_cutoff, supports_vision, rank_score, median_output_tokens_per_second, "
    "median_time_to_first_token_seconds";

// A row whose columns other than knowledge_cutoff hold NULL, or whose vision flag is
// not 0 or 1, cannot be read: the listing fails rather than invent values.
Result<Model> scanModel(const Stmt& st) {
  for (int col : {0, 1, 2}) {
    if (st.IsNull(col)) return Fail(nullColumn(st, col, col == 0 ? "int64" : "string"));
  }
  for (int col : {3, 4, 5, 9, 10, 11}) {
    if (st.IsNull(col)) return Fail(nullColumn(st, col, "float64"));
  }
  if (st.IsNull(6)) return Fail(nullColumn(st, 6, "int64"));
  if (st.IsNull(8)) return Fail(nullColumn(st, 8, "bool"));
  int64_t vision = st.Int(8);
  if (vision != 0 && vision != 1) {
    return Fail("sql: Scan error on column index 8, name \"supports_vision\": couldn't convert {} into type bool",
                vision);
  }
  Model m;
  m.ID = st.Int(0);
  m.Provider = st.Text(1);
  m.ModelID = st.Text(2);
  m.CachedInputCostPer1M = st.Real(3);
  m.InputCostPer1M = st.Real(4);
  m.OutputCostPer1M = st.Real(5);
  m.MaxContextTokens = st.Int(6);
  m.KnowledgeCutoff = st.Text(7);
  m.SupportsVision = vision == 1;
  m.RankScore = st.Real(9);
  m.MedianOutputTokensPerSecond = st.Real(10);
  m.MedianTimeToFirstTokenSeconds = st.Real(11);
  return m;
}

Result<std::vector<Model>> scanModels(Stmt& st) {
  std::vector<Model> out;
  for (;;) {
    auto more = st.Next();
    if (!more) return Fail(more.error());
    if (!*more) return out;
    auto m = scanModel(st);
    if (!m) return Fail(m.error());
    out.push_back(std::move(*m));
  }
}

Result<int64_t> countRows(Store& s, std::string_view sql) {
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query(sql);
  if (!st) return Fail(st.error());
  auto row = st->Next();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNoRows());
  return st->Int(0);
}

// The benchmark row's numeric columns after the six leading ones, NULL read as 0.
std::string aaNumberColumns() {
  std::string cols;
  for (const auto& [key, col] : kEvaluationColumns) cols += fmt::format(", COALESCE({}, 0)", col);
  for (std::string_view col : {"price_blended_3_to_1", "price_input_tokens", "price_output_tokens",
                               "median_output_tokens_per_second", "median_time_to_first_token_seconds",
                               "median_time_to_first_answer_token"}) {
    cols += fmt::format(", COALESCE({}, 0)", col);
  }
  return cols;
}

// Reads the row from column `first`: name, slug?, creator name and slug, flag, numbers.
Result<ArtificialAnalysisRow> scanAARow(const Stmt& st, bool with_slug, bool full) {
  int c = 0;
  ArtificialAnalysisRow row = nlohmann::json::object();
  row["id"] = st.Text(c++);
  row["name"] = st.Text(c++);
  if (with_slug) row["slug"] = st.Text(c++);
  for (const char* key : {"model_creator_name", "model_creator_slug"}) {
    if (st.IsNull(c)) return Fail(nullColumn(st, c, "string"));
    row[key] = st.Text(c++);
  }
  row["supports_functions"] = st.Int(c++) == 1;
  nlohmann::json evals = nlohmann::json::object();
  for (const auto& [key, col] : kEvaluationColumns) evals[std::string(key)] = st.Real(c++);
  row["evaluations"] = std::move(evals);
  nlohmann::json pricing = nlohmann::json::object();
  pricing["price_1m_blended_3_to_1"] = st.Real(c++);
  pricing["price_1m_input_tokens"] = st.Real(c++);
  pricing["price_1m_output_tokens"] = st.Real(c++);
  row["pricing"] = std::move(pricing);
  row["median_output_tokens_per_second"] = st.Real(c++);
  row["median_time_to_first_token_seconds"] = st.Real(c++);
  row["median_time_to_first_answer_token"] = st.Real(c++);
  if (full) {
    row["data_source"] = st.Text(c++);
    row["estimation_confidence"] = st.Real(c++);
  }
  return row;
}

}  // namespace

void to_json(nlohmann::json& j, const Model& m) {
  j = nlohmann::json{{"id", m.ID},
                     {"provider", m.Provider},
                     {"model_id", m.ModelID},
                     {"cached_input_cost_per_1m", m.CachedInputCostPer1M},
                     {"input_cost_per_1m", m.InputCostPer1M},
                     {"output_cost_per_1m", m.OutputCostPer1M},
                     {"max_context_tokens", m.MaxContextTokens}};
  if (!m.KnowledgeCutoff.empty()) j["knowledge_cutoff"] = m.KnowledgeCutoff;
  if (m.SupportsVision) j["supports_vision"] = true;
  if (m.RankScore != 0) j["rank_score"] = m.RankScore;
  if (m.MedianOutputTokensPerSecond != 0) j["median_output_tokens_per_second"] = m.MedianOutputTokensPerSecond;
  if (m.MedianTimeToFirstTokenSeconds != 0) j["median_time_to_first_token_seconds"] = m.MedianTimeToFirstTokenSeconds;
}

double ModelPricing::CalculateCostCents(int64_t prompt_tokens, int64_t completion_tokens) const {
  return static_cast<double>(prompt_tokens) / 1000000.0 * InputCostPer1M * 100.0 +
         static_cast<double>(completion_tokens) / 1000000.0 * OutputCostPer1M * 100.0;
}

Result<std::vector<Model>> GetAllModels(Store& s) {
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query(fmt::format("SELECT {} FROM models ORDER BY provider, model_id", kModelColumns));
  if (!st) return Fail(st.error());
  return scanModels(*st);
}

Result<std::vector<Model>> GetModelsByProvider(Store& s, std::string_view provider) {
  auto variants = providerLookupVariants(provider);
  if (variants.empty()) return std::vector<Model>{};
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  // The spellings are lower case, so NOCASE equality is lower(provider) = spelling, served by an index.
  auto st = c->Prepare(fmt::format("SELECT {} FROM models WHERE provider COLLATE NOCASE IN ({}) ORDER BY model_id",
                                   kModelColumns, sqlPlaceholders(variants.size())));
  if (!st) return Fail(st.error());
  if (auto r = st->BindAll(std::vector<Value>(variants.begin(), variants.end())); !r) return Fail(r.error());
  return scanModels(*st);
}

Result<std::vector<std::string>> GetProviders(Store& s) {
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query("SELECT DISTINCT provider FROM models ORDER BY provider");
  if (!st) return Fail(st.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = st->Next();
    if (!more) return Fail(more.error());
    if (!*more) return out;
    out.push_back(st->Text(0));
  }
}

Result<int64_t> GetModelCount(Store& s) { return countRows(s, "SELECT COUNT(*) FROM models"); }
Result<int64_t> GetArtificialAnalysisModelCount(Store& s) {
  return countRows(s, "SELECT COUNT(*) FROM artificial_analysis_models");
}
Result<int64_t> GetProviderModelCount(Store& s) { return countRows(s, "SELECT COUNT(*) FROM provider_models"); }

Result<ModelPricing> GetAAPricing(Store& s, std::string_view model_id) {
  // An empty id names no model; as a containing pattern it would match every slug.
  if (model_id.empty()) return Fail(ErrNoRows());
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  // An exact match wins over a containing slug; the id is bound and escaped, never a pattern of its own.
  static constexpr std::string_view kSelect =
      "SELECT slug, COALESCE(price_input_tokens, 0), COALESCE(price_output_tokens, 0) FROM artificial_analysis_models ";
  for (bool exact : {true, false}) {
    auto st = exact ? c->Query(fmt::format("{} WHERE slug COLLATE NOCASE = ? LIMIT 1", kSelect), model_id)
                    : c->Query(fmt::format("{} WHERE slug LIKE ? ESCAPE '\\' LIMIT 1", kSelect), likeContains(model_id));
    if (!st) return Fail(st.error());
    auto row = st->Next();
    if (!row) return Fail(row.error());
    if (!*row) continue;
    ModelPricing p;
    p.ModelID = st->Text(0);
    p.InputCostPer1M = st->Real(1);
    p.OutputCostPer1M = st->Real(2);
    return p;
  }
  return Fail(ErrNoRows());
}

namespace {

Result<ModelPricing> readModelPricing(Store& s, std::string_view provider, std::string_view model_id) {
  Result<ModelPricing> row = [&]() -> Result<ModelPricing> {
    auto c = s.DB().Acquire();
    if (!c) return Fail(c.error());
    auto st = c->Query(
        "SELECT provider, model_id, COALESCE(input_cost_per_1m, 0), COALESCE(output_cost_per_1m, 0), "
        "COALESCE(cached_input_cost_per_1m, 0) FROM models "
        "WHERE provider COLLATE NOCASE = ? AND model_id COLLATE NOCASE = ? LIMIT 1",
        provider, model_id);
    if (!st) return Fail(st.error());
    auto more = st->Next();
    if (!more) return Fail(more.error());
    if (!*more) return Fail(ErrNoRows());
    return ModelPricing{st->Text(0), st->Text(1), st->Real(2), st->Real(3), st->Real(4)};
  }();
  if (row && (row->InputCostPer1M > 0.001 || row->OutputCostPer1M > 0.001)) return row;
  if (auto aa = GetAAPricing(s, model_id)) {
    return ModelPricing{std::string(provider), std::string(model_id), aa->InputCostPer1M, aa->OutputCostPer1M,
                        row ? row->CachedInputCostPer1M : 0.0};
  }
  return row;
}

// Every answer is priced; the price tables change with catalogue updates only.
// A copy is kept per (provider, model) while neither table has been written,
// and so is the finding that neither table prices the model: unpriced models
// are answered as often as priced ones.
// Never destroyed: request threads may still ask at exit.
VersionedCache<Result<ModelPricing>>& knownPrices = *new VersionedCache<Result<ModelPricing>>;

}  // namespace

Result<ModelPricing> GetModelPricing(Store& s, std::string_view provider, std::string_view model_id) {
  std::string key = fmt::format("{}\n{}", provider, model_id);
  const uint64_t database = s.DB().ID();
  const uint64_t writes =
      TableWriteCount(WatchedTable::kModels) + TableWriteCount(WatchedTable::kArtificialAnalysisModels);
  if (auto known = knownPrices.Get(key, database, writes)) return std::move(*known);
  auto row = eventloop::OffLoop([&] { return readModelPricing(s, provider, model_id); });
  if (row || row.error().code() == platform::code::kNotFound) knownPrices.Put(key, database, writes, row);
  return row;
}

Result<std::vector<ArtificialAnalysisRow>> GetArtificialAnalysisModels(Store& s) {
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query(fmt::format(
      "SELECT aa_id, name, slug, model_creator_name, model_creator_slug, COALESCE(supports_functions, 0){}, "
      "COALESCE(data_source, ''), COALESCE(estimation_confidence, 0) FROM artificial_analysis_models "
      "ORDER BY intelligence_index DESC",
      aaNumberColumns()));
  if (!st) return Fail(st.error());
  std::vector<ArtificialAnalysisRow> out;
  for (;;) {
    auto more = st->Next();
    if (!more) return Fail(more.error());
    if (!*more) return out;
    auto row = scanAARow(*st, true, true);
    if (!row) return Fail(row.error());
    out.push_back(std::move(*row));
  }
}

Result<ArtificialAnalysisRow> GetArtificialAnalysisModelBySlug(Store& s, std::string_view slug) {
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query(fmt::format("SELECT aa_id, name, model_creator_name, model_creator_slug, "
                                 "COALESCE(supports_functions, 0){} FROM artificial_analysis_models "
                                 "WHERE slug = ? LIMIT 1",
                                 aaNumberColumns()),
                     slug);
  if (!st) return Fail(st.error());
  auto more = st->Next();
  if (!more) return Fail(more.error());
  if (!*more) return Fail("model not found: {}", slug);
  auto row = scanAARow(*st, false, false);
  if (!row) return row;
  (*row)["slug"] = std::string(slug);
  return row;
}

Result<std::string> FindProviderForModel(Store& s, std::string_view model_id) {
  return eventloop::OffLoop([&] { return CatalogueSQL(s).providerForModel(model_id); });
}

ToolCapability GetModelToolCapability(Store& s, std::string_view provider, std::string_view model_id) {
  CatalogueSQL facts(s);
  return decideToolCapability(facts, provider, model_id);
}

}  // namespace store
