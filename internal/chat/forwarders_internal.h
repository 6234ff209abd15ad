#pragma once
// What the forwarders share: the outbound client and the JSON POST.

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/forwarders.h"
#include "llm/http_client.h"

namespace chat::forwarders {

// The process-wide outbound client with no time limit of its own: a call ends
// when the caller's context does, or with the limit set on the call.
const llm::HttpClient& sharedClient();

// The address without surrounding white space and every trailing "/", plus `path`.
std::string joinURL(std::string_view base, std::string_view path);

// "Authorization: Bearer <key>" and "X-API-Key: <key>" when the trimmed key is not blank.
void addEndpointKey(llm::Headers& headers, std::string_view apiKey);

// A POST of `body` as "application/json".
llm::HttpRequest jsonPost(std::string url, const nlohmann::ordered_json& body);

// The "messages" list as the request's records serialise.
nlohmann::ordered_json messagesJSON(const ChatCompletionRequest& req);

// OLLAMA_API_BASE (trimmed), else the local default http://127.0.0.1:11434.
std::string ollamaBaseURL();

// True when the URL could not even be sent (it carries control characters or blanks).
bool unbuildableURL(std::string_view url);

}  // namespace chat::forwarders
