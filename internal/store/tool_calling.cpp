#include "store/tool_calling.h"

#include <set>
#include <utility>

#include "platform/file.h"
#include "platform/text.h"
#include "platform/timeutil.h"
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
  if (auto r = tx->Commit(); !r) {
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

ToolCallingReferenceMatch IsModelInToolCallingReference(Store& s, std::string_view provider_in,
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

  // Any spelling with any candidate answers yes, so one indexed query asks for all pairs.
  auto c = s.DB().Acquire();
  if (!c) return {};
  auto st = c->Prepare(fmt::format(
      "SELECT 1 FROM tool_calling_models WHERE provider IN ({}) AND model_id COLLATE NOCASE IN ({}) LIMIT 1",
      sqlPlaceholders(spellings.size()), sqlPlaceholders(candidates.size())));
  if (!st) return {};
  std::vector<Value> args(spellings.begin(), spellings.end());
  args.insert(args.end(), candidates.begin(), candidates.end());
  if (!st->BindAll(args)) return {};
  auto found = st->Next();
  if (!found || !*found) return {};
  return {true, true};
}

Result<std::vector<std::string>> GetOllamaModelCapabilityTags(Store& s, std::string_view model_in) {
  std::string id = platform::LowerASCII(platform::TrimSpace(model_in));
  if (id.empty()) return std::vector<std::string>{};
  std::set<std::string> tags;
  auto add = [&](std::string_view tag) {
    std::string t = platform::LowerASCII(platform::TrimSpace(tag));
    if (!t.empty()) tags.insert(std::move(t));
  };

  auto c = s.DB().Acquire();
  if (!c) return Fail(c.error());
  {
    auto st = c->Query("SELECT tag_name FROM ollama_model_variant_tags WHERE model_id COLLATE NOCASE = ?", id);
    if (!st) return Fail(st.error());
    for (;;) {
      auto more = st->Next();
      if (!more) return Fail(more.error());
      if (!*more) break;
      add(st->Text(0));
    }
  }
  auto colon = id.find(':');
  std::string family = (colon != std::string::npos && colon > 0) ? id.substr(0, colon) : id;
  auto st = c->Query(
      "SELECT capability_tags_json FROM ollama_model_families WHERE family_slug COLLATE NOCASE = ? LIMIT 1", family);
  if (!st) return Fail(st.error());
  auto more = st->Next();
  if (!more) return Fail(more.error());
  if (*more) {
    std::string text = st->Text(0);
    if (!platform::TrimSpace(text).empty()) {
      try {
        for (const auto& tag : nlohmann::json::parse(text).get<std::vector<std::string>>()) add(tag);
      } catch (const nlohmann::json::exception&) {
        // A family whose tag list does not decode contributes nothing.
      }
    }
  }
  return std::vector<std::string>(tags.begin(), tags.end());
}

}  // namespace store
