// Binding of the chat request body and the reply's output rules.

#include <gtest/gtest.h>

#include "chat/types.h"

namespace {

using namespace chat;
using nlohmann::json;

// The body mixes key spellings: the model comes from "model", not "MODEL", while "Messages" is
// still bound as the message list. A null content binds as an empty string, a null "thinking" as
// false, and tool_choice keeps its JSON object as is.
TEST(ChatBind, AcceptedBodies) {
  auto r = BindChatCompletionRequest(R"({
    "MODEL": "ignored-by-exact", "model": "auto",
    "Messages": [{"role": "user", "content": "hi"},
                 {"role": "assistant", "content": null,
                  "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "f", "arguments": "{}"}}]}],
    "max_tokens": 12, "temperature": 0.5, "tool_choice": {"type": "function", "function": {"name": "f"}},
    "function_call": "none", "n": 2, "user": "u", "top_p": 1, "stop": ["x"], "seed": 3,
    "stream_options": {"include_usage": true}, "response_format": {"type": "text"}, "max_completion_tokens": 9,
    "thinking": null, "reasoning_effort": null})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Model, "auto");
  ASSERT_EQ(r->Messages.size(), 2u);
  EXPECT_EQ(r->Messages[1].Content, "");
  EXPECT_EQ(r->Messages[1].ToolCalls.at(0).Function.Name, "f");
  EXPECT_EQ(r->MaxTokens, 12);
  EXPECT_FALSE(r->Thinking);
  EXPECT_EQ(*r->ToolChoice, json({{"type", "function"}, {"function", {{"name", "f"}}}}));
  EXPECT_EQ(*r->FunctionCall, "none");

  // Round trip through text: the reply omits "stream" when the request had none, and a message
  // without tool calls serialises to role and content only.
  json out = json::parse(ToJSON(*r).dump());
  EXPECT_EQ(out["tool_choice"], json({{"type", "function"}, {"function", {{"name", "f"}}}}));
  EXPECT_EQ(out["function_call"], "none");
  EXPECT_FALSE(out.contains("stream"));
  EXPECT_EQ(out["messages"][0], json({{"role", "user"}, {"content", "hi"}}));

  // An empty message array is accepted and serialises back to nothing but that array.
  auto empty = BindChatCompletionRequest(R"({"messages": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Messages.empty());
  EXPECT_EQ(json::parse(ToJSON(*empty).dump()), json({{"messages", json::array()}}));
  EXPECT_TRUE(BindChatCompletionRequest(R"({"messages": [], "tool_choice": "auto"})"));
}

// Refused: empty text, non-JSON, a top-level array, missing, null or object "messages", content
// given as parts, a text or fractional max_tokens, a numeric model and a text stream flag.
TEST(ChatBind, RejectedBodies) {
  const char* bodies[] = {
      "",
      "{model: auto}",
      "[]",
      R"({"model": "auto"})",
      R"({"messages": null})",
      R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "hi"}]}]})",
      R"({"messages": [], "max_tokens": "12"})",
      R"({"messages": [], "max_tokens": 1.5})",
      R"({"messages": [], "model": 4})",
      R"({"messages": [], "stream": "yes"})",
      R"({"messages": {}})",
  };
  for (const char* body : bodies) {
    auto r = BindChatCompletionRequest(body);
    EXPECT_FALSE(r) << body;
    // Each refusal must carry a non-empty message.
    if (!r) EXPECT_FALSE(r.error().message().empty());
  }
}

TEST(ChatBind, ReplyKeys) {
  ChatCompletionResponse plain = PlainCompletion("abc", "google/x", "hello", 2, 1, 3);
  json j = json::parse(ToJSON(plain).dump());
  EXPECT_EQ(j["choices"][0]["message"], json({{"role", "assistant"}, {"content", "hello"}}));
  EXPECT_FALSE(j["usage"].contains("completion_tokens_details"));
  // completion_tokens_details appears in the JSON only once it is set.
  plain.Usage.CompletionTokensDetails = CompletionTokenDetails{12};
  j = json::parse(ToJSON(plain).dump());
  EXPECT_EQ(j["usage"]["completion_tokens_details"], json({{"reasoning_tokens", 12}}));
  // The serialised object starts with "id", so key order is kept as written rather than sorted.
  EXPECT_EQ(ToJSON(plain).begin().key(), "id");
}

}  // namespace
