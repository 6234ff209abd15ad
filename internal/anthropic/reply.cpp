// A finished chat answer as an Anthropic message: the reply object and the
// events of its replay.

#include <fmt/format.h>

#include "anthropic/messages.h"
#include "chat/text.h"
#include "chat/tool_calls.h"
#include "platform/json.h"
#include "platform/text.h"

namespace anthropic {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Writes JSON on a single line. Invalid UTF-8 is replaced instead of throwing, so a bad byte in
// the answer text cannot abort the reply.
std::string compact(const ordered_json& v) { return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

std::string sseNamedEvent(std::string_view name, const ordered_json& data) {
  return fmt::format("event: {}\ndata: {}\n\n", name, compact(data));
}

// Builds the common head of each block event. The index is the block's position in Content, which
// ties a block's start, delta and stop together.
ordered_json indexed(std::string_view type, size_t index) {
  ordered_json e;
  e["type"] = type;
  e["index"] = index;
  return e;
}

}  // namespace

ordered_json ToJSON(const AnthropicReply& r) {
  ordered_json j;
  j["id"] = r.ID;
  j["type"] = "message";
  j["role"] = "assistant";
  j["model"] = r.Model;
  j["content"] = r.Content;
  j["stop_reason"] = r.StopReason;
  j["stop_sequence"] = nullptr;
  j["usage"] = {{"input_tokens", r.InputTokens}, {"output_tokens", r.OutputTokens}};
  return j;
}

// Empty or "stop" maps to end_turn, "length" to max_tokens and "tool_calls" to tool_use. Any other
// reason, such as "content_filter", passes through unchanged.
std::string anthropicStopReason(std::string_view finishReason) {
  if (finishReason.empty() || finishReason == "stop") return "end_turn";
  if (finishReason == "length") return "max_tokens";
  if (finishReason == "tool_calls") return "tool_use";
  return std::string(finishReason);
}

ordered_json parseToolArguments(std::string_view arguments) {
  return chat::toolArgumentsObject<ordered_json>(arguments);
}

// Adds a text block first, then one tool_use per call. Content that is only whitespace still
// produces a text block. With no text and no calls, a single empty text block is added so that
// content is never empty.
ordered_json mapAnthropicContentBlocks(const chat::ChatMessage& m) {
  ordered_json blocks = ordered_json::array();
  if (!m.Content.empty()) blocks.push_back({{"type", "text"}, {"text", m.Content}});
  for (const chat::ChatToolCall& call : m.ToolCalls) {
    std::string id(platform::TrimSpace(call.ID));
    // A blank call id gets a fresh one, so clients can still pair a tool_result with this block.
    if (id.empty()) id = "toolu_" + chat::generateRequestID();
    std::string name(platform::TrimSpace(call.Function.Name));
    if (name.empty()) name = "tool";
    ordered_json block;
    block["type"] = "tool_use";
    block["id"] = std::move(id);
    block["name"] = std::move(name);
    block["input"] = parseToolArguments(call.Function.Arguments);
    blocks.push_back(std::move(block));
  }
  if (blocks.empty()) blocks.push_back({{"type", "text"}, {"text", ""}});
  return blocks;
}

// Counts only the first choice: its content plus every call's arguments. The result is 0 when
// there are no choices.
std::size_t answerBytes(const chat::ChatCompletionResponse& resp) {
  if (resp.Choices.empty()) return 0;
  const chat::ChatMessage& m = resp.Choices.front().Message;
  std::size_t n = m.Content.size();
  for (const chat::ChatToolCall& call : m.ToolCalls) n += call.Function.Arguments.size();
  return n;
}

AnthropicReply mapChatCompletionToAnthropicResponse(const chat::ChatCompletionResponse& resp) {
  AnthropicReply r;
  std::string_view id = platform::TrimSpace(resp.ID);
  r.ID = "msg_" + (id.empty() ? chat::generateRequestID() : std::string(id));
  r.Model = resp.Model;
  // With no choices, content stays the empty list rather than the placeholder text block.
  if (resp.Choices.empty()) {
    r.StopReason = "end_turn";
  } else {
    r.Content = mapAnthropicContentBlocks(resp.Choices.front().Message);
    r.StopReason = anthropicStopReason(resp.Choices.front().FinishReason);
  }
  r.InputTokens = resp.Usage.PromptTokens;
  r.OutputTokens = resp.Usage.CompletionTokens;
  return r;
}

std::vector<std::string> anthropicStreamEvents(const AnthropicReply& r) {
  std::vector<std::string> events;
  events.reserve(2 + 3 * r.Content.size() + 2);

  // message_start carries the reply without content. Its stop_reason is null and output_tokens is
  // 0, and the real values arrive in message_delta. For example, a reply with the text "hi" and
  // one tool call gives 9 events: message_start, then start/delta/stop for block 0 and for block
  // 1, then message_delta and message_stop.
  AnthropicReply head = r;
  head.Content = ordered_json::array();
  ordered_json message = ToJSON(head);
  message["stop_reason"] = nullptr;
  message["usage"]["output_tokens"] = 0;
  ordered_json start;
  start["type"] = "message_start";
  start["message"] = std::move(message);
  events.push_back(sseNamedEvent("message_start", start));

  for (size_t i = 0; i < r.Content.size(); ++i) {
    const ordered_json& block = r.Content[i];
    std::string type = block.contains("type") && block["type"].is_string() ? block["type"].get<std::string>() : "";
    ordered_json opened = indexed("content_block_start", i);
    std::optional<ordered_json> delta;
    if (type == "text") {
      opened["content_block"] = {{"type", "text"}, {"text", ""}};
      const ordered_json& text = block["text"];
      // An empty text block, such as the placeholder, gets a start and a stop but no delta.
      if (text.is_string() && !text.get_ref<const std::string&>().empty()) {
        delta = ordered_json{{"type", "text_delta"}, {"text", text}};
      }
    } else if (type == "tool_use") {
      ordered_json shell;
      shell["type"] = "tool_use";
      shell["id"] = block.value("id", "");
      shell["name"] = block.value("name", "");
      shell["input"] = ordered_json::object();
      opened["content_block"] = std::move(shell);
      auto input = block.find("input");
      // A missing or null input is sent as "{}". Otherwise the whole input goes as one compact
      // JSON string in a single partial_json.
      std::string partial = input == block.end() || input->is_null() ? "{}" : compact(*input);
      delta = ordered_json{{"type", "input_json_delta"}, {"partial_json", std::move(partial)}};
    } else {
      // A block of any other type opens with its full contents and gets no delta.
      opened["content_block"] = block;
    }
    events.push_back(sseNamedEvent("content_block_start", opened));
    if (delta) {
      ordered_json d = indexed("content_block_delta", i);
      d["delta"] = std::move(*delta);
      events.push_back(sseNamedEvent("content_block_delta", d));
    }
    events.push_back(sseNamedEvent("content_block_stop", indexed("content_block_stop", i)));
  }

  ordered_json md;
  md["type"] = "message_delta";
  md["delta"] = {{"stop_reason", r.StopReason}, {"stop_sequence", nullptr}};
  md["usage"] = {{"output_tokens", r.OutputTokens}};
  events.push_back(sseNamedEvent("message_delta", md));
  events.push_back(sseNamedEvent("message_stop", ordered_json{{"type", "message_stop"}}));
  return events;
}

}  // namespace anthropic
