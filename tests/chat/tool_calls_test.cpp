// Tool-aware provider calls against the loopback fake: the body each provider
// family receives, the answer mapped back, the second Z.AI endpoint, the key
// aliases and the error texts.

#include <gtest/gtest.h>

#include "chat/tool_calls.h"
#include "support/chat_fixture.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

class ToolCalls : public apitest::ChatFixture {
 protected:
  // Each key is "sk-" plus its provider, so the Authorization header names which key served a
  // call. The gemini key holds "/", "+" and "=" to exercise URL escaping.
  void SetUp() override {
    ChatFixture::SetUp();
    for (const char* p : {"openrouter", "anthropic", "groq", "mistral", "moonshot", "alibaba", "nvidia", "deepseek"}) {
      keys_->SetKeyInMemory(p, std::string("sk-") + p);
    }
    // The Z.AI system key is stored under one spelling only. Later cases read it back through the
    // others.
    keys_->SetKeyInMemory("zai", "sk-zai-system");
    keys_->SetKeyInMemory("gemini", "g-key/+=");
    // Every provider family points at the loopback fake. "zhipu" points at a second fake, giving
    // Z.AI its second endpoint.
    llm::ClientOptions opts;
    for (const char* p : {"openai", "openrouter", "anthropic", "groq", "mistral", "moonshot", "alibaba", "nvidia",
                          "deepseek", "z-ai"}) {
      opts.base_urls[p] = cloud_.BaseURL();
    }
    opts.base_urls["zhipu"] = mainland_.BaseURL();
    // The client is built with no configured models. Only keys and base URLs drive these calls.
    client_ = std::make_shared<llm::Client>(std::vector<llm::LLMConfig>{}, keys_, opts);
    // The fixture's server takes this client: a second server on the same store would
    // seed the default users a second time, racing the first.
    server_->llm = client_;
  }

  platform::Result<chat::toolAwareProviderResponse> call(const std::string& provider, const std::string& model,
                                                        const chat::ChatCompletionRequest& req) {
    // Every call runs as user "u" with a background context, so user keys set for "u" apply.
    return chat::generateToolAwareChatCompletion(server_->chatServices, platform::Context::Background(), "u", provider, model, req);
  }

  // A conversation with a system text, a call and its result, and one tool.
  static chat::ChatCompletionRequest conversation() {
    // Two system texts, of which only the last is expected to survive on Anthropic and Google. It
    // also holds an assistant turn with null content and a call, an assistant turn of blanks, the
    // call's result, and three tools including a blank-named one. tool_choice is "required".
    auto bound = chat::BindChatCompletionRequest(R"({
      "messages": [
        {"role": "system", "content": "first"},
        {"role": "system", "content": "be brief"},
        {"role": "user", "content": "weather in Bern?"},
        {"role": "assistant", "content": null,
         "tool_calls": [{"id": "call_9", "type": "function",
                         "function": {"name": "get_weather", "arguments": "{\"city\":\"Bern\"}"}}]},
        {"role": "assistant", "content": "  "},
        {"role": "tool", "tool_call_id": "call_9", "content": "sunny"}
      ],
      "tools": [{"type": "function", "function": {"name": "get_weather", "description": "Weather now",
                 "parameters": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}},
                {"type": "function", "function": {"name": "noop"}},
                {"type": "function", "function": {"name": "  "}}],
      "tool_choice": "required"
    })");
    // A binding failure prints its message here rather than failing later in each test.
    EXPECT_TRUE(bound) << bound.error().message();
    return *bound;
  }

  // The second fake, reached through the "zhipu" base URL.
  FakeProvider mainland_;
};

