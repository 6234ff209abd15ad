#pragma once
// Shared by the tool-aware provider converters.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/types.h"
#include "llm/http_client.h"
#include "platform/context.h"
#include "platform/error.h"

namespace chat {

struct Services;

namespace toolcalls {

inline constexpr std::chrono::seconds kCallLimit{60};

// The provider client's address for a provider name (its overrides first).
std::string providerBase(const Services& s, std::string_view name);
std::string googleBase(const Services& s);

// One JSON POST through the shared outbound client, limited to 60 s; the key
// is removed from any failure text.
platform::Result<llm::HttpResponse> postJSON(const Services& s, const platform::Context& ctx, std::string url,
                                             llm::Headers headers, const nlohmann::json& body, std::string_view key);

// An error body as errors quote it: at most 1,000 bytes then "...", no key.
std::string quoteBody(std::string_view body, std::string_view key);

// The tool definitions with a named function, as {name, description,
// schema} with an empty object schema when the tool gives none.
struct namedTool {
  std::string name;
  std::string description;
  nlohmann::json parameters;
};
std::vector<namedTool> namedTools(const ChatCompletionRequest& req);

// A number of the provider's usage section; 0 when absent or not a number.
int64_t usageCount(const nlohmann::json& doc, std::string_view section, std::string_view key);

// The arguments text of a call parsed as JSON; null when empty or malformed.
nlohmann::json parsedArguments(std::string_view arguments);

}  // namespace toolcalls
}  // namespace chat
