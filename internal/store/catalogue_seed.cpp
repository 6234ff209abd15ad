#include "store/catalogue_seed.h"

#include <array>

#include "platform/file.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "store/catalogue_json.h"
#include "store/catalogue_lookup.h"
#include "store/catalogue_columns.h"
#include "store/catalogue_text.h"
#include "store/price_entry.h"

namespace store {

using platform::Error;
using platform::Fail;
using platform::FailWrap;
using platform::Result;

namespace {

// ---- benchmark file ----

Result<void> decodePricing(const Json& v, PricingInfo& p) {
  return decodeObject(v, "field pricing",
                      {{"price_1m_blended_3_to_1", [&](const Json& x) { return decodeReal(x, "field price_1m_blended_3_to_1", p.Blended3to1); }},
                       {"price_1m_input_tokens", [&](const Json& x) { return decodeReal(x, "field price_1m_input_tokens", p.InputTokens); }},
                       {"price_1m_output_tokens", [&](const Json& x) { return decodeReal(x, "field price_1m_output_tokens", p.OutputTokens); }}});
}

Result<void> decodeCreator(const Json& v, ModelCreatorInfo& c) {
  return decodeObject(v, "field model_creator",
                      {{"id", [&](const Json& x) { return decodeText(x, "field model_creator.id", c.ID); }},
                       {"name", [&](const Json& x) { return decodeText(x, "field model_creator.name", c.Name); }},
                       {"slug", [&](const Json& x) { return decodeText(x, "field model_creator.slug", c.Slug); }}});
}

Result<void> decodeAAModel(const Json& v, ArtificialAnalysisModel& m) {
  return decodeObject(
      v, "a benchmark model",
      {{"id", [&](const Json& x) { return decodeText(x, "field id", m.ID); }},
       {"name", [&](const Json& x) { return decodeText(x, "field name", m.Name); }},
       {"slug", [&](const Json& x) { return decodeText(x, "field slug", m.Slug); }},
       {"model_creator", [&](const Json& x) { return decodeCreator(x, m.ModelCreator); }},
       {"supports_functions", [&](const Json& x) { return decodeBool(x, "field supports_functions", m.SupportsFunctions); }},
       {"evaluations", [&](const Json& x) { return decodeRealTable(x, "field evaluations", m.Evaluations); }},
       {"pricing", [&](const Json& x) { return decodePricing(x, m.Pricing); }},
       {"median_output_tokens_per_second",
        [&](const Json& x) { return decodeReal(x, "field median_output_tokens_per_second", m.MedianOutputTokensPerSecond); }},
       {"median_time_to_first_token_seconds",
        [&](const Json& x) { return decodeReal(x, "field median_time_to_first_token_seconds", m.MedianTimeToFirstToken); }},
       {"median_time_to_first_answer_token", [&](const Json& x) {
          return decodeReal(x, "field median_time_to_first_answer_token", m.MedianTimeToFirstAnswerToken);
        }}});
}

// Decodes a list of records; null is an empty list.
template <class T, class Decode>
Result<std::vector<T>> decodeList(const Json& v, std::string_view what, Decode decode) {
  std::vector<T> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return Fail("cannot unmarshal {} into {}", jsonKind(v), what);
  for (const auto& item : v) {
    T t;
    if (auto r = decode(item, t); !r) return Fail(r.error());
    out.push_back(std::move(t));
  }
  return out;
}

struct RawAAEntry {
  std::string SourceID, Provider, Slug, Name;
  std::map<std::string, double> Evaluations;
  PricingInfo Pricing;
  double MedianOutputTPS = 0;
  double MedianTTFT = 0;
};

Result<void> decodeRawAAEntry(const Json& v, RawAAEntry& e) {
  auto metadata = [&](const Json& m) {
    return decodeObject(
        m, "field metadata",
        {{"evaluations", [&](const Json& x) { return decodeRealTable(x, "field metadata.evaluations", e.Evaluations); }},
         {"pricing", [&](const Json& x) { return decodePricing(x, e.Pricing); }},
         {"median_output_tps", [&](const Json& x) { return decodeReal(x, "field metadata.median_output_tps", e.MedianOutputTPS); }},
         {"median_ttft", [&](const Json& x) { return decodeReal(x, "field metadata.median_ttft", e.MedianTTFT); }}});
  };
  return decodeObject(v, "a benchmark entry",
                      {{"source_id", [&](const Json& x) { return decodeText(x, "field source_id", e.SourceID); }},
                       {"provider", [&](const Json& x) { return decodeText(x, "field provider", e.Provider); }},
                       {"slug", [&](const Json& x) { return decodeText(x, "field slug", e.Slug); }},
                       {"name", [&](const Json& x) { return decodeText(x, "field name", e.Name); }},
                       {"metadata", metadata}});
}

// The raw-output file's section `outer`.`entries` (keys ignoring case). A document
// that is an array has no section at all.
Result<std::vector<Json>> rawSectionEntries(const Json& doc, std::string_view outer,
                                            const std::vector<JsonField>& section_fields, std::string_view what) {
  std::vector<Json> entries;
  if (doc.is_array()) return entries;
  auto r = decodeObject(doc, what,
                        {{outer, [&](const Json& section) {
                            std::vector<JsonField> fields = section_fields;
                            fields.push_back({"entries", [&](const Json& list) -> Result<void> {
                                                if (list.is_null()) return {};
                                                if (!list.is_array()) {
                                                  return Fail("cannot unmarshal {} into field entries", jsonKind(list));
                                                }
                                                entries.assign(list.begin(), list.end());
                                                return {};
                                              }});
                            return decodeObject(section, fmt::format("field {}", outer), fields);
                          }}});
  if (!r) return Fail(r.error());
  return entries;
}

// ---- provider catalogue file ----

Result<void> decodeProviderModel(const Json& v, ProviderModel& m) {
  return decodeObject(v, "a provider model",
                      {{"provider", [&](const Json& x) { return decodeText(x, "field provider", m.Provider); }},
                       {"id", [&](const Json& x) { return decodeText(x, "field id", m.ID); }},
                       {"owned_by", [&](const Json& x) { return decodeText(x, "field owned_by", m.OwnedBy); }},
                       {"created", [&](const Json& x) { return decodeInt(x, "field created", m.Created); }},
                       {"scraped_at", [&](const Json& x) { return decodeText(x, "field scraped_at", m.ScrapedAt); }}});
}

Result<ProviderModelsData> decodePlainProviderFile(const Json& doc) {
  ProviderModelsData d;
  auto r = decodeObject(doc, "a provider catalogue",
                        {{"scraped_at", [&](const Json& x) { return decodeText(x, "field scraped_at", d.ScrapedAt); }},
                         {"total", [&](const Json& x) { return decodeInt(x, "field total", d.Total); }},
                         {"models", [&](const Json& x) -> Result<void> {
                            auto list = decodeList<ProviderModel>(x, "field models", decodeProviderModel);
                            if (!list) return Fail(list.error());
                            d.Models = std::move(*list);
                            return {};
                          }}});
  if (!r) return Fail(r.error());
  return d;
}

// ---- shared seeding steps ----

std::string aaInsertSQL() {
  std::string cols = "aa_id, name, slug, model_creator_name, model_creator_slug, supports_functions";
  for (const auto& [key, col] : kEvaluationColumns) cols += fmt::format(", {}", col);
  cols +=
      ", price_blended_3_to_1, price_input_tokens, price_output_tokens, median_output_tokens_per_second, "
      "median_time_to_first_token_seconds, median_time_to_first_answer_token, created_at";
  return fmt::format("INSERT OR REPLACE INTO artificial_analysis_models ({}) VALUES ({})", cols, sqlPlaceholders(28));
}

std::vector<Value> aaRowValues(const ArtificialAnalysisModel& m) {
  std::vector<Value> v{m.ID, m.Name, m.Slug, m.ModelCreator.Name, m.ModelCreator.Slug,
                       int64_t{m.SupportsFunctions ? 1 : 0}};
  for (const auto& [key, col] : kEvaluationColumns) {
    auto it = m.Evaluations.find(std::string(key));
    v.emplace_back(it == m.Evaluations.end() ? 0.0 : it->second);
  }
  for (double d : {m.Pricing.Blended3to1, m.Pricing.InputTokens, m.Pricing.OutputTokens, m.MedianOutputTokensPerSecond,
                   m.MedianTimeToFirstToken, m.MedianTimeToFirstAnswerToken}) {
    v.emplace_back(d);
  }
  // Local time with its offset, taken anew for each row.
  v.emplace_back(platform::FormatRFC3339Local(platform::Now()));
  return v;
}

// Reads the file with the trace and failure of every seeding.
Result<std::string> readSeedFile(const std::string& path) {
  auto bytes = platform::ReadWholeFile(path);
  if (!bytes) {
    debugLine("[DEBUG] Failed to read JSON file: {}", bytes.error());
    return FailWrap(bytes.error(), "failed to read JSON file");
  }
  debugLine("[DEBUG] Read {} bytes from JSON file", bytes->size());
  return bytes;
}

Result<Tx> beginSeed(Store& s) {
  auto tx = s.DB().Begin();
  if (!tx) {
    debugLine("[DEBUG] Failed to begin transaction: {}", tx.error());
    return FailWrap(tx.error(), "failed to begin transaction");
  }
  return tx;
}

Result<Stmt> prepareSeed(Tx& tx, std::string_view sql) {
  auto st = tx.Prepare(sql);
  if (!st) {
    debugLine("[DEBUG] Failed to prepare statement: {}", st.error());
    return FailWrap(st.error(), "failed to prepare statement");
  }
  return st;
}

Result<void> commitSeed(Tx& tx) {
  if (auto r = tx.CommitCatalogue(); !r) {
    (void)tx.Rollback();
    debugLine("[DEBUG] Failed to commit transaction: {}", r.error());
    return FailWrap(r.error(), "failed to commit transaction");
  }
  return {};
}

Result<void> runRow(Stmt& st, const std::vector<Value>& values) {
  st.Reset();
  if (auto r = st.BindAll(values); !r) return r;
  return st.Run();
}

// Price entries from a JSON array (null is an empty list).
Result<std::vector<PriceFileEntry>> decodePriceArray(const Json& v) {
  return decodeList<PriceFileEntry>(v, "an array of price entries", [](const Json& item, PriceFileEntry& e) -> Result<void> {
    auto d = decodePriceFileEntry(item);
    if (!d) return Fail(d.error());
    e = std::move(*d);
    return {};
  });
}

}  // namespace

Result<std::vector<ArtificialAnalysisModel>> parseArtificialAnalysisModels(std::string_view bytes) {
  auto doc = parseJSONText(bytes);
  if (doc) {
    auto plain = decodeList<ArtificialAnalysisModel>(*doc, "an array of benchmark models", decodeAAModel);
    if (plain && !plain->empty()) return plain;
  }
  if (!doc) return Fail(doc.error());

  auto entries = rawSectionEntries(*doc, "artificial_analysis", {}, "the raw-output file");
  if (!entries) return Fail(entries.error());
  std::vector<ArtificialAnalysisModel> out;
  for (const auto& item : *entries) {
    RawAAEntry e;
    if (auto r = decodeRawAAEntry(item, e); !r) return Fail(r.error());
    if (e.Slug.empty() && e.Name.empty()) continue;
    ArtificialAnalysisModel m;
    m.ID = e.SourceID;
    m.Name = e.Name;
    m.Slug = e.Slug;
    std::string creator(platform::TrimSpace(e.Provider));
    if (creator.empty()) creator = "unknown";
    m.ModelCreator = {creator, creator, creator};
    m.Evaluations = std::move(e.Evaluations);
    m.Pricing = e.Pricing;
    m.MedianOutputTokensPerSecond = e.MedianOutputTPS;
    // The section has no first-answer-token time of its own.
    m.MedianTimeToFirstToken = e.MedianTTFT;
    m.MedianTimeToFirstAnswerToken = e.MedianTTFT;
    out.push_back(std::move(m));
  }
  if (out.empty()) return Fail("JSON does not contain artificial analysis entries");
  return out;
}

Result<ProviderModelsData> parseProviderModelsData(std::string_view bytes) {
  auto doc = parseJSONText(bytes);
  if (doc) {
    auto plain = decodePlainProviderFile(*doc);
    if (plain && !plain->Models.empty()) return plain;
  }
  if (!doc) return Fail(doc.error());

  ProviderModelsData out;
  auto entries = rawSectionEntries(
      *doc, "provider_catalog",
      {{"scraped_at", [&](const Json& x) { return decodeText(x, "field provider_catalog.scraped_at", out.ScrapedAt); }},
       {"total_models", [&](const Json& x) { return decodeInt(x, "field provider_catalog.total_models", out.Total); }}},
      "the raw-output file");
  if (!entries) return Fail(entries.error());
  for (const auto& item : *entries) {
    std::string provider, model_id, name, owned_by;
    int64_t created = 0;
    auto r = decodeObject(item, "a provider entry",
                          {{"provider", [&](const Json& x) { return decodeText(x, "field provider", provider); }},
                           {"model_id", [&](const Json& x) { return decodeText(x, "field model_id", model_id); }},
                           {"name", [&](const Json& x) { return decodeText(x, "field name", name); }},
                           {"owned_by", [&](const Json& x) { return decodeText(x, "field owned_by", owned_by); }},
                           {"created", [&](const Json& x) { return decodeInt(x, "field created", created); }}});
    if (!r) return Fail(r.error());
    std::string id(platform::TrimSpace(model_id));
    if (id.empty()) id = std::string(platform::TrimSpace(name));
    if (provider.empty() || id.empty()) continue;
    out.Models.push_back({provider, id, owned_by, created, out.ScrapedAt});
  }
  if (out.Models.empty()) return Fail("JSON does not contain provider models");
  return out;
}

Result<void> SeedModelsFromJSON(Store& s, const std::string& path) {
  debugLine("[DEBUG] Starting model seeding from {}", path);
  if (auto count = GetModelCount(s); count && *count >= 1) {
    debugLine("[DEBUG] Database already contains {} models, skipping seeding", *count);
    return {};
  }
  auto bytes = readSeedFile(path);
  if (!bytes) return Fail(bytes.error());

  std::vector<PriceFileEntry> entries;
  auto doc = parseJSONText(*bytes);
  auto asArray = doc ? decodePriceArray(*doc) : Result<std::vector<PriceFileEntry>>(Fail(doc.error()));
  if (asArray) {
    entries = std::move(*asArray);
  } else {
    debugLine("[DEBUG] Array parse failed, trying object format: {}", asArray.error());
    Error objectFailure = doc ? platform::Errorf("cannot unmarshal {} into an object", jsonKind(*doc)) : doc.error();
    if (!doc || !(doc->is_object() || doc->is_null())) {
      debugLine("[DEBUG] Object parse also failed: {}", objectFailure);
      return FailWrap(objectFailure, "failed to parse JSON as array or object");
    }
    auto models = doc->is_object() ? doc->find("models") : doc->end();
    if (models == doc->end()) return Fail("JSON does not contain 'models' key");
    auto wrapped = decodePriceArray(*models);
    if (!wrapped) {
      debugLine("[DEBUG] Failed to parse models array: {}", wrapped.error());
      return FailWrap(wrapped.error(), "failed to parse models from wrapper");
    }
    entries = std::move(*wrapped);
  }
  debugLine("[DEBUG] Unmarshaled {} models", entries.size());

  std::vector<PriceFileEntry> kept;
  for (auto& e : entries) {
    if (!e.ModelID.empty()) kept.push_back(std::move(e));
  }
  debugLine("[DEBUG] Filtered to {} valid models (excluded {} with empty ModelID)", kept.size(),
            entries.size() - kept.size());

  auto tx = beginSeed(s);
  if (!tx) return Fail(tx.error());
  if (auto r = tx->Exec("DELETE FROM models"); !r) {
    debugLine("[DEBUG] Failed to delete existing models: {}", r.error());
    return FailWrap(r.error(), "failed to clear models");
  }
  auto st = prepareSeed(*tx,
                        "INSERT INTO models (provider, model_id, cached_input_cost_per_1m, input_cost_per_1m, "
                        "output_cost_per_1m, max_context_tokens, knowledge_cutoff, supports_vision, rank_score, "
                        "median_output_tokens_per_second, median_time_to_first_token_seconds) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)");
  if (!st) return Fail(st.error());
  debugLine("[DEBUG] Inserting {} models...", kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto& e = kept[i];
    auto r = runRow(*st, {e.Provider, e.ModelID, e.CachedInputCostPer1M, e.InputCostPer1M, e.OutputCostPer1M,
                          e.MaxContextTokens, e.KnowledgeCutoff, int64_t{e.SupportsVision ? 1 : 0},
                          e.MedianOutputTokensPerSecond, e.MedianTimeToFirstTokenSeconds});
    if (!r) {
      debugLine("[DEBUG] Failed to insert model {} ({}): {}", i, e.ModelID, r.error());
      return FailWrap(r.error(), fmt::format("failed to insert model {}", e.ModelID));
    }
  }
  debugLine("[DEBUG] All models inserted successfully");
  if (auto r = commitSeed(*tx); !r) return r;
  debugLine("[DEBUG] Transaction committed successfully");
  return {};
}

Result<void> SeedArtificialAnalysisModels(Store& s, const std::string& path) {
  return seedArtificialAnalysisModelsInternal(s, path, false);
}

Result<void> ForceSeedArtificialAnalysisModels(Store& s, const std::string& path) {
  return seedArtificialAnalysisModelsInternal(s, path, true);
}

Result<void> seedArtificialAnalysisModelsInternal(Store& s, const std::string& path, bool force) {
  debugLine("[DEBUG] Starting artificial analysis model seeding from {} (force={})", path, force);
  if (!force) {
    if (auto count = GetArtificialAnalysisModelCount(s); count && *count > 0) {
      debugLine("[DEBUG] Database already contains {} artificial analysis models, skipping seeding", *count);
      return {};
    }
  }
  auto bytes = readSeedFile(path);
  if (!bytes) return Fail(bytes.error());
  auto models = parseArtificialAnalysisModels(*bytes);
  if (!models) {
    debugLine("[DEBUG] Failed to parse JSON: {}", models.error());
    return FailWrap(models.error(), "failed to parse JSON");
  }
  debugLine("[DEBUG] Unmarshaled {} artificial analysis models", models->size());

  {
    auto tx = beginSeed(s);
    if (!tx) return Fail(tx.error());
    if (auto r = tx->Exec("DELETE FROM artificial_analysis_models"); !r) {
      debugLine("[DEBUG] Note: Failed to delete existing artificial analysis models (will use INSERT OR REPLACE): {}",
                r.error());
    }
    auto st = prepareSeed(*tx, aaInsertSQL());
    if (!st) return Fail(st.error());
    debugLine("[DEBUG] Inserting {} artificial analysis models...", models->size());
    size_t inserted = 0;
    for (size_t i = 0; i < models->size(); ++i) {
      const auto& m = (*models)[i];
      if (auto r = runRow(*st, aaRowValues(m)); !r) {
        debugLine("[DEBUG] Warning: Failed to insert artificial analysis model {} ({}): {} (continuing)", i, m.Slug,
                  r.error());
        continue;
      }
      ++inserted;
    }
    debugLine("[DEBUG] Successfully inserted {} out of {} artificial analysis models", inserted, models->size());
    st = Result<Stmt>(Stmt());
    if (auto r = commitSeed(*tx); !r) return r;
  }
  auto count = GetArtificialAnalysisModelCount(s);
  debugLine("[DEBUG] Artificial analysis model seeding completed with {} models", count ? *count : 0);
  return {};
}

Result<void> SeedProviderModels(Store& s, const std::string& path) {
  debugLine("[DEBUG] Starting provider models seeding from {}", path);
  if (auto count = GetProviderModelCount(s); count && *count > 0) {
    debugLine("[DEBUG] Database already contains {} provider models, skipping seeding", *count);
    return {};
  }
  auto bytes = readSeedFile(path);
  if (!bytes) return Fail(bytes.error());
  auto data = parseProviderModelsData(*bytes);
  if (!data) {
    debugLine("[DEBUG] Failed to parse JSON: {}", data.error());
    return FailWrap(data.error(), "failed to parse JSON");
  }
  const auto& models = data->Models;
  debugLine("[DEBUG] Unmarshaled {} provider models", models.size());

  {
    auto tx = beginSeed(s);
    if (!tx) return Fail(tx.error());
    if (auto r = tx->Exec("DELETE FROM provider_models"); !r) {
      debugLine("[DEBUG] Note: Failed to delete existing provider models (will use INSERT OR REPLACE): {}", r.error());
    }
    auto st = prepareSeed(*tx,
                          "INSERT OR REPLACE INTO provider_models (provider, model_id, owned_by, created, scraped_at) "
                          "VALUES (?, ?, ?, ?, ?)");
    if (!st) return Fail(st.error());
    debugLine("[DEBUG] Inserting {} provider models...", models.size());
    size_t inserted = 0;
    for (size_t i = 0; i < models.size(); ++i) {
      const auto& m = models[i];
      // Every row carries the file's scrape time, not the model's own.
      if (auto r = runRow(*st, {m.Provider, m.ID, m.OwnedBy, m.Created, data->ScrapedAt}); !r) {
        debugLine("[DEBUG] Warning: Failed to insert provider model {} ({}/{}): {} (continuing)", i, m.Provider, m.ID,
                  r.error());
        continue;
      }
      ++inserted;
    }
    debugLine("[DEBUG] Successfully inserted {} out of {} provider models", inserted, models.size());
    st = Result<Stmt>(Stmt());
    if (auto r = commitSeed(*tx); !r) return r;
  }
  auto count = GetProviderModelCount(s);
  debugLine("[DEBUG] Provider models seeding completed with {} models", count ? *count : 0);
  return {};
}

}  // namespace store
