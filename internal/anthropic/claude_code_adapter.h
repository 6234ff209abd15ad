#pragma once
// The coding-agent adapter of POST /v1/messages. Coding agents hold long
// tool-using conversations: assistant turns carry tool_use blocks, user turns
// tool_result blocks. For the requests it recognises (once
// VELNORA_CLAUDE_CODE_ADAPTER allows it), the adapter converts those into real
// tool calls and tool messages instead of flattened text, and names the reply
// after the requested model. Binding, the in-process call and the errors stay
// the endpoint's own.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "anthropic/messages.h"

namespace anthropic {

// The environment variable is read on every request: switching it takes
// effect with the next one.
bool isClaudeCodeAnthropicAdapterEnabled();
// "1", "true", "yes" or "on" once trimmed and lower-cased.
bool isTruthyHeaderValue(std::string_view value);
// Enabled, and marked by the query parameter beta, the header
// X-Velnora-Claude-Code, a User-Agent or a model naming claude-code.
bool shouldUseClaudeCodeAnthropicAdapter(const RequestContext& c, const AnthropicMessagesRequest& r);

platform::Result<chat::ChatCompletionRequest> convertAnthropicToChatCompletionClaudeCode(const AnthropicMessagesRequest& r);
// Tool messages in block order, then the user's text; at least one message.
std::vector<chat::ChatMessage> convertAnthropicUserMessageClaudeCode(const nlohmann::json& content);
// The assistant message and whether to keep it (a turn of thinking only is dropped).
std::pair<chat::ChatMessage, bool> convertAnthropicAssistantMessageClaudeCode(const nlohmann::json& content);
std::string parseAnthropicToolResultContent(const nlohmann::json& content);
// Providers refuse an assistant turn whose tool calls are not all answered by
// the tool messages right after it, and a tool message that answers no call:
// such a turn loses its tool calls, and the tool messages answering them go.
std::vector<chat::ChatMessage> sanitizeOrphanedToolCalls(std::vector<chat::ChatMessage> messages);

// "msg_" + the chat id unless it already begins so; a fresh id when blank.
std::string anthropicMessageID(std::string_view id);
AnthropicReply mapChatCompletionToAnthropicResponseClaudeCode(std::string_view requestModel,
                                                              const chat::ChatCompletionResponse& resp);
void streamAnthropicMessagesClaudeCode(RequestContext& c, std::string_view requestModel,
                                       const chat::ChatCompletionResponse& resp);

// A JSON value as text: null empty, a text itself, numbers in shortest
// general form (1e+06), lists "[a b]", objects "map[k:v]"; trimmed.
std::string toString(const nlohmann::json& v);

}  // namespace anthropic
