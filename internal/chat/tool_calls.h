#pragma once
// Tool-aware provider calls: the whole conversation, its tools and the tool
// choice sent to a provider in that provider's own wire format, and the answer
// mapped back to one assistant message with its tool calls. OpenAI-compatible
// providers share one path driven by an endpoint table; Anthropic and Google
// have converters of their own. Nothing here streams.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/types.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/text.h"

namespace chat {

struct Services;

struct toolAwareProviderResponse {
  ChatMessage Message;  // role, content, reasoning and tool calls
  std::string FinishReason;
  int64_t PromptTokens = 0;  // the provider's usage; 0 when it reported none
  int64_t CompletionTokens = 0;
};

// A tool call's arguments text as the JSON input Anthropic takes and gives: an
// empty object for blank or null arguments, {"raw": text} for text that is not
// JSON, else the parsed value. Anthropic refuses a tool_use whose input is null.
template <class Json>
Json toolArgumentsObject(std::string_view arguments) {
  std::string_view trimmed = platform::TrimSpace(arguments);
  if (trimmed.empty()) return Json::object();
  Json v;
  // Parsed under the service's nesting limit, as every JSON from outside is.
  if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
    v = platform::ParseOrderedJSON(trimmed, false);
  } else {
    v = platform::ParseJSON(trimmed, false);
  }
  if (v.is_discarded()) return Json{{"raw", std::string(arguments)}};
  if (v.is_null()) return Json::object();
  return v;
}

// A chat-completions reply of an OpenAI-format endpoint as the tool road reads it:
// the message (content, reasoning, tool calls), its finish reason and the usage;
// a message with neither content nor tool calls is a failure. `p` names the
// endpoint in the failure texts.
platform::Result<toolAwareProviderResponse> decodeChatCompletion(std::string_view p, std::string_view body);

// The key names tried for a provider (trimmed, lower-cased), in order.
std::vector<std::string> providerKeyAliases(std::string_view provider);

// One call for a provider's model (the name without the provider prefix),
// with the user's keys before the system keys; 60 s per provider request.
platform::Result<toolAwareProviderResponse> generateToolAwareChatCompletion(Services& s, const platform::Context& ctx,
                                                                            std::string_view userID,
                                                                            std::string_view provider,
                                                                            std::string_view model,
                                                                            const ChatCompletionRequest& req);
platform::Result<toolAwareProviderResponse> generateAnthropicToolAware(Services& s, const platform::Context& ctx,
                                                                       const std::string& key, std::string_view model,
                                                                       const ChatCompletionRequest& req);
platform::Result<toolAwareProviderResponse> generateGoogleToolAware(Services& s, const platform::Context& ctx,
                                                                    const std::string& key, std::string_view model,
                                                                    const ChatCompletionRequest& req);

}  // namespace chat
