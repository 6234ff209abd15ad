#pragma once
// Tool-aware provider calls: the whole conversation, its tools and the tool
// choice sent to a provider in that provider's own wire format, and the answer
// mapped back to one assistant message with its tool calls. OpenAI-compatible
// providers share one path driven by an endpoint table; Anthropic and Google
// have converters of their own. Nothing here streams.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chat/types.h"
#include "platform/context.h"
#include "platform/error.h"

namespace chat {

struct Services;

struct toolAwareProviderResponse {
  ChatMessage Message;  // role, content, reasoning and tool calls
  std::string FinishReason;
  int64_t PromptTokens = 0;  // the provider's usage; 0 when it reported none
  int64_t CompletionTokens = 0;
};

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
