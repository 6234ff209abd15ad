// A finished chat answer as an Anthropic message: content blocks, tool
// arguments, stop reasons, ids and models, and the replayed event stream of
// both paths compared byte for byte.

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "anthropic/claude_code_adapter.h"
#include "anthropic/messages.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Builds a tool call of type "function" whose arguments are kept as a raw string.
chat::ChatToolCall call(std::string id, std::string name, std::string args) {
  return {std::move(id), "function", {std::move(name), std::move(args)}};
}

// Builds a one-choice answer with a fixed 16-hex id and model. Its usage values 12 and 5 reappear
// below as input_tokens and output_tokens.
chat::ChatCompletionResponse answer(std::string content, std::vector<chat::ChatToolCall> calls = {},
                                   std::string finish = "stop") {
  chat::ChatCompletionResponse r;
  r.ID = "0123456789abcdef";
  r.Model = "openai/gpt-4o";
  chat::ChatCompletionChoice ch;
  ch.Message.Role = "assistant";
  ch.Message.Content = std::move(content);
  ch.Message.ToolCalls = std::move(calls);
  ch.FinishReason = std::move(finish);
  r.Choices.push_back(std::move(ch));
  r.Usage = {12, 5, 17, std::nullopt};
  return r;
}

// Valid JSON is kept, and ordered_json preserves key order. Blank text, empty text and "null"
// become {}. An array survives surrounding spaces. Text that does not parse is wrapped as {"raw":
// text}, untrimmed.
TEST(AnthropicReply, ToolArgumentsTable) {
  const std::vector<std::pair<std::string, ordered_json>> cases = {
      {R"({"city":"Oslo","days":2})", ordered_json::parse(R"({"city":"Oslo","days":2})")},
      {"  ", ordered_json::object()},
      {"", ordered_json::object()},
      {"null", ordered_json::object()},
      {" [1,2] ", ordered_json::array({1, 2})},
      {"{city: Oslo", ordered_json{{"raw", "{city: Oslo"}}},
      {" not json ", ordered_json{{"raw", " not json "}}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(anthropic::parseToolArguments(in), want) << in;
}

// Empty and "stop" both map to end_turn, "length" maps to max_tokens, and "tool_calls" maps to
// tool_use.
TEST(AnthropicReply, StopReasonTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stop", "end_turn"}, {"", "end_turn"}, {"length", "max_tokens"},
      {"tool_calls", "tool_use"}, {"content_filter", "content_filter"},
  };
  for (const auto& [finish, stop] : cases) EXPECT_EQ(anthropic::anthropicStopReason(finish), stop) << finish;
  chat::ChatCompletionResponse none = answer("x");
  // With no choices, the stop reason still defaults to end_turn, and content is an empty array
  // rather than the single empty text block.
  none.Choices.clear();
  auto r = anthropic::mapChatCompletionToAnthropicResponse(none);
  EXPECT_EQ(r.StopReason, "end_turn");
  EXPECT_EQ(r.Content, ordered_json::array());
}

TEST(AnthropicReply, BlocksOfTextAndToolCalls) {
  auto r = anthropic::mapChatCompletionToAnthropicResponse(
      answer("Checking.", {call("call_1", "get_weather", R"({"city":"Oslo"})"), call(" ", " ", "oops")}, "tool_calls"));
  EXPECT_EQ(r.StopReason, "tool_use");
  ASSERT_EQ(r.Content.size(), 3u);
  EXPECT_EQ(r.Content[0], (ordered_json{{"type", "text"}, {"text", "Checking."}}));
  // The dump comparison also checks key order: type, id, name, input.
  EXPECT_EQ(r.Content[1].dump(), R"({"type":"tool_use","id":"call_1","name":"get_weather","input":{"city":"Oslo"}})");
  // A blank tool id is replaced by a generated toolu_ id with 16 hex digits, and a blank name
  // becomes "tool".
  EXPECT_THAT(r.Content[2]["id"].get<std::string>(), testing::MatchesRegex("toolu_[0-9a-f]{16}"));
  EXPECT_EQ(r.Content[2]["name"], "tool");
  EXPECT_EQ(r.Content[2]["input"], (ordered_json{{"raw", "oops"}}));

  // No text and no tool calls: one empty text block.
  auto empty = anthropic::mapChatCompletionToAnthropicResponse(answer(""));
  EXPECT_EQ(empty.Content.dump(), R"([{"type":"text","text":""}])");
  // Reasoning is not carried over; text is kept untrimmed.
  auto spaced = answer("  hi \n");
  spaced.Choices[0].Message.ReasoningContent = "thinking";
  EXPECT_EQ(anthropic::mapChatCompletionToAnthropicResponse(spaced).Content.dump(), R"([{"type":"text","text":"  hi \n"}])");
}

TEST(AnthropicReply, IdsAndModelsOfBothPaths) {
  auto plain = anthropic::mapChatCompletionToAnthropicResponse(answer("hi"));
  // The whole message is checked as text: the 16-hex id gains a msg_ prefix, and usage carries
  // only the input and output counts.
  EXPECT_EQ(ToJSON(plain).dump(),
            R"({"id":"msg_0123456789abcdef","type":"message","role":"assistant","model":"openai/gpt-4o",)"
            R"("content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn","stop_sequence":null,)"
            R"("usage":{"input_tokens":12,"output_tokens":5}})");
  auto blank = answer("hi");
  // An id of only spaces counts as missing, so a fresh msg_ id is generated.
  blank.ID = "  ";
  EXPECT_THAT(anthropic::mapChatCompletionToAnthropicResponse(blank).ID, testing::MatchesRegex("msg_[0-9a-f]{16}"));

  // A msg_ id is kept after trimming. Any other non-empty id is prefixed, so "chatcmpl-1" becomes
  // "msg_chatcmpl-1".
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"0123456789abcdef", "msg_0123456789abcdef"}, {"msg_abc", "msg_abc"}, {" msg_abc ", "msg_abc"},
      {"chatcmpl-1", "msg_chatcmpl-1"}};
  for (const auto& [in, want] : ids) EXPECT_EQ(anthropic::anthropicMessageID(in), want) << in;
  EXPECT_THAT(anthropic::anthropicMessageID(""), testing::MatchesRegex("msg_[0-9a-f]{16}"));

  // The adapter replaces the model with the trimmed requested name but keeps the same message id.
  auto adapted = anthropic::mapChatCompletionToAnthropicResponseClaudeCode(" claude-code-sonnet ", answer("hi"));
  EXPECT_EQ(adapted.Model, "claude-code-sonnet");
  EXPECT_EQ(adapted.ID, "msg_0123456789abcdef");
  // A blank requested name falls back to the model that answered.
  EXPECT_EQ(anthropic::mapChatCompletionToAnthropicResponseClaudeCode(" ", answer("hi")).Model, "openai/gpt-4o");
}