TEST_F(ToolCalls, OpenAICompatibleBodiesAndAnswer) {
  json message = {{"role", "assistant"},
                  {"content", nullptr},
                  {"tool_calls", {{{"id", "c1"}, {"type", "function"},
                                   {"function", {{"name", "get_weather"}, {"arguments", "{\"city\":\"Bern\"}"}}}}}}};
  json answer = wire::ChatCompletion(message);
  answer["choices"][0]["finish_reason"] = "tool_calls";
  answer["usage"] = {{"prompt_tokens", 120}, {"completion_tokens", 9}};
  // The same tool-call answer is served at each family's path, so only the path and header tell
  // the cases apart.
  for (const char* path : {"/v1/chat/completions", "/api/v1/chat/completions", "/openai/v1/chat/completions",
                           "/compatible-mode/v1/chat/completions"}) {
    cloud_.On("POST", path, FakeReply::Json(answer));
  }

  chat::ChatCompletionRequest req = conversation();
  req.MaxTokens = 500;
  struct Case {
    std::string provider, model, path, tokenKey, auth;
  };
  // The openai key "sk-test" is not set in SetUp and comes from the fixture. o3-mini takes
  // max_completion_tokens where gpt-4o takes max_tokens. "OpenAI" matches without case, and
  // "dashscope" and "moonshotai" reach the alibaba and moonshot keys.
  const std::vector<Case> cases = {
      {"openai", "o3-mini", "/v1/chat/completions", "max_completion_tokens", "Bearer sk-test"},
      {"OpenAI", "gpt-4o", "/v1/chat/completions", "max_tokens", "Bearer sk-test"},
      {"openrouter", "o3-mini", "/api/v1/chat/completions", "max_tokens", "Bearer sk-openrouter"},
      {"groq", "llama-x", "/openai/v1/chat/completions", "max_tokens", "Bearer sk-groq"},
      {"dashscope", "qwen-max", "/compatible-mode/v1/chat/completions", "max_tokens", "Bearer sk-alibaba"},
      {"moonshotai", "kimi", "/v1/chat/completions", "max_tokens", "Bearer sk-moonshot"},
  };
  for (const Case& k : cases) {
    auto r = call(k.provider, k.model, req);
    ASSERT_TRUE(r) << k.provider << ": " << r.error().message();
    auto sent = cloud_.Last();
    EXPECT_EQ(sent->path, k.path) << k.provider;
    EXPECT_EQ(sent->Header("Authorization"), k.auth) << k.provider;
    json body = sent->Json();
    EXPECT_EQ(body["model"], k.model);
    EXPECT_EQ(body[k.tokenKey], 500) << k.provider;
    // Exactly five keys, so nothing else, such as temperature, is sent.
    EXPECT_EQ(body.size(), 5u) << body.dump();  // model, messages, the limit, tools, tool_choice
    EXPECT_EQ(body["tool_choice"], "required");
    // OpenAI-compatible bodies keep all three tools and all six messages as given, including the
    // blank-named tool and the blank assistant turn.
    EXPECT_EQ(body["tools"].size(), 3u);  // passed on unchanged
    EXPECT_EQ(body["messages"].size(), 6u);
    EXPECT_EQ(body["messages"][3]["tool_calls"][0]["function"]["name"], "get_weather");
    EXPECT_EQ(body["messages"][5]["tool_call_id"], "call_9");

    EXPECT_EQ(r->Message.Role, "assistant");
    // The null content comes back as an empty string beside the call.
    EXPECT_EQ(r->Message.Content, "");
    ASSERT_EQ(r->Message.ToolCalls.size(), 1u);
    EXPECT_EQ(r->Message.ToolCalls[0].Function.Arguments, "{\"city\":\"Bern\"}");
    EXPECT_EQ(r->FinishReason, "tool_calls");
    EXPECT_EQ(r->PromptTokens, 120);
    EXPECT_EQ(r->CompletionTokens, 9);
  }

  // No limit, temperature 0 and thinking: none of them sent; enable_thinking is.
  req.MaxTokens = 0;
  req.Temperature = 0;
  req.EnableThinking = true;
  req.ReasoningEffort = "high";
  ASSERT_TRUE(call("openai", "gpt-4o", req));
  json body = cloud_.Last()->Json();
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_FALSE(body.contains("temperature"));
  EXPECT_FALSE(body.contains("reasoning_effort"));
  EXPECT_EQ(body["enable_thinking"], true);
  // A non-zero temperature is sent as given.
  req.Temperature = 0.5;
  ASSERT_TRUE(call("openai", "gpt-4o", req));
  EXPECT_EQ(cloud_.Last()->Json()["temperature"], 0.5);
}

