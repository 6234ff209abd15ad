#pragma once
// POST /v1/messages: clients of the Anthropic Messages API use the service
// through the chat pipeline. The request is converted to a chat request, the
// chat handler runs in-process, and its finished answer comes back as an
// Anthropic message, whole or replayed as Anthropic's event stream. The
// conversions and the replay are pure; the handler only binds, calls, writes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/types.h"
#include "anthropic/http.h"
#include "platform/error.h"

namespace chat {
struct Services;
}

namespace anthropic {

// "Any JSON value" fields hold null when the client sent none.
struct AnthropicInputMessage {
  std::string Role;
  nlohmann::json Content;  // a text or a list of content blocks
};

struct AnthropicToolDef {
  std::string Name;
  std::string Description;
  std::optional<nlohmann::json> InputSchema;
};

struct AnthropicMessagesRequest {
  std::string Model;
  int64_t MaxTokens = 0;
  std::vector<AnthropicInputMessage> Messages;
  nlohmann::json System;  // a text or a list of blocks
  std::optional<double> Temperature;
  bool Stream = false;
  std::vector<AnthropicToolDef> Tools;
  nlohmann::json ToolChoice;
};

// The reply object, whole or as the stream's message_start.
struct AnthropicReply {
  std::string ID;
  std::string Model;
  nlohmann::ordered_json Content = nlohmann::ordered_json::array();  // text and tool_use blocks
  std::string StopReason;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
};
nlohmann::ordered_json ToJSON(const AnthropicReply& r);

// Decodes the body and applies the required rules (model, max_tokens not 0,
// messages); the failure's text is the decoder's or the validator's.
platform::Result<AnthropicMessagesRequest> BindAnthropicMessagesRequest(std::string_view body);

// ---- request conversion (the plain path)
platform::Result<chat::ChatCompletionRequest> convertAnthropicToChatCompletion(const AnthropicMessagesRequest& r);
// A message's content or the system value as one text.
std::string flattenAnthropicContent(const nlohmann::json& v);
// Tool choice in the chat form: {"type":"auto"} "auto", {"type":"any"}
// "required", {"type":"none"} "none", {"type":"tool","name":N} a function
// choice; nothing for any other value. Providers refuse the Anthropic form.
std::optional<nlohmann::json> convertAnthropicToolChoice(const nlohmann::json& choice);

// ---- what the request conversions share: model, limits, system text, tools
// and tool choice, and the three refusals.
platform::Result<chat::ChatCompletionRequest> anthropicRequestFrame(const AnthropicMessagesRequest& r);
inline constexpr std::string_view kNoConvertibleMessage = "messages must contain at least one user/assistant message";

// ---- reply mapping
std::string anthropicStopReason(std::string_view finishReason);
nlohmann::ordered_json mapAnthropicContentBlocks(const chat::ChatMessage& m);
nlohmann::ordered_json parseToolArguments(std::string_view arguments);
// Id "msg_" + the chat id (a fresh id when blank), model = the answering model.
AnthropicReply mapChatCompletionToAnthropicResponse(const chat::ChatCompletionResponse& resp);

// The events of a replayed answer, each "event: <name>\ndata: <json>\n\n":
// message_start, per block start / delta / stop, message_delta, message_stop.
// A text block starts empty and its text follows in one text_delta; a tool-use
// block starts with an empty input that follows in one input_json_delta, as
// clients build both from the deltas.
std::vector<std::string> anthropicStreamEvents(const AnthropicReply& r);

// ---- the endpoint
void handleAnthropicMessages(chat::Services& s, RequestContext& c);

// What the chat handler answered when run in-process.
struct internalChatCall {
  std::optional<chat::ChatCompletionResponse> response;  // set on success
  int status = 200;
  std::string body;   // the chat handler's reply, trimmed
  std::string error;  // empty on success
};
// Runs the chat handler on a context without transport that carries the
// client's headers, context values and cancellation, with `req` as its body.
internalChatCall invokeChatCompletionInternally(chat::Services& s, RequestContext& c, const chat::ChatCompletionRequest& req);

// {"type":"error","error":{"type":<type>,"message":<message>}}; status 0 is 400.
void respondAnthropicError(RequestContext& c, int status, std::string_view type, std::string_view message);
// The bytes of answer text that mapping a chat reply copies and escapes.
std::size_t answerBytes(const chat::ChatCompletionResponse& resp);
// The replay of the plain path.
void streamAnthropicMessages(RequestContext& c, const chat::ChatCompletionResponse& resp);
// Writes a replay: event-stream headers, status 200, each event flushed at once.
void writeAnthropicEvents(RequestContext& c, const std::vector<std::string>& events);

// The key check's refusal on this route, in the error object above.
void rejectAnthropicKey(RequestContext& c, int status, const nlohmann::json& body);

}  // namespace anthropic
