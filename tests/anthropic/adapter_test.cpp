// The coding-agent adapter: its switch and markers, the user and assistant
// turns with real tool calls and tool messages, tool results, orphaned tool
// calls and the text rendering of JSON values.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "anthropic/claude_code_adapter.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::ScopedEnv;

// Builds a minimal request with only a model and a positive MaxTokens, so any refusal in these
// tests comes from the messages or the model. The default model "m" carries no marker, and
// request(" ") reaches the blank-model refusal.
anthropic::AnthropicMessagesRequest request(std::string model = "m") {
  anthropic::AnthropicMessagesRequest r;
  r.Model = std::move(model);
  r.MaxTokens = 10;
  return r;
}

// Builds a POST to /v1/messages with a background context, so each switch case varies only the raw
// query string and the headers.
httpserver::RequestContext exchange(std::string query, httpserver::HeaderList headers) {
  httpserver::IncomingRequest in;
  in.method = "POST";
  in.path = "/v1/messages";
  in.raw_query = std::move(query);
  in.headers = std::move(headers);
  return httpserver::RequestContext(std::move(in), platform::Context::Background());
}

// The environment variable must read as a boolean: "true", a padded "1" and "T" pass, but "yes"
// does not. When it is on, any one marker is enough: a User-Agent containing Claude-Code in any
// case and padding, a beta query value such as On or true, a truthy marker header, or a model
// naming claude-code. Without a marker, or with the variable off or unset, the adapter stays out.
TEST(ClaudeCodeAdapter, SwitchAndMarkers) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::string query;
    httpserver::HeaderList headers;
    std::string model;
    bool applies;
  };
  const httpserver::HeaderList marked = {{"X-Velnora-Claude-Code", "1"}};
  const std::vector<Case> cases = {
      {"variable unset", std::nullopt, "", marked, "m", false},
      {"variable true", "true", "", marked, "m", true},
      {"variable padded 1", " 1 ", "", marked, "m", true},
      {"variable T", "T", "", marked, "m", true},
      {"variable yes is not a boolean", "yes", "", marked, "m", false},
      {"variable false", "false", "", marked, "m", false},
      {"no marker", "true", "", {}, "m", false},
      {"User-Agent in capitals", "true", "", {{"User-Agent", "  Claude-Code/1.0.3 (external) "}}, "m", true},
      {"beta On", "true", "beta=On", {}, "m", true},
      {"beta 2", "true", "beta=2", {}, "m", false},
      {"beta true from the SDK", "true", "beta=true", {}, "m", true},
      {"header yes", "true", "", {{"x-velnora-claude-code", " YES "}}, "m", true},
      {"header 0", "true", "", {{"X-Velnora-Claude-Code", "0"}}, "m", false},
      {"model", "true", "", {}, " Claude-Code-Sonnet ", true},
  };
  for (const Case& k : cases) {
    // A nullopt variable stands for the unset case.
    ScopedEnv env("VELNORA_CLAUDE_CODE_ADAPTER", k.variable);
    auto c = exchange(k.query, k.headers);
    EXPECT_EQ(anthropic::shouldUseClaudeCodeAnthropicAdapter(c, request(k.model)), k.applies) << k.name;
  }
  // Header values are trimmed and compared without case, and unlike the variable they accept yes
  // and on.
  for (const char* v : {"1", "true", "yes", "on", " ON ", "Yes"}) EXPECT_TRUE(anthropic::isTruthyHeaderValue(v)) << v;
  // The header rule rejects the single letters "t" and "y", which is why "T" passes only for the
  // variable.
  for (const char* v : {"", "2", "y", "t", "enabled"}) EXPECT_FALSE(anthropic::isTruthyHeaderValue(v)) << v;
}