TEST_F(ToolCalls, OpenAICompatibleAnswers) {
  chat::ChatCompletionRequest req = conversation();
  struct Case {
    const char* name;
    json reply;
    std::string content, reasoning, finish, error;
  };
  // Content as blocks: texts join into "ab", the thinking block's text becomes reasoning, and the
  // image block is ignored.
  json blocks = wire::ChatCompletion({{"content", {{{"type", "text"}, {"text", "a"}},
                                                   {{"type", "thinking"}, {"thinking", {{{"text", "hm"}}}}},
                                                   {{"type", "image"}},
                                                   {{"type", "text"}, {"text", "b"}}}}});
  // Without a finish_reason the answer reports "stop".
  blocks["choices"][0].erase("finish_reason");
  const std::vector<Case> cases = {
      {"blocks joined, thinking apart, no finish reason", blocks, "ab", "hm", "stop", ""},
      {"reasoning_content first", wire::ChatCompletion({{"content", "x"}, {"reasoning_content", "why"}}), "x", "why",
       "stop", ""},
      {"empty message", wire::ChatCompletion({{"content", ""}}), "", "", "", 
       "empty assistant message (no content and no tool calls)"},
      {"no choices", wire::EmptyChatCompletion(), "", "", "", "no choices in openai response"},
  };
  for (const Case& k : cases) {
    cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(k.reply));
    auto r = call("openai", "gpt-4o", req);
    // Error rows check only the message and skip the field checks.
    if (!k.error.empty()) {
      ASSERT_FALSE(r) << k.name;
      EXPECT_EQ(r.error().message(), k.error) << k.name;
      continue;
    }
    ASSERT_TRUE(r) << k.name << ": " << r.error().message();
    EXPECT_EQ(r->Message.Content, k.content) << k.name;
    EXPECT_EQ(r->Message.ReasoningContent, k.reasoning) << k.name;
    EXPECT_EQ(r->FinishReason, k.finish) << k.name;
  }
}

TEST_F(ToolCalls, ZAIHasASecondEndpointAndKeyAliases) {
  chat::ChatCompletionRequest req = conversation();
  // The first Z.AI endpoint answers 503, so the call moves on to the mainland one.
  cloud_.On("POST", "/api/paas/v4/chat/completions", FakeReply::Text("busy", 503));
  mainland_.On("POST", "/api/paas/v4/chat/completions", FakeReply::Json(wire::ChatText("from the mainland")));
  auto r = call("z.ai", "glm-4.6", req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Message.Content, "from the mainland");
  // The system key stored as "zai" serves every spelling of the provider.
  EXPECT_EQ(mainland_.Last()->Header("Authorization"), "Bearer sk-zai-system");
  EXPECT_EQ(cloud_.Last()->Header("Authorization"), "Bearer sk-zai-system");

  // A user key under any alias comes first.
  ASSERT_TRUE(keys_->SetUserKey("u", "zhipu", "sk-user-zhipu"));
  ASSERT_TRUE(call("z-ai", "glm-4.6", req));
  EXPECT_EQ(mainland_.Last()->Header("Authorization"), "Bearer sk-user-zhipu");

  mainland_.On("POST", "/api/paas/v4/chat/completions", FakeReply::Text("down too", 500));
  r = call("zai", "glm-4.6", req);
  ASSERT_FALSE(r);
  // With both endpoints down, the error names "zai" and quotes the last endpoint's status and
  // body.
  EXPECT_EQ(r.error().message(), "zai error 500: down too");
  // Aliases come out trimmed and lower-cased, in this order, for any spelling.
  EXPECT_EQ(chat::providerKeyAliases(" Z.AI "), (std::vector<std::string>{"z-ai", "zai", "z.ai", "zhipu"}));
}

