/*
 * Decides when a request needs tool calling, which models may serve it, and whether the calls a
 * model returned are usable. Capability is read from the in-memory catalogue snapshot when it can
 * be loaded, falls back to store queries otherwise, and falls back to name rules when the
 * catalogue knows nothing. Provider and model names are trimmed and lower-cased before any
 * comparison.
 */
#include "chat/tools.h"

#include <algorithm>

#include "chat/services.h"
#include "platform/json.h"
#include "platform/text.h"
#include "selection/snapshot.h"
#include "store/catalogue_lookup.h"
#include "store/tool_calling.h"

namespace chat {

namespace {

// A plain substring test with no word boundaries.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string normalName(std::string_view s) { return platform::LowerASCII(platform::TrimSpace(s)); }

// Provider and model lower-cased; a bare "provider/model" id is split at its first "/".
std::pair<std::string, std::string> splitForCapability(std::string_view provider, std::string_view model) {
  std::string p = normalName(provider);
  std::string m = normalName(model);
  // A bare id is split only when no provider is given. Example: ("", " OpenAI/GPT-4o ") gives
  // "openai" and "gpt-4o", and "openrouter/meta/llama" gives "openrouter" and "meta/llama".
  if (p.empty()) {
    if (auto slash = m.find('/'); slash != std::string::npos) {
      p = std::string(platform::TrimSpace(std::string_view(m).substr(0, slash)));
      m = std::string(platform::TrimSpace(std::string_view(m).substr(slash + 1)));
    }
  }
  return {p, m};
}

// The catalogue in memory (the copy candidate selection reads), so that
// checking a pool asks no SQL; null when it cannot be read.
std::shared_ptr<const selection::CatalogueSnapshot> catalogueOf(Services& s) {
  if (!s.Store) return nullptr;
  // A missing or failed snapshot yields null, and the callers then query the store directly.
  auto snap = selection::SnapshotCacheFor(*s.Store).Get(*s.Store);
  return snap ? *snap : nullptr;
}

store::ToolCapability knownCapability(Services& s, const selection::CatalogueSnapshot* snap, std::string_view p,
                                      std::string_view m) {
  return snap ? snap->GetModelToolCapability(p, m) : store::GetModelToolCapability(*s.Store, p, m);
}

bool capableWith(Services& s, const selection::CatalogueSnapshot* snap, std::string_view provider,
                 std::string_view model) {
  auto [p, m] = splitForCapability(provider, model);
  // Any model whose name contains "codex" is refused before the catalogue is asked.
  if (contains(m, "codex")) return false;
  if (s.Store) {
    store::ToolCapability known = knownCapability(s, snap, p, m);
    // A known catalogue entry decides outright, even against the name rules.
    if (known.known) return known.supports_tools;
  }
  return isModelToolCapableFallback(p, m);
}

}  // namespace

bool looksLikeToolPrompt(std::string_view text) {
  std::string lower = platform::LowerASCII(text);
  // The test runs on the lower-cased text, so "Call Tool" matches as well.
  for (std::string_view phrase : {"tool call", "call tool", "use tool", "function call", "call function", "mcp"}) {
    if (contains(lower, phrase)) return true;
  }
  return false;
}

bool requestRequiresTools(std::string_view lastUserMessage, const ChatCompletionRequest& req) {
  // Defining tools or legacy functions is enough, whatever the message says.
  if (!req.Tools.empty() || !req.Functions.empty()) return true;
  return looksLikeToolPrompt(lastUserMessage);
}

std::vector<std::string> extractRequiredFields(const nlohmann::json& parameters) {
  std::vector<std::string> out;
  // A non-object schema, or a "required" entry that is missing or not an array, yields no fields.
  // Non-string and blank entries are skipped.
  if (!parameters.is_object()) return out;
  auto it = parameters.find("required");
  if (it == parameters.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    std::string_view name = platform::TrimSpace(e.get_ref<const std::string&>());
    if (!name.empty()) out.emplace_back(name);
  }
  return out;
}

RequiredToolFields getRequiredToolFields(const std::vector<ChatToolDef>& tools) {
  RequiredToolFields table;
  for (const ChatToolDef& t : tools) {
    if (!t.Function) continue;
    std::string key = normalName(t.Function->Name);
    if (key.empty()) continue;
    // A tool with no parameters requires nothing. When two tools share a normalized name, the
    // later one wins.
    table[key] = t.Function->Parameters ? extractRequiredFields(*t.Function->Parameters) : std::vector<std::string>{};
  }
  return table;
}

bool hasInvalidToolCallArguments(const std::vector<ChatToolDef>& tools, const ChatMessage& message) {
  if (message.ToolCalls.empty()) return false;
  RequiredToolFields required = getRequiredToolFields(tools);
  for (const ChatToolCall& call : message.ToolCalls) {
    std::string_view args = platform::TrimSpace(call.Function.Arguments);
    // Empty, "null" or unparseable arguments make the whole message invalid, even for tools that
    // require nothing.
    if (args.empty() || args == "null") return true;
    nlohmann::json parsed = platform::ParseJSON(args, false);
    if (parsed.is_discarded()) return true;
    static const std::vector<std::string> kNone;
    auto it = required.find(normalName(call.Function.Name));
    const std::vector<std::string>& fields = it == required.end() ? kNone : it->second;
    if (parsed.is_object()) {
      // An empty object is invalid even when the tool requires no fields.
      if (parsed.empty()) return true;
      for (const std::string& f : fields) {
        auto m = parsed.find(f);
        if (m == parsed.end() || m->is_null()) return true;
        // A required field counts as missing when it is absent, null or a blank string. Example:
        // with required ["city"], {"city": "  "} is invalid.
        if (m->is_string() && platform::TrimSpace(m->get_ref<const std::string&>()).empty()) return true;
      }
    } else if (!fields.empty()) {
      return true;
    }
  }
  return false;
}

bool isModelToolCapableFallback(std::string_view provider, std::string_view model) {
  auto [p, m] = splitForCapability(provider, model);
  // These providers are refused even when the model name matches a family below.
  if (p == "local" || p == "ollama" || p == "custom") return false;
  static constexpr std::string_view kCapableProviders[] = {
      "openai", "openrouter", "anthropic", "google",    "gemini",    "groq",  "mistral",
      "deepseek", "alibaba",  "dashscope", "moonshot", "moonshotai", "nvidia"};
  if (std::find(std::begin(kCapableProviders), std::end(kCapableProviders), p) != std::end(kCapableProviders)) {
    return true;
  }
  for (std::string_view family : {"gpt", "claude", "gemini", "qwen", "mistral", "deepseek"}) {
    if (contains(m, family)) return true;
  }
  // With no provider and no known family the answer is false. Example: ("", "llama3") is false,
  // while ("acme", "x") is true.
  return !p.empty();
}

bool isModelToolCapable(Services& s, std::string_view provider, std::string_view model) {
  auto snap = catalogueOf(s);
  return capableWith(s, snap.get(), provider, model);
}

std::vector<CandidateModel> filterToolCapableCandidates(Services& s, const std::vector<CandidateModel>& candidates) {
  std::vector<CandidateModel> out;
  auto snap = catalogueOf(s);
  if (s.Store) {
    // The reference list wins when it names at least one candidate. Otherwise, or without a store,
    // the per-candidate capability check decides.
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(out), [&](const CandidateModel& c) {
      return snap ? snap->IsModelInToolCallingReference(c.Provider, c.ModelID).found
                  : store::IsModelInToolCallingReference(*s.Store, c.Provider, c.ModelID).found;
    });
    if (!out.empty()) return out;
  }
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(out),
               [&](const CandidateModel& c) { return capableWith(s, snap.get(), c.Provider, c.ModelID); });
  return out;
}

bool hasToolEpisodeContext(const ChatCompletionRequest& req) {
  if (!req.Tools.empty()) return true;
  if (req.ToolChoice && !req.ToolChoice->is_null()) return true;
  // Roles are compared case-insensitively after trimming, and a blank ToolCallID does not count.
  return std::any_of(req.Messages.begin(), req.Messages.end(), [](const ChatMessage& m) {
    return platform::EqualFoldASCII(platform::TrimSpace(m.Role), "tool") || !m.ToolCalls.empty() ||
           !platform::TrimSpace(m.ToolCallID).empty();
  });
}

}  // namespace chat
