// An Anthropic Messages body bound and converted into a chat request (the plain
// path): the refusals, system and content flattening, roles, tools and the
// tool choice in the chat form.

#include <gtest/gtest.h>

#include "anthropic/messages.h"

namespace {

using nlohmann::json;

// Binds through the JSON text, the way a body arrives. A failed bind fails the test and returns an
// empty request, so the caller's own assertion still runs.
anthropic::AnthropicMessagesRequest bound(const json& body) {
  auto r = anthropic::BindAnthropicMessagesRequest(body.dump());
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : anthropic::AnthropicMessagesRequest{};
}

// The smallest body that binds: a model, a positive max_tokens and the given messages.
json base(json messages) { return {{"model", "m"}, {"max_tokens", 10}, {"messages", std::move(messages)}}; }

// Binding refusals name the field and the rule that failed. Conversion refusals are checked only
// on bodies that already bound, so the two sets of messages are tested apart.
TEST(AnthropicConvert, RefusalsBeforeTheChatPipeline) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // a part of the text
  };
  // The shared tail of each required-field message.
  const std::string required = "' failed on the 'required' tag";
  const std::vector<Case> binds = {
      {"not JSON", "{model:", "parse error"},
      {"no model", R"({"max_tokens":5,"messages":[]})", "'AnthropicMessagesRequest.Model' Error:Field validation for 'Model"},
      {"max_tokens 0", R"({"model":"m","max_tokens":0,"messages":[]})", "'MaxTokens" + required},
      {"no messages", R"({"model":"m","max_tokens":5})", "'Messages" + required},
      {"null messages", R"({"model":"m","max_tokens":5,"messages":null})", "'Messages" + required},
      {"max_tokens a text", R"({"model":"m","max_tokens":"5","messages":[]})",
       R"(json: cannot unmarshal string into field "max_tokens")"},
      {"content block list of the wrong type", R"({"model":"m","max_tokens":5,"messages":{}})",
       R"(cannot unmarshal object into field "messages")"},
  };
  for (const Case& k : binds) {
    auto r = anthropic::BindAnthropicMessagesRequest(k.body);
    ASSERT_FALSE(r) << k.name;
    EXPECT_NE(r.error().message().find(k.error), std::string::npos) << k.name << ": " << r.error().message();
  }
  // Every missing field is reported, one line each.
  auto all = anthropic::BindAnthropicMessagesRequest("{}");
  ASSERT_FALSE(all);
  // "{}" lacks model, max_tokens and messages, so three lines are joined by two newlines.
  EXPECT_EQ(std::count(all.error().message().begin(), all.error().message().end(), '\n'), 2);

  // These bind, since a padded model is non-empty, a negative max_tokens is not zero, and an empty
  // or role-less list is a list, yet conversion refuses them. The model is checked trimmed, and
  // tool and unknown roles do not count as conversation.
  const std::vector<std::pair<json, std::string>> converts = {
      {{{"model", "  "}, {"max_tokens", 5}, {"messages", json::array({{{"role", "user"}, {"content", "x"}}})}},
       "model is required"},
      {{{"model", "m"}, {"max_tokens", -1}, {"messages", json::array({{{"role", "user"}, {"content", "x"}}})}},
       "max_tokens must be > 0"},
      {base(json::array({{{"role", "tool"}, {"content", "x"}}, {{"role", "other"}, {"content", "y"}}})),
       "messages must contain at least one user/assistant message"},
      {base(json::array()), "messages must contain at least one user/assistant message"},
  };
  for (const auto& [body, error] : converts) {
    auto r = anthropic::convertAnthropicToChatCompletion(bound(body));
    ASSERT_FALSE(r) << body.dump();
    // Conversion refusals are compared whole, not by substring as the binding ones are.
    EXPECT_EQ(r.error().message(), error);
  }
}

