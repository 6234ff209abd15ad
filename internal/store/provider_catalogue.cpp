#include "store/provider_catalogue.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "store/catalogue_facts.h"
#include "store/catalogue_text.h"
#include "store/provider_names.h"

namespace store {

using platform::Fail;
using platform::FailWrap;
using platform::Result;

Result<int64_t> ReplaceProviderModels(Store& s, std::string_view provider_in, const std::vector<std::string>& ids,
                                      std::string_view scraped_at) {
  std::string provider = normalizeToolCallingProvider(provider_in);
  if (provider.empty()) return Fail("provider required");
  // Blank ids are dropped before the emptiness check: a list of blanks is an empty
  // fetch and must not wipe the provider's catalogue.
  std::vector<const std::string*> kept;
  for (const auto& id : ids) {
    if (!platform::TrimSpace(id).empty()) kept.push_back(&id);
  }
  if (kept.empty()) return Fail("no models for provider {}", provider);

  auto tx = s.DB().Begin();
  if (!tx) return FailWrap(tx.error(), "failed to begin transaction");
  if (auto r = tx->Exec("DELETE FROM provider_models WHERE provider = ?", provider); !r) {
    return FailWrap(r.error(), fmt::format("failed to clear provider_models for {}", provider));
  }
  auto st = tx->Prepare(
      "INSERT INTO provider_models (provider, model_id, owned_by, created, scraped_at) VALUES (?, ?, '', 0, ?)");
  if (!st) return FailWrap(st.error(), fmt::format("failed to prepare insert for {}", provider));
  int64_t written = 0;
  for (const std::string* id : kept) {
    st->Reset();
    auto r = st->Bind(provider, *id, scraped_at);
    if (r) r = st->Run();
    if (!r) return FailWrap(r.error(), fmt::format("failed to insert {}/{}", provider, *id));
    ++written;
  }
  if (auto r = tx->CommitCatalogue(); !r) {
    (void)tx->Rollback();
    return FailWrap(r.error(), fmt::format("failed to commit provider_models for {}", provider));
  }
  return written;
}

Result<std::unordered_set<std::string>> GetProviderModelsByProvider(Store& s, std::string_view provider) {
  std::unordered_set<std::string> out;
  auto variants = providerLookupVariants(provider);
  if (variants.empty()) return out;
  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  auto st = c->Prepare(fmt::format("SELECT model_id FROM provider_models WHERE provider COLLATE NOCASE IN ({})",
                                   sqlPlaceholders(variants.size())));
  if (!st) return Fail(st.error());
  if (auto r = st->BindAll(std::vector<Value>(variants.begin(), variants.end())); !r) return Fail(r.error());
  for (;;) {
    auto more = st->Next();
    if (!more) return Fail(more.error());
    if (!*more) return out;
    out.insert(st->Text(0));
  }
}

std::string normalizeOpenRouterCapabilityModelID(std::string_view id) {
  std::string out = platform::LowerASCII(platform::TrimSpace(id));
  for (std::string_view prefix : {"models/", "openrouter/"}) {
    if (out.starts_with(prefix)) out.erase(0, prefix.size());
  }
  return out;
}

std::vector<std::string> dedupeCapabilityCandidates(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    std::string n = normalizeOpenRouterCapabilityModelID(id);
    if (n.empty() || std::find(out.begin(), out.end(), n) != out.end()) continue;
    out.push_back(std::move(n));
  }
  return out;
}

namespace {
// An absent list is the JSON literal null, an empty one "[]".
std::string listJSON(const std::optional<std::vector<std::string>>& list) {
  return list ? nlohmann::json(*list).dump() : std::string("null");
}
}  // namespace

Result<int64_t> ReplaceOpenRouterModelCapabilities(Store& s, const std::map<std::string, OpenRouterModelCapability>& rows,
                                                   std::string_view scraped_at) {
  if (rows.empty()) return Fail("no openrouter capability rows provided");
  auto tx = s.DB().Begin();
  if (!tx) return FailWrap(tx.error(), "failed to begin transaction");
  if (auto r = tx->Exec("DELETE FROM openrouter_model_capabilities"); !r) {
    return FailWrap(r.error(), "failed to clear openrouter_model_capabilities");
  }
  auto st = tx->Prepare(
      "INSERT INTO openrouter_model_capabilities (model_id, canonical_slug, supports_tools, supports_reasoning, "
      "supports_structured, supports_parallel_tool_calls, supported_parameters_json, input_modalities_json, "
      "output_modalities_json, context_length, max_completion_tokens, is_moderated, scraped_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return FailWrap(st.error(), "failed to prepare openrouter capability insert");
  int64_t written = 0;
  for (const auto& [key, cap] : rows) {
    // Stored in the form the look-ups search for (lower case, prefixes removed);
    // a row stored with capitals could never be found.
    std::string id = normalizeOpenRouterCapabilityModelID(cap.ModelID);
    if (id.empty()) continue;
    std::string slug = normalizeOpenRouterCapabilityModelID(cap.CanonicalSlug);
    st->Reset();
    auto r = st->Bind(id, slug, cap.SupportsTools, cap.SupportsReasoning, cap.SupportsStructured,
                      cap.SupportsParallelToolCall, listJSON(cap.SupportedParameters), listJSON(cap.InputModalities),
                      listJSON(cap.OutputModalities), cap.ContextLength, cap.MaxCompletionTokens, cap.IsModerated,
                      scraped_at);
    if (r) r = st->Run();
    if (!r) return FailWrap(r.error(), fmt::format("failed to insert openrouter capability for {}", id));
    ++written;
  }
  if (auto r = tx->CommitCatalogue(); !r) {
    (void)tx->Rollback();
    return FailWrap(r.error(), "failed to commit openrouter capabilities");
  }
  return written;
}

std::optional<OpenRouterModelCapability> getOpenRouterCapabilityByCandidates(Store& s,
                                                                            const std::vector<std::string>& candidates) {
  CatalogueSQL facts(s);
  return capabilityByCandidates(facts, candidates);
}

}  // namespace store