// Tool results become tool messages in block order, ahead of the one user message carrying the
// remaining text. The block type is matched without case, and the tool_use_id is trimmed. A result
// with a blank id is skipped, an image is dropped, and is_error does not change the content.
TEST(ClaudeCodeAdapter, UserTurns) {
  auto msgs = anthropic::convertAnthropicUserMessageClaudeCode(json::array({
      {{"type", "text"}, {"text", " see results "}},
      {{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "first"}, {"is_error", true}},
      {{"type", "Tool_Result"}, {"tool_use_id", " t2 "}, {"content", json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}})}},
      {{"type", "tool_result"}, {"tool_use_id", " "}, {"content", "no id: skipped"}},
      {{"type", "image"}},
  }));
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].Role, "tool");
  EXPECT_EQ(msgs[0].ToolCallID, "t1");
  EXPECT_EQ(msgs[0].Content, "first");
  EXPECT_EQ(msgs[1].ToolCallID, "t2");
  // A list of text blocks inside a result is joined with a newline.
  EXPECT_EQ(msgs[1].Content, "a\nb");
  EXPECT_EQ(msgs[2].Role, "user");
  // Text taken from a text block is trimmed before it becomes the user message.
  EXPECT_EQ(msgs[2].Content, "see results");

  struct Case {
    json content;
    std::string text;
  };
  // Every content yields exactly one user message, even an empty one. A plain string keeps its
  // padding, while blank text blocks vanish. A non-text block such as tool_use is written as JSON
  // with sorted keys, and a number is rendered as text.
  const std::vector<Case> single = {
      {nullptr, ""},
      {"  plain  ", "  plain  "},
      {json::array({{{"type", "image"}}}), ""},
      {json::array({{{"type", "text"}, {"text", "  "}}, {{"type", "tool_use"}, {"id", "u"}}}),
       R"({"id":"u","type":"tool_use"})"},
      {7, "7"},
  };
  for (const Case& k : single) {
    auto m = anthropic::convertAnthropicUserMessageClaudeCode(k.content);
    ASSERT_EQ(m.size(), 1u) << k.content.dump();
    EXPECT_EQ(m[0].Role, "user");
    EXPECT_EQ(m[0].Content, k.text) << k.content.dump();
  }
}

// Null and an empty list both give the fixed placeholder. Text blocks are joined with newlines and
// their type is matched without case. Another block with a text field gives that text, and one
// without is dumped. Bare strings keep their padding. A lone object is read the same way as a list
// element, and scalars use the number rendering, so 1000000 becomes 1e+06.
TEST(ClaudeCodeAdapter, ToolResultContentTable) {
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "No content provided"},
      {"as is ", "as is "},
      {json::array(), "No content provided"},
      {json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "TEXT"}, {"text", "b"}}}), "a\nb"},
      {json::array({{{"type", "image"}, {"text", "caption"}}, {{"type", "image"}, {"src", "x"}}, " s ", 3}),
       "caption\n{\"src\":\"x\",\"type\":\"image\"}\n s \n3"},
      {{{"type", "Text"}, {"text", "one"}}, "one"},
      {{{"type", "json"}, {"value", 1}}, R"({"type":"json","value":1})"},
      {1000000, "1e+06"},
      {true, "true"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(anthropic::parseAnthropicToolResultContent(in), want) << in.dump();
}