TEST_F(ToolCalls, AnthropicBodyAndAnswer) {
  json reply = wire::AnthropicMessage(
      {{{"type", "thinking"}, {"thinking", "let me see"}, {"signature", "s"}},
       {{"type", "text"}, {"text", "Checking."}},
       {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "get_weather"}, {"input", {{"city", "Bern"}}}}});
  // stop_reason "tool_use" should come back as "tool_calls".
  reply["stop_reason"] = "tool_use";
  cloud_.On("POST", "/v1/messages", FakeReply::Json(reply));

  chat::ChatCompletionRequest req = conversation();
  auto r = call("anthropic", "claude-sonnet-4", req);
  ASSERT_TRUE(r) << r.error().message();
  auto sent = cloud_.Last();
  // The key travels in x-api-key with a fixed anthropic-version header, not as a bearer token.
  EXPECT_EQ(sent->Header("x-api-key"), "sk-anthropic");
  EXPECT_EQ(sent->Header("anthropic-version"), "2023-06-01");
  json body = sent->Json();
  EXPECT_EQ(body["system"], "be brief");
  // With no limit asked, 1024 is sent, since the Anthropic body always carries max_tokens.
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_FALSE(body.contains("temperature"));
  // "required" becomes {"type": "any"}.
  EXPECT_EQ(body["tool_choice"], json({{"type", "any"}}));
  // parameters become input_schema. noop gets an empty object schema. The blank-named tool is
  // dropped.
  EXPECT_EQ(body["tools"], json::parse(R"([
    {"name": "get_weather", "description": "Weather now",
     "input_schema": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}},
    {"name": "noop", "input_schema": {"type": "object", "properties": {}}}])"));
  // System texts and the blank assistant turn are removed. The call's argument string becomes an
  // input object, and the tool result travels as a user turn of tool_result blocks.
  EXPECT_EQ(body["messages"], json::parse(R"([
    {"role": "user", "content": "weather in Bern?"},
    {"role": "assistant", "content": [{"type": "tool_use", "id": "call_9", "name": "get_weather",
                                       "input": {"city": "Bern"}}]},
    {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "call_9", "content": "sunny"}]}])"));

  EXPECT_EQ(r->Message.Content, "Checking.");
  EXPECT_EQ(r->Message.ReasoningContent, "let me see");
  ASSERT_EQ(r->Message.ToolCalls.size(), 1u);
  EXPECT_EQ(r->Message.ToolCalls[0].ID, "toolu_1");
  EXPECT_EQ(r->Message.ToolCalls[0].Type, "function");
  // The tool_use input is serialised back into the argument string, type "function".
  EXPECT_EQ(json::parse(r->Message.ToolCalls[0].Function.Arguments), json({{"city", "Bern"}}));
  EXPECT_EQ(r->FinishReason, "tool_calls");
  EXPECT_EQ(r->PromptTokens, 5);

  // The tool_choice mapping.
  const std::vector<std::pair<json, json>> choices = {
      {"auto", {{"type", "auto"}}},
      {"none", {{"type", "none"}}},
      {{{"type", "function"}, {"function", {{"name", "get_weather"}}}}, {{"type", "tool"}, {"name", "get_weather"}}},
      {"sometimes", nullptr},
  };
  // An unknown choice sends no tool_choice: value() reads an absent key as null.
  for (const auto& [in, out] : choices) {
    req.ToolChoice = in;
    ASSERT_TRUE(call("anthropic", "claude-sonnet-4", req));
    json sentChoice = cloud_.Last()->Json().value("tool_choice", json());
    EXPECT_EQ(sentChoice, out) << in.dump();
  }

  // An answer with no blocks at all is an error.
  cloud_.On("POST", "/v1/messages", FakeReply::Json(wire::AnthropicMessage(json::array())));
  r = call("anthropic", "claude-sonnet-4", req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "empty anthropic response (no text and no tool_use blocks)");
}