// The whole replay written on a context without transport.
std::string replay(bool adapter, const chat::ChatCompletionResponse& resp, httpserver::RequestContext& c) {
  if (adapter) {
    anthropic::streamAnthropicMessagesClaudeCode(c, "claude-code-x", resp);
  } else {
    anthropic::streamAnthropicMessages(c, resp);
  }
  // Returns everything the stream functions wrote into the context.
  return c.ResponseBody();
}

TEST(AnthropicReply, StreamTranscripts) {
  for (bool adapter : {false, true}) {
    SCOPED_TRACE(adapter ? "adapter" : "plain");
    // The two paths differ only in the model named in message_start.
    const std::string model = adapter ? "claude-code-x" : "openai/gpt-4o";
    // message_start carries empty content, a null stop_reason and output_tokens 0. The output
    // count of 5 only appears in message_delta.
    const std::string start = R"(event: message_start
data: {"type":"message_start","message":{"id":"msg_0123456789abcdef","type":"message","role":"assistant","model":")" +
                              model + R"(","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":12,"output_tokens":0}}}

)";
    // A context built from an empty request has no connection behind it, so the written body can
    // be read back whole.
    httpserver::RequestContext text(httpserver::IncomingRequest{}, platform::Context::Background());
    EXPECT_EQ(replay(adapter, answer("Hello there"), text), start + R"(event: content_block_start
data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}

event: content_block_delta
data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello there"}}

event: content_block_stop
data: {"type":"content_block_stop","index":0}

event: message_delta
data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":5}}

event: message_stop
data: {"type":"message_stop"}

)");
    EXPECT_EQ(text.StatusCode(), 200);
    EXPECT_EQ(text.ResponseHeader("Content-Type"), "text/event-stream");
    EXPECT_EQ(text.ResponseHeader("Cache-Control"), "no-cache");
    EXPECT_EQ(text.ResponseHeader("Connection"), "keep-alive");

    httpserver::RequestContext tools(httpserver::IncomingRequest{}, platform::Context::Background());
    // Each tool call becomes its own block, at indexes 1 and 2 after the text block. The start
    // event shows input {}, and the full arguments follow in one input_json_delta. Empty arguments
    // are sent as "{}".
    auto withTools = answer("Let me look.",
                            {call("call_a", "get_weather", R"({"city":"Oslo","unit":"c"})"), call("call_b", "now", "")},
                            "tool_calls");
    EXPECT_EQ(replay(adapter, withTools, tools), start + R"(event: content_block_start
data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}

event: content_block_delta
data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Let me look."}}

event: content_block_stop
data: {"type":"content_block_stop","index":0}

event: content_block_start
data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"call_a","name":"get_weather","input":{}}}

event: content_block_delta
data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"city\":\"Oslo\",\"unit\":\"c\"}"}}

event: content_block_stop
data: {"type":"content_block_stop","index":1}

event: content_block_start
data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"call_b","name":"now","input":{}}}

event: content_block_delta
data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{}"}}

event: content_block_stop
data: {"type":"content_block_stop","index":2}

event: message_delta
data: {"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":5}}

event: message_stop
data: {"type":"message_stop"}

)");
  }
  // An empty answer: its text block opens and closes with no delta.
  auto events = anthropic::anthropicStreamEvents(anthropic::mapChatCompletionToAnthropicResponse(answer("")));
  // The five events are message_start, content_block_start, content_block_stop, message_delta and
  // message_stop, so the stop event sits at index 2.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2], "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n");
}

}  // namespace
