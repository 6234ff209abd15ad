#include "store/catalogue_facts.h"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/text.h"
#include "store/catalogue_text.h"
#include "store/provider_names.h"

namespace store {

using platform::Fail;
using platform::Result;

namespace {

// Providers whose models call tools unless the catalogue says otherwise.
constexpr std::array<std::string_view, 13> kToolDefaultProviders = {
    "openai", "openrouter", "anthropic", "google", "gemini", "groq", "mistral",
    "deepseek", "alibaba", "dashscope", "moonshot", "moonshotai", "nvidia"};

std::optional<std::vector<std::string>> parseList(const std::string& text) {
  try {
    auto j = platform::ParseJSON(text);
    if (!j.is_array()) return std::nullopt;
    return j.get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

constexpr std::string_view kCapabilityColumns =
    "model_id, COALESCE(canonical_slug, ''), COALESCE(supports_tools, 0), COALESCE(supports_reasoning, 0), "
    "COALESCE(supports_structured, 0), COALESCE(supports_parallel_tool_calls, 0), "
    "COALESCE(supported_parameters_json, '[]'), COALESCE(input_modalities_json, '[]'), "
    "COALESCE(output_modalities_json, '[]'), COALESCE(context_length, 0), COALESCE(max_completion_tokens, 0), "
    "COALESCE(is_moderated, 0)";

OpenRouterModelCapability scanCapability(const Stmt& st) {
  OpenRouterModelCapability cap;
  cap.ModelID = st.Text(0);
  cap.CanonicalSlug = st.Text(1);
  cap.SupportsTools = st.Int(2) == 1;
  cap.SupportsReasoning = st.Int(3) == 1;
  cap.SupportsStructured = st.Int(4) == 1;
  cap.SupportsParallelToolCall = st.Int(5) == 1;
  cap.SupportedParameters = parseList(st.Text(6));
  cap.InputModalities = parseList(st.Text(7));
  cap.OutputModalities = parseList(st.Text(8));
  cap.ContextLength = st.Int(9);
  cap.MaxCompletionTokens = st.Int(10);
  cap.IsModerated = st.Int(11) == 1;
  return cap;
}

constexpr std::string_view kBenchmarkToolColumns =
    "COALESCE(supports_functions, 0), COALESCE(ifbench, 0), COALESCE(terminalbench_hard, 0), COALESCE(lcr, 0)";

// Every row of a query, handed to `row` one at a time.
template <class F>
Result<void> eachRow(Conn& c, std::string_view sql, F row) {
  auto st = c.Query(sql);
  if (!st) return Fail(st.error());
  for (;;) {
    auto more = st->Next();
    if (!more) return Fail(more.error());
    if (!*more) return {};
    row(*st);
  }
}

}  // namespace

bool benchmarkRowSaysTools(int64_t supports_functions, double ifbench, double terminalbench_hard, double lcr) {
  return supports_functions == 1 || ifbench > 0 || terminalbench_hard > 0 || lcr > 0;
}

bool isPricedRow(double input_per_1m, double output_per_1m) { return input_per_1m > 0 || output_per_1m > 0; }

bool CatalogueSQL::toolReferenceHas(const std::vector<std::string>& spellings, const std::vector<std::string>& ids) {
  // Any spelling with any id answers yes, so one indexed query asks for all pairs.
  auto c = s_.DB().Acquire();
  if (!c) return false;
  auto st = c->Prepare(fmt::format(
      "SELECT 1 FROM tool_calling_models WHERE provider IN ({}) AND model_id COLLATE NOCASE IN ({}) LIMIT 1",
      sqlPlaceholders(spellings.size()), sqlPlaceholders(ids.size())));
  if (!st) return false;
  std::vector<Value> args(spellings.begin(), spellings.end());
  args.insert(args.end(), ids.begin(), ids.end());
  if (!st->BindAll(args)) return false;
  auto found = st->Next();
  return found && *found;
}

std::optional<OpenRouterModelCapability> CatalogueSQL::openRouterCapability(const std::string& id) {
  auto c = s_.DB().Acquire();
  if (!c) return std::nullopt;
  auto st = c->Query(fmt::format("SELECT {} FROM openrouter_model_capabilities "
                                 "WHERE model_id = ?1 OR canonical_slug = ?1 ORDER BY id LIMIT 1",
                                 kCapabilityColumns),
                     id);
  if (!st) return std::nullopt;
  auto more = st->Next();
  if (!more || !*more) return std::nullopt;
  return scanCapability(*st);
}

std::optional<bool> CatalogueSQL::benchmarkToolSignal(const std::string& slug) {
  auto c = s_.DB().Acquire();
  if (!c) return std::nullopt;
  auto st = c->Query(
      fmt::format("SELECT {} FROM artificial_analysis_models WHERE slug = ? ORDER BY id LIMIT 1", kBenchmarkToolColumns),
      slug);
  if (!st) return std::nullopt;
  auto more = st->Next();
  if (!more || !*more) return std::nullopt;
  return benchmarkRowSaysTools(st->Int(0), st->Real(1), st->Real(2), st->Real(3));
}

Result<std::string> CatalogueSQL::providerForModel(std::string_view id) {
  auto c = s_.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query("SELECT provider FROM provider_models WHERE model_id = ? ORDER BY id LIMIT 1", id);
  if (!st) return Fail(st.error());
  auto more = st->Next();
  if (!more) return Fail(more.error());
  if (!*more) return std::string();
  return st->Text(0);
}

Result<std::vector<std::string>> CatalogueSQL::ollamaVariantTags(const std::string& id) {
  auto c = s_.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query("SELECT tag_name FROM ollama_model_variant_tags WHERE model_id COLLATE NOCASE = ?", id);
  if (!st) return Fail(st.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = st->Next();
    if (!more) return Fail(more.error());
    if (!*more) return out;
    out.push_back(st->Text(0));
  }
}

Result<std::optional<std::string>> CatalogueSQL::ollamaFamilyTagsJSON(const std::string& family) {
  auto c = s_.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Query(
      "SELECT capability_tags_json FROM ollama_model_families WHERE family_slug COLLATE NOCASE = ? "
      "ORDER BY rowid LIMIT 1",
      family);
  if (!st) return Fail(st.error());
  auto more = st->Next();
  if (!more) return Fail(more.error());
  if (!*more) return std::optional<std::string>();
  return std::optional<std::string>(st->Text(0));
}

ToolCallingReferenceMatch toolReferenceMatch(CatalogueFacts& f, std::string_view provider_in,
                                             std::string_view model_in) {
  std::string provider = normalizeToolCallingProvider(provider_in);
  std::string_view model = model_in;
  if (provider.empty()) {
    if (auto slash = model.find('/'); slash != std::string_view::npos) {
      provider = normalizeToolCallingProvider(model.substr(0, slash));
      model = model.substr(slash + 1);
    }
  }
  if (provider.empty()) return {};
  auto spellings = toolCallingProviderVariants(provider);
  auto candidates = buildToolCallingModelCandidates(provider, model);
  if (spellings.empty() || candidates.empty()) return {};
  if (!f.toolReferenceHas(spellings, candidates)) return {};
  return {true, true};
}

std::optional<OpenRouterModelCapability> capabilityByCandidates(CatalogueFacts& f,
                                                                const std::vector<std::string>& candidates) {
  for (const auto& id : dedupeCapabilityCandidates(candidates)) {
    if (auto cap = f.openRouterCapability(id)) return cap;
  }
  return std::nullopt;
}

ToolCapability decideToolCapability(CatalogueFacts& f, std::string_view provider_in, std::string_view model_in) {
  std::string provider = platform::LowerASCII(platform::TrimSpace(provider_in));
  std::string model(platform::TrimSpace(model_in));
  if (model.empty()) return {false, false};
  if (toolReferenceMatch(f, provider, model).found) return {true, true};
  if (provider == "local" || provider == "ollama" || provider == "custom") return {false, true};

  std::vector<std::string> candidates{model};
  if (auto slash = model.find('/'); slash != std::string::npos) {
    if (slash + 1 < model.size()) candidates.push_back(model.substr(slash + 1));
  } else if (!provider.empty()) {
    candidates.push_back(provider + "/" + model);
  }

  auto capability = capabilityByCandidates(f, candidates);
  if (capability && capability->SupportsTools) return {true, true};
  // The benchmark row of the first candidate that has one decides.
  for (const auto& id : candidates) {
    if (auto tools = f.benchmarkToolSignal(id)) return {*tools, true};
  }
  if (!provider.empty()) {
    for (const auto& id : candidates) {
      auto owner = f.providerForModel(id);
      if (owner && !owner->empty() && platform::EqualFoldASCII(*owner, provider)) return {true, true};
    }
  }
  if (capability) return {false, true};
  for (auto p : kToolDefaultProviders) {
    if (p == provider) return {true, false};
  }
  return {false, false};
}

Result<std::vector<std::string>> ollamaCapabilityTags(CatalogueFacts& f, std::string_view model_in) {
  std::string id = platform::LowerASCII(platform::TrimSpace(model_in));
  if (id.empty()) return std::vector<std::string>{};
  std::set<std::string> tags;
  auto add = [&](std::string_view tag) {
    std::string t = platform::LowerASCII(platform::TrimSpace(tag));
    if (!t.empty()) tags.insert(std::move(t));
  };
  auto variant = f.ollamaVariantTags(id);
  if (!variant) return Fail(variant.error());
  for (const auto& tag : *variant) add(tag);

  auto colon = id.find(':');
  std::string family = (colon != std::string::npos && colon > 0) ? id.substr(0, colon) : id;
  auto text = f.ollamaFamilyTagsJSON(family);
  if (!text) return Fail(text.error());
  if (*text && !platform::TrimSpace(**text).empty()) {
    try {
      for (const auto& tag : platform::ParseJSON(**text).get<std::vector<std::string>>()) add(tag);
    } catch (const nlohmann::json::exception&) {
      // A family whose tag list does not decode contributes nothing.
    }
  }
  return std::vector<std::string>(tags.begin(), tags.end());
}

Result<CatalogueTables> ReadCatalogueTables(Store& s) {
  CatalogueTables t;
  t.Version = s.DB().CatalogueVersion();
  auto rows = GetArtificialAnalysisModels(s);
  if (!rows) return Fail(rows.error());
  t.Benchmarks = std::move(*rows);

  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto pair = [](std::vector<CatalogueTables::Pair>& out) {
    return [&out](const Stmt& st) { out.push_back({st.Text(0), st.Text(1)}); };
  };
  std::vector<Result<void>> reads;
  reads.push_back(eachRow(*c, fmt::format("SELECT slug, {} FROM artificial_analysis_models ORDER BY id",
                                          kBenchmarkToolColumns),
                          [&](const Stmt& st) {
                            t.BenchmarkToolSignals.emplace_back(
                                st.Text(0), benchmarkRowSaysTools(st.Int(1), st.Real(2), st.Real(3), st.Real(4)));
                          }));
  reads.push_back(eachRow(*c, "SELECT provider, model_id FROM provider_models ORDER BY id", pair(t.ProviderModels)));
  reads.push_back(eachRow(*c, "SELECT provider, model_id FROM tool_calling_models", pair(t.ToolCallingModels)));
  reads.push_back(eachRow(*c, fmt::format("SELECT {} FROM openrouter_model_capabilities ORDER BY id", kCapabilityColumns),
                          [&](const Stmt& st) { t.Capabilities.push_back(scanCapability(st)); }));
  reads.push_back(
      eachRow(*c, "SELECT model_id, tag_name FROM ollama_model_variant_tags", pair(t.OllamaVariantTags)));
  reads.push_back(eachRow(*c, "SELECT family_slug, capability_tags_json FROM ollama_model_families ORDER BY rowid",
                          pair(t.OllamaFamilies)));
  reads.push_back(eachRow(*c,
                          "SELECT provider, model_id, COALESCE(input_cost_per_1m, 0), COALESCE(output_cost_per_1m, 0) "
                          "FROM models ORDER BY id",
                          [&](const Stmt& st) {
                            t.Prices.push_back({st.Text(0), st.Text(1), isPricedRow(st.Real(2), st.Real(3))});
                          }));
  for (auto& r : reads) {
    if (!r) return Fail(r.error());
  }
  return t;
}

bool HasCatalogPrice(Store& s, std::string_view provider, std::string_view model_id) {
  auto c = s.DB().Acquire();
  if (!c) return false;
  auto st = c->Query(
      "SELECT COALESCE(input_cost_per_1m, 0), COALESCE(output_cost_per_1m, 0) FROM models "
      "WHERE provider COLLATE NOCASE = ? AND model_id COLLATE NOCASE = ? ORDER BY id LIMIT 1",
      provider, model_id);
  if (!st) return false;
  auto more = st->Next();
  if (!more || !*more) return false;
  return isPricedRow(st->Real(0), st->Real(1));
}

}  // namespace store