// Text blocks of the system list are joined with newlines into the first message. The role " USER
// " is trimmed and case-folded. The image and the blank text are dropped, and the tool_result is
// dumped as sorted JSON. The Tool role is dropped, null content gives empty assistant text, and a
// late system message stays in place.
TEST(AnthropicConvert, SystemRolesAndContent) {
  json body = base(json::array({
      {{"role", " USER "},
       {"content",
        json::array({{{"type", "text"}, {"text", "look"}},
                     {{"type", "image"}, {"source", {{"type", "base64"}, {"data", "AAAA"}}}},
                     {{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "42"}},
                     {{"type", "text"}, {"text", "   "}}})}},
      {{"role", "Tool"}, {"content", "dropped"}},
      {{"role", "assistant"}, {"content", nullptr}},
      {{"role", "system"}, {"content", "late system"}},
  }));
  body["system"] = json::array({{{"type", "text"}, {"text", "be brief"}}, {{"type", "text"}, {"text", "be kind"}}});
  body["temperature"] = 0;
  body["stream"] = true;
  auto r = anthropic::convertAnthropicToChatCompletion(bound(body));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Messages.size(), 4u);
  EXPECT_EQ(r->Messages[0].Role, "system");
  EXPECT_EQ(r->Messages[0].Content, "be brief\nbe kind");
  EXPECT_EQ(r->Messages[1].Role, "user");
  EXPECT_EQ(r->Messages[1].Content, "look\n" + json({{"content", "42"}, {"tool_use_id", "t1"}, {"type", "tool_result"}}).dump());
  EXPECT_EQ(r->Messages[2].Role, "assistant");
  EXPECT_EQ(r->Messages[2].Content, "");
  EXPECT_EQ(r->Messages[3].Content, "late system");
  EXPECT_EQ(r->Model, "m");
  EXPECT_EQ(r->MaxTokens, 10);
  EXPECT_TRUE(r->Stream);
  EXPECT_EQ(r->Temperature, 0);

  // A system text alone is a message; a blank one is none.
  json onlySystem = base(json::array());
  onlySystem["system"] = "  you are terse ";
  auto s = anthropic::convertAnthropicToChatCompletion(bound(onlySystem));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Messages.size(), 1u);
  EXPECT_EQ(s->Messages[0].Content, "  you are terse ");
  onlySystem["system"] = " ";
  EXPECT_FALSE(anthropic::convertAnthropicToChatCompletion(bound(onlySystem)));
}

// In a list, only lowercase text blocks give their text, untrimmed, and only the first survives
// here. A bare string and a block typed TEXT are both dropped, while a tool_use block is dumped
// whole with sorted keys. A scalar or a lone object is written as JSON.
TEST(AnthropicConvert, FlattenTable) {
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, ""},
      {"as is  ", "as is  "},
      {json::array({{{"type", "text"}, {"text", " a "}}, "skipped", {{"type", "TEXT"}, {"text", "b"}}}), " a "},
      {json::array({{{"type", "tool_use"}, {"id", "x"}, {"input", json::object()}, {"name", "f"}}}),
       R"({"id":"x","input":{},"name":"f","type":"tool_use"})"},
      {42, "42"},
      {{{"k", "v"}}, R"({"k":"v"})"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(anthropic::flattenAnthropicContent(in), want) << in.dump();
}

// Tool names are trimmed and a blank-named tool is dropped. input_schema becomes Parameters, and
// its absence leaves Parameters empty. A choice of tool with a name becomes the function form.
TEST(AnthropicConvert, ToolsAndToolChoiceInTheChatForm) {
  json body = base(json::array({{{"role", "user"}, {"content", "weather?"}}}));
  body["tools"] = json::array({
      {{"name", " get_weather "}, {"description", "Weather of a city"},
       {"input_schema", {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}}}},
      {{"name", "  "}, {"description", "dropped"}},
      {{"name", "now"}},
  });
  body["tool_choice"] = {{"type", "tool"}, {"name", "get_weather"}};
  auto r = anthropic::convertAnthropicToChatCompletion(bound(body));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Tools.size(), 2u);
  EXPECT_EQ(r->Tools[0].Type, "function");
  EXPECT_EQ(r->Tools[0].Function->Name, "get_weather");
  EXPECT_EQ(r->Tools[0].Function->Description, "Weather of a city");
  EXPECT_EQ(r->Tools[0].Function->Parameters->at("properties").at("city").at("type"), "string");
  EXPECT_FALSE(r->Tools[1].Function->Parameters);
  EXPECT_EQ(*r->ToolChoice, json({{"type", "function"}, {"function", {{"name", "get_weather"}}}}));
  // The chat request carries them as a chat client would send them.
  json sent = json::parse(chat::ToJSON(*r).dump());
  // A tool without description or schema is sent with only its type and name, with no empty keys.
  EXPECT_EQ(sent["tools"][1], json({{"type", "function"}, {"function", {{"name", "now"}}}}));

  // auto, any and none map to the chat strings, and disable_parallel_tool_use is ignored. A tool
  // choice without a usable name, a type in capitals, or a non-object all give no choice at all.
  const std::vector<std::pair<json, std::optional<json>>> choices = {
      {{{"type", "auto"}}, json("auto")},
      {{{"type", "any"}, {"disable_parallel_tool_use", true}}, json("required")},
      {{{"type", "none"}}, json("none")},
      {{{"type", "tool"}, {"name", "f"}}, json({{"type", "function"}, {"function", {{"name", "f"}}}})},
      {{{"type", "tool"}}, std::nullopt},
      {{{"type", "tool"}, {"name", " "}}, std::nullopt},
      {{{"type", "AUTO"}}, std::nullopt},
      {"auto", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [in, want] : choices) EXPECT_EQ(anthropic::convertAnthropicToolChoice(in), want) << in.dump();
}

}  // namespace
