/*
 * Lists the model ids a provider offers and reads OpenRouter's per-model capabilities over HTTP.
 * fetchProviderModels maps a trimmed, lower-cased provider name to a base URL, path and auth
 * headers. Every fetch goes through httpGetJSON, which requires a status below 300 and a JSON
 * object. parseModelIDs gathers ids from the known array locations; normalizeModelIDs trims them,
 * strips "models/" where asked, removes duplicates and sorts; filterNonChatModels then drops
 * embedding, speech, image and moderation families. parseProviderModels runs the same parsing on a
 * body already in hand.
 */
#include "api/provider_listing.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "llm/reply.h"
#include "platform/json.h"
#include "platform/text.h"

namespace api {

using nlohmann::json;
using platform::Result;

namespace {

constexpr std::string_view kModelsPrefix = "models/";

const llm::HttpClient& listingClient() {
  // One client, built on first use with a 20-second timeout, serves every listing request.
  static const llm::HttpClient client(llm::HttpClientOptions{std::chrono::seconds(20)});
  return client;
}

std::string lowerTrim(std::string_view s) { return platform::LowerASCII(platform::TrimSpace(s)); }

std::string base(const llm::BaseURLs& bases, std::string_view name) { return llm::ProviderBaseURL(bases, name); }

Result<ModelIDs> listAt(const platform::Context& ctx, const std::string& url, const llm::Headers& headers,
                        std::string_view key, bool strip) {
  // The key is passed on only so that it can be cut out of any error text.
  auto doc = httpGetJSON(ctx, url, headers, key);
  if (!doc) return platform::Fail(doc.error());
  return parseModelIDs(*doc, strip);
}

int64_t integerOf(const json& v) {
  if (!v.is_number()) return 0;
  // Non-numbers give 0, and fractions are truncated: 128000.7 becomes 128000.
  return static_cast<int64_t>(v.get<double>());
}

std::string capabilityID(const json& v) {
  if (!v.is_string()) return {};
  // " Models/Gemini-Pro" becomes "models/gemini-pro", and the prefix strip then leaves
  // "gemini-pro".
  std::string id = lowerTrim(v.get<std::string>());
  if (id.starts_with(kModelsPrefix)) id.erase(0, kModelsPrefix.size());
  return id;
}

}  // namespace

Result<json> httpGetJSON(const platform::Context& ctx, const std::string& url, const llm::Headers& headers,
                         std::string_view key) {
  llm::HttpRequest req;
  req.url = url;
  req.headers = headers;
  auto resp = listingClient().Do(ctx, req);
  if (!resp) return platform::Fail(resp.error());
  // The failure reaches the log and the console: a bounded front, the key removed.
  if (resp->status >= 300) {
    return platform::Fail("http {}: {}", resp->status, llm::reply::Cut(platform::TrimSpace(resp->body), key));
  }
  // A body that fails to parse comes back as a discarded value rather than an exception, and is
  // checked next.
  json doc = platform::ParseJSON(resp->body, false);
  if (doc.is_discarded()) return platform::Fail("invalid character in JSON reply");
  // A top-level array or scalar is refused, since the ids are looked up under object members.
  if (!doc.is_object()) return platform::Fail("json: cannot unmarshal {} into a JSON object", doc.type_name());
  return doc;
}

Result<ModelIDs> fetchOpenAICompatibleModels(const platform::Context& ctx, const std::string& url,
                                             std::string_view key, const llm::Headers& extra) {
  llm::Headers headers;
  // With an empty key no Authorization header is sent; extra headers follow the bearer one.
  if (!key.empty()) headers.push_back(llm::BearerAuth(key));
  headers.insert(headers.end(), extra.begin(), extra.end());
  return listAt(ctx, url, headers, key, false);
}

Result<ModelIDs> fetchGeminiModels(const platform::Context& ctx, const llm::BaseURLs& bases, std::string_view key) {
  // Gemini takes the key in the query string, and its ids arrive as "models/...", so strip is on.
  return listAt(ctx, base(bases, llm::provider::kGoogle) + "/v1beta/models?key=" + std::string(key), {}, key, true);
}

Result<ModelIDs> fetchDashScopeModels(const platform::Context& ctx, const llm::BaseURLs& bases, std::string_view key) {
  return listAt(ctx, base(bases, llm::provider::kDashScope) + "/api/v1/models", {llm::BearerAuth(key)}, key, true);
}

Result<ModelIDs> fetchOpenRouterModels(const platform::Context& ctx, const llm::BaseURLs& bases) {
  // No key is sent, so there is nothing to cut from errors.
  return listAt(ctx, base(bases, llm::provider::kOpenRouter) + "/api/v1/models", {}, {}, true);
}

Result<ModelIDs> fetchProviderModels(const platform::Context& ctx, const llm::BaseURLs& bases,
                                     std::string_view provider, std::string_view key) {
  namespace p = llm::provider;
  const std::string name = lowerTrim(provider);
  auto openAIStyle = [&](std::string_view host, std::string_view path, const llm::Headers& extra = {}) {
    return fetchOpenAICompatibleModels(ctx, base(bases, host) + std::string(path), key, extra);
  };
  // The OpenAI-style providers differ only in host and path; " OpenAI " matches after trimming and
  // lower-casing.
  if (name == "openai") return openAIStyle(p::kOpenAI, "/v1/models");
  if (name == "groq") return openAIStyle(p::kGroq, "/openai/v1/models");
  if (name == "mistral") return openAIStyle(p::kMistral, "/v1/models");
  if (name == "deepseek") return openAIStyle(p::kDeepSeek, "/models");
  if (name == "nvidia") return openAIStyle(p::kNvidia, "/v1/models");
  if (name == "moonshotai") return openAIStyle(p::kMoonshot, "/v1/models");
  if (name == "z-ai") return openAIStyle(p::kZAI, "/api/paas/v4/models");
  if (name == "anthropic") {
    // Anthropic gets the bearer header (when the key is non-empty) as well as x-api-key and a
    // version header.
    return openAIStyle(p::kAnthropic, "/v1/models", {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}});
  }
  if (name == "google" || name == "gemini") return fetchGeminiModels(ctx, bases, key);
  if (name == "alibaba") return fetchDashScopeModels(ctx, bases, key);
  if (name == "openrouter") return fetchOpenRouterModels(ctx, bases);
  // An unknown name fails without any request, and the error holds the normalized name.
  return platform::Fail("unsupported provider {}", name);
}