// Thinking is dropped. Each text block is trimmed, then the blocks are concatenated with no
// separator, so "ab" and " cd " give "abcd". A tool_use keeps a trimmed name and its input as
// sorted JSON. A missing id gets a generated toolu_ id, a missing input gives "null", and a blank
// name drops the call.
TEST(ClaudeCodeAdapter, AssistantTurns) {
  auto [m, keep] = anthropic::convertAnthropicAssistantMessageClaudeCode(json::array({
      {{"type", "thinking"}, {"thinking", "hmm"}},
      {{"type", "text"}, {"text", "ab"}},
      {{"type", "text"}, {"text", " cd "}},
      {{"type", "tool_use"}, {"id", "u1"}, {"name", " read "}, {"input", {{"path", "a.txt"}, {"limit", 5}}}},
      {{"type", "tool_use"}, {"name", "ls"}},
      {{"type", "tool_use"}, {"id", "u3"}, {"name", " "}, {"input", json::object()}},
  }));
  EXPECT_TRUE(keep);
  EXPECT_EQ(m.Role, "assistant");
  EXPECT_EQ(m.Content, "abcd");
  ASSERT_EQ(m.ToolCalls.size(), 2u);
  EXPECT_EQ(m.ToolCalls[0].ID, "u1");
  EXPECT_EQ(m.ToolCalls[0].Type, "function");
  EXPECT_EQ(m.ToolCalls[0].Function.Name, "read");
  EXPECT_EQ(m.ToolCalls[0].Function.Arguments, R"({"limit":5,"path":"a.txt"})");
  EXPECT_THAT(m.ToolCalls[1].ID, testing::MatchesRegex("toolu_[0-9a-f]{16}"));
  EXPECT_EQ(m.ToolCalls[1].Function.Arguments, "null");

  // A turn of only thinking is not kept at all. Null content still keeps the turn, and a plain
  // string becomes the content unchanged.
  EXPECT_FALSE(anthropic::convertAnthropicAssistantMessageClaudeCode(json::array({{{"type", "thinking"}}})).second);
  EXPECT_TRUE(anthropic::convertAnthropicAssistantMessageClaudeCode(nullptr).second);
  EXPECT_EQ(anthropic::convertAnthropicAssistantMessageClaudeCode("said").first.Content, "said");
}

// An assistant turn with content "calling" and one call to f per id, used with tool() answers and
// user() turns to shape each sequence.
chat::ChatMessage assistantCalling(std::vector<std::string> ids) {
  chat::ChatMessage m{"assistant", "calling", {}, {}, {}, {}};
  for (auto& id : ids) m.ToolCalls.push_back({id, "function", {"f", "{}"}});
  return m;
}
chat::ChatMessage tool(std::string id) { return {"tool", "r", {}, {}, std::move(id), {}}; }
chat::ChatMessage user() { return {"user", "go on", {}, {}, {}, {}}; }

// An assistant's calls survive only if every non-blank id is answered by tool messages directly
// after it. Ids are trimmed when matching, and a non-tool message ends the answering run.
// Otherwise all its calls are removed along with the tool messages answering them, while the turn
// and its content stay. Blank ids are never required to be answered.
TEST(ClaudeCodeAdapter, OrphanedToolCalls) {
  struct Case {
    const char* name;
    std::vector<chat::ChatMessage> in;
    size_t kept;                     // tool calls left on the first message
    std::vector<std::string> roles;  // of the messages left
  };
  const std::vector<Case> cases = {
      // The answer to the kept-apart call goes with it.
      {"only a answered", {assistantCalling({"a", "b"}), tool("a"), user()}, 0, {"assistant", "user"}},
      {"both answered", {assistantCalling({"a", "b"}), tool(" b "), tool("a")}, 2, {"assistant", "tool", "tool"}},
      {"a user message first", {assistantCalling({"a", "b"}), user(), tool("a"), tool("b")}, 0, {"assistant", "user"}},
      {"last message", {assistantCalling({"a"})}, 0, {"assistant"}},
      {"blank ids only", {assistantCalling({" ", ""}), user()}, 2, {"assistant", "user"}},
      // Another turn's answered call keeps its tool message.
      {"two turns",
       {assistantCalling({"a"}), user(), assistantCalling({"c"}), tool("c"), tool(" a ")},
       0,
       {"assistant", "user", "assistant", "tool"}},
  };
  for (const Case& k : cases) {
    auto out = anthropic::sanitizeOrphanedToolCalls(k.in);
    std::vector<std::string> roles;
    for (const auto& m : out) roles.push_back(m.Role);
    EXPECT_EQ(roles, k.roles) << k.name;
    ASSERT_FALSE(out.empty()) << k.name;
    EXPECT_EQ(out[0].ToolCalls.size(), k.kept) << k.name;
    // The first message keeps its content whether or not its calls were removed.
    EXPECT_EQ(out[0].Content, "calling") << k.name;
  }
}