// Anthropic refuses a tool_use whose input is not an object: blank, null and
// malformed arguments become objects, as the reply mapping reads them back.
TEST_F(ToolCalls, AnthropicGetsAnObjectForEveryToolInput) {
  // Any text reply will do; the assertions are on the request body.
  cloud_.On("POST", "/v1/messages", FakeReply::Json(wire::AnthropicMessage({{{"type", "text"}, {"text", "ok"}}})));
  chat::ChatCompletionRequest req = conversation();
  // The user's question, then one assistant turn whose four calls are all answered.
  req.Messages.resize(3);
  chat::ChatMessage asked{.Role = "assistant"};
  // Arguments blank, malformed, " null " and a valid object.
  asked.ToolCalls = {{"c1", "function", {"f", ""}},
                     {"c2", "function", {"f", "{oops"}},
                     {"c3", "function", {"f", " null "}},
                     {"c4", "function", {"f", R"({"a":1})"}}};
  req.Messages.push_back(asked);
  for (const char* id : {"c1", "c2", "c3", "c4"}) {
    req.Messages.push_back(chat::ChatMessage{.Role = "tool", .Content = "done", .ToolCallID = id});
  }
  ASSERT_TRUE(call("anthropic", "claude-sonnet-4", req));
  const json sent = cloud_.Last()->Json();
  json inputs = json::array();
  // Collects the input of every tool_use block across assistant turns, in order.
  for (const json& m : sent["messages"]) {
    if (m["role"] != "assistant") continue;
    for (const json& block : m["content"]) {
      if (block["type"] == "tool_use") inputs.push_back(block["input"]);
    }
  }
  // Blank and null become {}, malformed text is kept under "raw", and a valid object passes as is.
  EXPECT_EQ(inputs, json::parse(R"([{}, {"raw": "{oops"}, {}, {"a": 1}])"));
}

TEST_F(ToolCalls, GoogleBodyAndAnswer) {
  // ScopedEnv points the Google base at the fake under "/v1beta/" for this test only.
  testsupport::ScopedEnv base{"GOOGLE_API_BASE", cloud_.BaseURL() + "/v1beta/"};
  cloud_.On("POST", "/v1beta/models/gemini-2.5-flash:generateContent",
            FakeReply::Json(wire::GeminiContent(
                {{{"text", "thinking aloud"}, {"thought", true}},
                 {{"functionCall", {{"name", "get_weather"}, {"args", {{"city", "Bern"}}}}}}})));
  chat::ChatCompletionRequest req = conversation();
  req.MaxTokens = 64;
  // The thinking budget of 256 and the limit of 64 both land in generationConfig.
  req.Thinking = chat::ThinkingParam{"enabled", 256};
  auto r = call("gemini", "gemini-2.5-flash", req);
  ASSERT_TRUE(r) << r.error().message();
  auto sent = cloud_.Last();
  // The key goes in the query string, compared after decoding against the raw key.
  EXPECT_EQ(sent->Query("key"), "g-key/+=");  // the user-less system key under the "gemini" alias
  json body = sent->Json();
  EXPECT_EQ(body["systemInstruction"], json::parse(R"({"parts": [{"text": "be brief"}]})"));
  EXPECT_EQ(body["generationConfig"], json::parse(R"({"maxOutputTokens": 64, "thinkingConfig": {"thinkingBudget": 256}})"));
  // The blank-named tool is dropped, leaving two declarations. noop gets an empty object as
  // parameters.
  EXPECT_EQ(body["tools"][0]["functionDeclarations"].size(), 2u);
  EXPECT_EQ(body["tools"][0]["functionDeclarations"][1], json::parse(R"({"name": "noop",
             "parameters": {"type": "object", "properties": {}}})"));
  // The assistant turn takes role "model". The result takes role "function", named after the call
  // it answers (call_9 is get_weather), with the text wrapped as {"result": ...}.
  EXPECT_EQ(body["contents"], json::parse(R"([
    {"role": "user", "parts": [{"text": "weather in Bern?"}]},
    {"role": "model", "parts": [{"functionCall": {"name": "get_weather", "args": {"city": "Bern"}}}]},
    {"role": "function", "parts": [{"functionResponse": {"name": "get_weather", "response": {"result": "sunny"}}}]}])"));

  EXPECT_EQ(r->Message.Content, "");
  EXPECT_EQ(r->Message.ReasoningContent, "thinking aloud");
  ASSERT_EQ(r->Message.ToolCalls.size(), 1u);
  // Gemini calls carry no id, so one is made from "call_" and the function name. The args are
  // written back as compact JSON.
  EXPECT_TRUE(r->Message.ToolCalls[0].ID.starts_with("call_get_weather_"));
  EXPECT_EQ(r->Message.ToolCalls[0].Function.Arguments, R"({"city":"Bern"})");
  EXPECT_EQ(r->FinishReason, "tool_calls");
  EXPECT_EQ(r->PromptTokens, 5);
  EXPECT_EQ(r->CompletionTokens, 7);

  // A result whose call is not in the conversation is named by the message's name, else its id.
  req.Messages = {{"tool", "r1", {}, {}, "call_x", "lookup"}, {"tool", "r2", {}, {}, "call_y", {}}};
  // "google" reaches the same family as "gemini".
  ASSERT_TRUE(call("google", "gemini-2.5-flash", req));
  json contents = cloud_.Last()->Json()["contents"];
  EXPECT_EQ(contents[0]["parts"][0]["functionResponse"]["name"], "lookup");
  EXPECT_EQ(contents[1]["parts"][0]["functionResponse"]["name"], "call_y");

  cloud_.On("POST", "/v1beta/models/gemini-2.5-flash:generateContent",
            FakeReply::Json({{"candidates", json::array()}}));
  r = call("google", "gemini-2.5-flash", req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "google response missing candidates");
}

// The error text is "<provider> error <status>: " plus the first 1000 bytes of the body and "...".
// Every form of the key, plain or URL-escaped, is replaced by "[redacted]".
TEST_F(ToolCalls, ErrorTextsQuoteTheBodyWithoutTheKey) {
  testsupport::ScopedEnv base{"GOOGLE_API_BASE", cloud_.BaseURL()};
  chat::ChatCompletionRequest req = conversation();
  struct Case {
    std::string provider, prefix, key, escaped;
  };
  const std::vector<Case> cases = {
      {"openai", "openai error 401: ", "sk-test", "sk-test"},
      {"anthropic", "anthropic error 401: ", "sk-anthropic", "sk-anthropic"},
      {"google", "google error 401: ", "g-key/+=", "g-key%2F%2B%3D"},
  };
  for (const Case& k : cases) {
    // The provider echoes the key in use, plain and URL-escaped, before 5,000 bytes.
    cloud_.OnAny(FakeReply::Text("key " + k.key + " and " + k.escaped + " " + std::string(5000, 'x'), 401));
    // The same model name for each provider. Only the family decides the endpoint.
    auto r = call(k.provider, "m-gpt", req);
    ASSERT_FALSE(r) << k.provider;
    const std::string& text = r.error().message();
    EXPECT_TRUE(text.starts_with(k.prefix)) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("x...")) << k.provider;
    // Prefix, 1000 kept bytes and the three-byte ellipsis, whatever the 5,000-byte body.
    EXPECT_EQ(text.size(), k.prefix.size() + 1000 + 3);
    EXPECT_EQ(text.find(k.key), std::string::npos) << text.substr(0, 80);
    EXPECT_EQ(text.find(k.escaped), std::string::npos) << text.substr(0, 80);
    EXPECT_NE(text.find("[redacted]"), std::string::npos) << text.substr(0, 80);
  }
  // A refused connection quotes the address: never the key.
  testsupport::ScopedEnv gone{"GOOGLE_API_BASE", FakeProvider::UnreachableURL()};
  // A refused connection quotes the address, but the key carried in its query string must not
  // appear.
  auto r = call("google", "gemini-2.5-flash", req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("g-key"), std::string::npos) << r.error().message();

  // The refusals before any call.
  EXPECT_EQ(call("ollama", "qwen", req).error().message(), "provider 'ollama' model 'qwen' is not tool-capable");
  EXPECT_EQ(call("acme", "m", req).error().message(), "provider 'acme' tool-calling passthrough is not implemented");
  EXPECT_EQ(call("mistral", "m", req).error().message().substr(0, 13), "mistral error");
  // An empty stored key counts as none, and the call is refused before sending.
  keys_->SetKeyInMemory("deepseek", "");
  EXPECT_EQ(call("deepseek", "deepseek-chat", req).error().message(),
            "no api key configured for provider 'deepseek'");
}

}  // namespace