Result<ModelIDs> parseModelIDs(const json& doc, bool stripModelsPrefix) {
  ModelIDs ids;
  auto collect = [&](const json* list) {
    if (list == nullptr || !list->is_array()) return;
    for (const json& item : *list) {
      if (!item.is_object()) continue;
      // The first string among these four members wins: {"name":"x","id":"y"} yields "y".
      for (const char* key : {"id", "name", "model", "model_id"}) {
        if (auto it = item.find(key); it != item.end() && it->is_string()) {
          ids.push_back(it->get<std::string>());
          break;
        }
      }
    }
  };
  auto member = [](const json& obj, const char* key) -> const json* {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  collect(member(doc, "data"));
  collect(member(doc, "models"));
  // A third location, nested under output, is searched after data and models.
  if (const json* output = member(doc, "output")) collect(member(*output, "models"));
  ModelIDs out = filterNonChatModels(normalizeModelIDs(ids, stripModelsPrefix));
  // The check runs after filtering, so a reply that lists only embedding models counts as a
  // failure.
  if (out.empty()) return platform::Fail("no models found in response");
  return out;
}

ModelIDs normalizeModelIDs(const ModelIDs& ids, bool stripModelsPrefix) {
  ModelIDs out;
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : ids) {
    std::string_view id = platform::TrimSpace(raw);
    if (stripModelsPrefix && id.starts_with(kModelsPrefix)) id.remove_prefix(kModelsPrefix.size());
    // Trimming and stripping come before deduplication, so with strip on " models/a" and "a"
    // collapse to one id; the result is sorted bytewise.
    if (id.empty() || !seen.emplace(id).second) continue;
    out.emplace_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

ModelIDs filterNonChatModels(const ModelIDs& ids) {
  static constexpr std::string_view kPrefixes[] = {
      "text-embedding-", "embedding",        "tts-",            "whisper-", "dall-e-", "gpt-image-",
      "omni-moderation-", "text-moderation-", "babbage-", "davinci-", "codex-",  "gpt-oss-"};
  static constexpr std::string_view kContained[] = {"-tts-", "-realtime-", "-audio-preview", "-transcription"};
  ModelIDs out;
  for (const auto& id : ids) {
    const std::string lower = platform::LowerASCII(id);
    // Matching is on the lower-cased id: "Text-Embedding-3-small" is dropped by its prefix, and
    // "gpt-4o-realtime-preview" by "-realtime-".
    bool drop = std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                            [&](std::string_view p) { return lower.starts_with(p); }) ||
                std::any_of(std::begin(kContained), std::end(kContained),
                            [&](std::string_view t) { return lower.find(t) != std::string::npos; });
    if (!drop) out.push_back(id);
  }
  return out;
}

Result<ModelIDs> parseProviderModels(std::string_view provider, std::string_view body) {
  if (body.empty()) return platform::Fail("empty response body");
  json doc = platform::ParseJSON(body, false);
  if (doc.is_discarded()) return platform::Fail("invalid character in JSON reply");
  if (!doc.is_object()) return platform::Fail("json: cannot unmarshal {} into a JSON object", doc.type_name());
  const std::string name = lowerTrim(provider);
  // This list also strips for "dashscope", a name fetchProviderModels does not accept; there, only
  // "alibaba" reaches the DashScope fetch.
  const bool strip = name == "openrouter" || name == "google" || name == "gemini" || name == "alibaba" ||
                     name == "dashscope";
  return parseModelIDs(doc, strip);
}

std::vector<std::string> parseStringArray(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const json& e : v) {
    if (!e.is_string()) continue;
    // Non-strings are skipped, and entries blank after trimming are dropped.
    std::string_view t = platform::TrimSpace(e.get_ref<const std::string&>());
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

bool hasAnyParameter(const std::vector<std::string>& params, const std::vector<std::string_view>& wanted) {
  for (const auto& p : params) {
    // Both sides are trimmed and lower-cased, so " Tools" matches "tools".
    const std::string name = lowerTrim(p);
    for (std::string_view w : wanted) {
      if (name == lowerTrim(w)) return true;
    }
  }
  return false;
}

Result<OpenRouterCapabilities> fetchOpenRouterModelCapabilities(const platform::Context& ctx,
                                                                const llm::BaseURLs& bases) {
  auto doc = httpGetJSON(ctx, base(bases, llm::provider::kOpenRouter) + "/api/v1/models", {}, {});
  if (!doc) return platform::Fail(doc.error());
  auto data = doc->find("data");
  // An empty data array fails as well, not only a missing one.
  if (data == doc->end() || !data->is_array() || data->empty()) {
    return platform::Fail("openrouter response missing data[]");
  }
  static const json kNone;
  // Missing keys and non-object parents return the shared null kNone, so chained lookups such as
  // get(get(item, "top_provider"), ...) never dereference a missing member.
  auto get = [](const json& obj, const char* key) -> const json& {
    if (!obj.is_object()) return kNone;
    auto it = obj.find(key);
    return it == obj.end() ? kNone : *it;
  };
  OpenRouterCapabilities out;
  for (const json& item : *data) {
    if (!item.is_object()) continue;
    store::OpenRouterModelCapability cap;
    cap.ModelID = capabilityID(get(item, "id"));
    // Items without a usable string id are skipped.
    if (cap.ModelID.empty()) continue;
    cap.CanonicalSlug = capabilityID(get(item, "canonical_slug"));
    auto params = parseStringArray(get(item, "supported_parameters"));
    cap.SupportsTools = hasAnyParameter(params, {"tools", "tool_choice", "parallel_tool_calls"});
    cap.SupportsReasoning = hasAnyParameter(params, {"reasoning", "include_reasoning", "reasoning_effort"});
    cap.SupportsStructured = hasAnyParameter(params, {"response_format", "structured_outputs"});
    // parallel_tool_calls sets both SupportsTools and SupportsParallelToolCall.
    cap.SupportsParallelToolCall = hasAnyParameter(params, {"parallel_tool_calls"});
    cap.SupportedParameters = std::move(params);
    cap.ContextLength = integerOf(get(item, "context_length"));
    const json& arch = get(item, "architecture");
    cap.InputModalities = parseStringArray(get(arch, "input_modalities"));
    cap.OutputModalities = parseStringArray(get(arch, "output_modalities"));
    const json& top = get(item, "top_provider");
    cap.MaxCompletionTokens = integerOf(get(top, "max_completion_tokens"));
    // IsModerated keeps its default unless the member is a real boolean.
    if (const json& m = get(top, "is_moderated"); m.is_boolean()) cap.IsModerated = m.get<bool>();
    // A later item with the same id replaces the earlier one.
    out.insert_or_assign(cap.ModelID, std::move(cap));
  }
  // A data array with no usable items fails like a missing one.
  if (out.empty()) return platform::Fail("openrouter capability parse returned no models");
  return out;
}

std::vector<std::string> normalizeProviders(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& raw : names) {
    std::string name = lowerTrim(raw);
    // Deduplication keeps the first-seen order without sorting: {" OpenAI", "openai", "Groq"}
    // gives {"openai", "groq"}.
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace api