// The system text leads the conversation. The first call is answered by the tool_result that
// follows, so it stays. The second is followed by a user turn, so its calls are stripped but the
// assistant turn remains. The thinking-only turn and the bare tool role are dropped. " SYSTEM " is
// trimmed and case-folded into a late system message. A tool_choice of any becomes "required".
TEST(ClaudeCodeAdapter, ConversationConversion) {
  auto r = request();
  r.System = "sys";
  r.Messages = {
      {"user", "list files"},
      {"assistant", json::array({{{"type", "tool_use"}, {"id", "u1"}, {"name", "ls"}, {"input", {{"dir", "."}}}}})},
      {"user", json::array({{{"type", "tool_result"}, {"tool_use_id", "u1"}, {"content", "a.txt"}}})},
      {"assistant", json::array({{{"type", "tool_use"}, {"id", "u2"}, {"name", "cat"}, {"input", json::object()}}})},
      {"user", "never mind"},
      {"assistant", json::array({{{"type", "thinking"}, {"thinking", "..."}}})},
      {"tool", "dropped"},
      {" SYSTEM ", json::array({{{"type", "text"}, {"text", "late"}}})},
  };
  r.ToolChoice = {{"type", "any"}};
  auto out = anthropic::convertAnthropicToChatCompletionClaudeCode(r);
  ASSERT_TRUE(out) << out.error().message();
  std::vector<std::string> roles;
  for (const auto& m : out->Messages) roles.push_back(m.Role);
  EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "tool", "assistant", "user", "system"}));
  EXPECT_EQ(out->Messages[2].ToolCalls.size(), 1u);  // answered
  EXPECT_EQ(out->Messages[2].ToolCalls[0].Function.Arguments, R"({"dir":"."})");
  EXPECT_EQ(out->Messages[3].ToolCallID, "u1");
  EXPECT_TRUE(out->Messages[4].ToolCalls.empty());  // orphaned
  EXPECT_EQ(out->Messages[6].Content, "late");
  EXPECT_EQ(*out->ToolChoice, json("required"));

  // Once the thinking-only turn and the tool role are dropped, nothing of user or assistant
  // remains, so the conversion is refused.
  auto none = request();
  none.Messages = {{"assistant", json::array({{{"type", "thinking"}}})}, {"tool", "x"}};
  auto refused = anthropic::convertAnthropicToChatCompletionClaudeCode(none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "messages must contain at least one user/assistant message");
  // The model is checked after trimming, so a blank one is refused even though the messages are
  // valid.
  auto blank = request(" ");
  blank.Messages = {{"user", "x"}};
  EXPECT_EQ(anthropic::convertAnthropicToChatCompletionClaudeCode(blank).error().message(), "model is required");
}

// Null gives empty text and strings stay as they are. Numbers, integers included, use the shortest
// digits and switch to exponent form from a million up or below 1e-4, so 123456 stays plain but
// 1234567 becomes 1.234567e+06. Lists print as space-separated items in brackets, and objects as
// map[key:value] with sorted keys.
TEST(ClaudeCodeAdapter, ToStringTable) {
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, ""},           {" kept ", " kept "},     {1000000, "1e+06"},     {1234567, "1.234567e+06"},
      {123456, "123456"},      {2.5, "2.5"},             {0.0001, "0.0001"},     {0.00001, "1e-05"},
      {-3, "-3"},              {false, "false"},         {json::array({"a", 1}), "[a 1]"},
      {{{"b", 1}, {"a", "x"}}, "map[a:x b:1]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(anthropic::toString(in), want) << in.dump();
}

}  // namespace
