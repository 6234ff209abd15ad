#pragma once
// Asking the cloud providers which models they serve: each provider's own
// model-list endpoint, called with the user's key, and OpenRouter's model list
// with its per-model capabilities. The hosts come from the same base-address
// table as the provider client (public hosts unless overridden); nothing in a
// request chooses an address.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "llm/client.h"
#include "llm/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "store/provider_catalogue.h"

namespace api {

using ModelIDs = std::vector<std::string>;
using OpenRouterCapabilities = std::map<std::string, store::OpenRouterModelCapability>;

// The model ids of one provider (lower-cased, trimmed name), sorted; "unsupported provider %s" for names
// outside the eleven.
platform::Result<ModelIDs> fetchProviderModels(const platform::Context& ctx, const llm::BaseURLs& bases,
                                               std::string_view provider, std::string_view key);
// GET of an OpenAI-style list; the bearer header only with a key, `extra` after it.
platform::Result<ModelIDs> fetchOpenAICompatibleModels(const platform::Context& ctx, const std::string& url,
                                                       std::string_view key, const llm::Headers& extra);
// The key travels in the query, which never reaches an error text.
platform::Result<ModelIDs> fetchGeminiModels(const platform::Context& ctx, const llm::BaseURLs& bases,
                                             std::string_view key);
platform::Result<ModelIDs> fetchDashScopeModels(const platform::Context& ctx, const llm::BaseURLs& bases,
                                                std::string_view key);
platform::Result<ModelIDs> fetchOpenRouterModels(const platform::Context& ctx, const llm::BaseURLs& bases);
platform::Result<OpenRouterCapabilities> fetchOpenRouterModelCapabilities(const platform::Context& ctx,
                                                                          const llm::BaseURLs& bases);

// A GET limited to 20 s; below 300 the body as a JSON object, else "http %d: %s"
// with the body's first 1,000 bytes, `key` removed.
platform::Result<nlohmann::json> httpGetJSON(const platform::Context& ctx, const std::string& url,
                                             const llm::Headers& headers, std::string_view key);

// Ids from "data", "models" and "output"."models", normalised and filtered;
// "no models found in response" when none is left.
platform::Result<ModelIDs> parseModelIDs(const nlohmann::json& doc, bool stripModelsPrefix);
ModelIDs normalizeModelIDs(const ModelIDs& ids, bool stripModelsPrefix);
// Drops embeddings, speech, images, moderation and other non-chat ids.
ModelIDs filterNonChatModels(const ModelIDs& ids);
// The ids in a provider's reply body (as the key check got it).
platform::Result<ModelIDs> parseProviderModels(std::string_view provider, std::string_view body);
// The trimmed non-empty texts of a list; nothing for any other value.
std::vector<std::string> parseStringArray(const nlohmann::json& v);
bool hasAnyParameter(const std::vector<std::string>& params, const std::vector<std::string_view>& wanted);

// Trimmed, lower-cased, blanks and repeats dropped, input order kept.
std::vector<std::string> normalizeProviders(const std::vector<std::string>& names);

}  // namespace api
