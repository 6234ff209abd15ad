#include "store/tool_calling.h"

#include <set>
#include <utility>

#include "platform/file.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "store/catalogue_facts.h"
#include "store/catalogue_json.h"
#include "store/catalogue_text.h"
#include "store/provider_names.h"

namespace store {

using platform::Fail;
using platform::FailWrap;
using platform::Result;

Result<int64_t> ReplaceToolCallingModels(Store& s, const ToolCallingModelMap& models) {
  if (models.empty()) return Fail("tool-calling model map is empty");
  auto tx = s.DB().Begin();
  if (!tx) return FailWrap(tx.error(), "failed to begin transaction");
  if (auto r = tx->Exec("DELETE FROM tool_calling_models"); !r) {
    return FailWrap(r.error(), "failed to clear tool_calling_models");
  }
  auto st = tx->Prepare("INSERT INTO tool_calling_models (provider, model_id, updated_at) VALUES (?, ?, ?)");
  if (!st) return FailWrap(st.error(), "failed to prepare insert for tool_calling_models");
  const std::string now = platform::FormatRFC3339UTC(platform::Now());

  // Spellings of one provider fold into one canonical name; an id listed under two of
  // them (in any letter case) is written once.
  std::set<std::pair<std::string, std::string>> written_keys;
  int64_t written = 0;
  for (const auto& [name, ids] : models) {
    std::string provider = normalizeToolCallingProvider(name);
    if (provider.empty()) continue;
    for (const auto& raw : ids) {
      std::string id(platform::TrimSpace(raw));
      if (id.empty()) continue;
      if (!written_keys.emplace(provider, platform::LowerASCII(id)).second) continue;
      st->Reset();
      auto r = st->Bind(provider, id, now);
      if (r) r = st->Run();
      if (!r) return FailWrap(r.error(), fmt::format("failed to insert tool-calling model {}/{}", provider, id));
      ++written;
    }
  }
  if (auto r = tx->CommitCatalogue(); !r) {
    (void)tx->Rollback();
    return FailWrap(r.error(), "failed to commit tool_calling_models");
  }
  return written;
}

namespace {
Result<ToolCallingModelMap> parseReference(const std::string& text) {
  auto doc = parseJSONText(text);
  if (!doc) return Fail(doc.error());
  ToolCallingModelMap out;
  if (doc->is_null()) return out;
  if (!doc->is_object()) return Fail("cannot unmarshal {} into an object of provider lists", jsonKind(*doc));
  for (const auto& [provider, list] : doc->items()) {
    std::vector<std::string> ids;
    if (!list.is_null()) {
      if (!list.is_array()) return Fail("cannot unmarshal {} into the list of {}", jsonKind(list), provider);
      for (const auto& item : list) {
        std::string id;
        if (auto r = decodeText(item, "a model id", id); !r) return Fail(r.error());
        ids.push_back(std::move(id));
      }
    }
    out[provider] = std::move(ids);
  }
  return out;
}
}  // namespace

Result<int64_t> RefreshToolCallingModelsFromJSON(Store& s, const std::string& path) {
  auto text = platform::ReadWholeFile(path);
  if (!text) return FailWrap(text.error(), fmt::format("failed to read tool-calling reference {}", path));
  auto parsed = parseReference(*text);
  if (!parsed) return FailWrap(parsed.error(), fmt::format("failed to parse tool-calling reference {}", path));
  if (parsed->empty()) return Fail("tool-calling reference {} is empty", path);
  return ReplaceToolCallingModels(s, *parsed);
}

ToolCallingReferenceMatch IsModelInToolCallingReference(Store& s, std::string_view provider,
                                                        std::string_view model_id) {
  CatalogueSQL facts(s);
  return toolReferenceMatch(facts, provider, model_id);
}

Result<std::vector<std::string>> GetOllamaModelCapabilityTags(Store& s, std::string_view model_id) {
  CatalogueSQL facts(s);
  return ollamaCapabilityTags(facts, model_id);
}

}  // namespace store
