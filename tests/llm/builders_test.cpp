#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_fixture.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;
namespace wire = testsupport::wire;
using ::testing::HasSubstr;

const json kUserMessages = json::array({{{"role", "user"}, {"content", "Hello"}}});

// One builder as a provider sees it.
struct WireCase {
  std::string modelID;
  std::string keyName;  // the per-user key stored for u1
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // "?key" checks the query instead
  std::vector<std::string> noHeaders;
  json body;  // the whole request body for maxTokens 100, temperature 0.5
  json reply;
  std::string text, reasoning;
  std::string statusFailure;  // for a 429 reply with body {"error":"slow down"}
};

std::vector<WireCase> wireCases() {
  const std::string bearer = "Bearer key-1";
  auto chat = [](std::string model) {
    return json{{"model", model}, {"messages", kUserMessages}, {"max_tokens", 100}, {"temperature", 0.5}};
  };
  const std::string slow = R"({"error":"slow down"})";
  return {
      {"openai/gpt-4o", "openai", "/v1/chat/completions", {{"Authorization", bearer}}, {}, chat("gpt-4o"),
       wire::ChatCompletion(json{{"content", " Hi "}, {"reasoning", "R"}}), " Hi ", "R",
       "openai error 429: " + slow},
      {"openai/gpt-5-mini", "openai", "/v1/responses", {{"Authorization", bearer}}, {},
       {{"model", "gpt-5-mini"}, {"input", "Hello"}, {"max_output_tokens", 100}},
       wire::Responses(json::array({{{"type", "message"},
                                     {"content", json::array({{{"type", "output_text"}, {"text", "Hi"}}})}}})),
       "Hi", "", "openai error 429: " + slow},
      {"openrouter/vendor/x:free", "openrouter", "/api/v1/chat/completions",
       {{"Authorization", bearer}, {"HTTP-Referer", "http://localhost:4242"}, {"X-Title", "Marvetide"}}, {},
       chat("vendor/x"), wire::ChatCompletion(json{{"content", "  Hi  "}, {"reasoning", "R"}}), "Hi", "",
       "openrouter error 429: " + slow},
      {"google/gemini-2.5-flash", "google", "/v1beta/models/gemini-2.5-flash:generateContent", {{"?key", "key-1"}},
       {"Authorization"},
       {{"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", "Hello"}}})}}})},
        {"generationConfig", {{"maxOutputTokens", 100}, {"temperature", 0.5}}}},
       wire::GeminiContent(json::array({{{"text", "Hel"}, {"thought", "T1"}}, {{"text", "lo"}, {"thought", "T2"}}})),
       "Hello", "T1T2", "google error 429: " + slow},
      {"nvidia/meta/llama-3.1-8b-instruct", "nvidia", "/v1/chat/completions", {{"Authorization", bearer}}, {},
       chat("meta/llama-3.1-8b-instruct"), wire::ChatCompletion(json{{"content", "Hi"}, {"reasoning_content", "R"}}),
       "Hi", "", "nvidia error: 429 Too Many Requests"},
      {"anthropic/claude-sonnet-4", "anthropic", "/v1/messages",
       {{"x-api-key", "key-1"}, {"anthropic-version", "2023-06-01"}}, {"Authorization"}, chat("claude-sonnet-4"),
       wire::AnthropicMessage(json::array({{{"type", "thinking"}, {"thinking", "T"}, {"signature", "s"}},
                                           {{"type", "text"}, {"text", "Hel"}},
                                           {{"type", "text"}, {"text", "lo"}}})),
       "Hello", "T", "anthropic error 429: " + slow},
      {"groq/llama-3.3-70b", "groq", "/openai/v1/chat/completions", {{"Authorization", bearer}}, {},
       chat("llama-3.3-70b"), wire::ChatCompletion(json{{"content", "Hi"}, {"reasoning_content", "R"}}), "Hi", "",
       "groq error 429: " + slow},
      {"deepseek/deepseek-reasoner", "deepseek", "/v1/chat/completions", {{"Authorization", bearer}}, {},
       chat("deepseek-reasoner"), wire::ChatCompletion(json{{"content", "Hi"}, {"reasoning_content", "R"}}), "Hi",
       "R", "deepseek error 429: " + slow},
      {"mistral/magistral-medium", "mistral", "/v1/chat/completions", {{"Authorization", bearer}}, {},
       chat("magistral-medium"),
       wire::ChatCompletion(json{
           {"content", json::array({{{"type", "thinking"},
                                     {"thinking", json::array({{{"type", "text"}, {"text", "A"}},
                                                               {{"type", "text"}, {"text", "B"}}})}},
                                    {{"type", "text"}, {"text", "C"}}})}}),
       "C", "AB", "mistral error 429: " + slow},
      {"moonshotai/kimi-k2", "moonshotai", "/v1/chat/completions", {{"Authorization", bearer}}, {},
       chat("kimi-k2"), wire::ChatText("Hi"), "Hi", "", "moonshot error 429: " + slow},
      {"dashscope/qwen-max", "dashscope", "/compatible-mode/v1/chat/completions", {{"Authorization", bearer}}, {},
       chat("qwen-max"), wire::ChatCompletion(json{{"content", "Hi"}, {"reasoning_content", "R"}}), "Hi", "R",
       "alibaba error 429: " + slow},
      {"zhipu/glm-4", "zhipu", "/api/paas/v4/chat/completions", {{"Authorization", bearer}}, {}, chat("glm-4"),
       wire::ChatText("Hi"), "Hi", "", "z-ai error 429: " + slow},
  };
}

class Builders : public llmtest::ClientTest {};

TEST_F(Builders, EveryBuilderSpeaksItsProvidersFormat) {
  for (const auto& c : wireCases()) {
    SCOPED_TRACE(c.modelID);
    fake.Reset();
    ASSERT_TRUE(keys->SetUserKey("u1", c.keyName, "key-1").has_value());
    fake.On("POST", c.path, FakeReply::Json(c.reply));

    auto r = client()->Generate(platform::Context::Background(), c.modelID, "u1", "Hello", 100, 0.5, nullptr, false);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Text, c.text);
    EXPECT_EQ(r->ReasoningContent, c.reasoning);

    auto req = fake.Last();
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->method, "POST");
    EXPECT_EQ(req->path, c.path);
    EXPECT_EQ(req->Header("Content-Type"), "application/json");
    for (const auto& [name, value] : c.headers) {
      if (name == "?key") {
        EXPECT_EQ(req->Query("key"), value);
      } else {
        EXPECT_EQ(req->Header(name), value) << name;
      }
    }
    for (const auto& name : c.noHeaders) EXPECT_FALSE(req->HasHeader(name)) << name;
    EXPECT_EQ(req->Json(), c.body);

    // Any status of 300 or more names the builder, the status and the whole body.
    fake.On("POST", c.path, FakeReply::Text(R"({"error":"slow down"})", 429, "application/json"));
    auto failed =
        client()->Generate(platform::Context::Background(), c.modelID, "u1", "Hello", 100, 0.5, nullptr, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), c.statusFailure);
    ASSERT_TRUE(keys->DeleteUserKey("u1", c.keyName).has_value());
  }
}

struct AnswerCase {
  std::string name;
  std::string modelID;
  std::string path;
  json reply;
  std::string text, reasoning;
  std::string failure;  // empty: success expected
};

TEST_F(Builders, ReadsAnswersAndRejectsEmptyOnes) {
  const std::string chatPath = "/v1/chat/completions";
  auto responses = [](json output, std::optional<std::string> text = std::nullopt) {
    return wire::Responses(std::move(output), std::move(text));
  };
  const std::vector<AnswerCase> cases = {
      {"openai no choices", "openai/gpt-4o", chatPath, wire::EmptyChatCompletion(), "", "", "no choices in response"},
      {"openai blank content", "openai/gpt-4o", chatPath, wire::ChatText("  "), "", "",
       "empty content in response"},
      {"openai blank content echoing the key", "openai/gpt-4o", chatPath,
       wire::ChatCompletion(json{{"content", " "}, {"note", "key-1"}}), "", "", "empty content in response"},
      {"openai content of wrong type", "openai/gpt-4o", chatPath, wire::ChatCompletion(json{{"content", 5}}), "", "",
       "json: cannot unmarshal number into Go struct field choices.message.content of type string"},
      {"openai body not JSON", "openai/gpt-4o", chatPath, json("oops"), "", "",
       "json: cannot unmarshal string into Go value of type object"},
      {"responses output_text wins", "openai/gpt-5", "/v1/responses",
       responses(json::array({{{"content", json::array({{{"type", "output_text"}, {"text", "B"}}})}}}), "A"), "A", "",
       ""},
      {"responses skips a reasoning element", "openai/gpt-5", "/v1/responses",
       responses(json::array({{{"type", "message"},
                               {"content", json::array({{{"type", "reasoning"}, {"text", "thinking"}},
                                                        {{"type", "output_text"}, {"text", "B"}}})}}})),
       "B", "", ""},
      {"responses text of another type fails the decoding", "openai/gpt-5", "/v1/responses",
       responses(json::array({{{"content", json::array({{{"type", "other"}, {"text", {{"value", " V "}}}}})}}})), "",
       "", "json: cannot unmarshal object into Go struct field output.content.text of type string"},
      {"responses raw search takes an item's own text", "openai/gpt-5", "/v1/responses",
       responses(json::array({{{"type", "custom"}, {"text", " W "}}})), "W", "", ""},
      {"responses without output", "openai/gpt-5", "/v1/responses", responses(json::array()), "", "",
       "no output text in response"},
      {"openrouter blank content falls back to reasoning", "openrouter/x", "/api/v1/chat/completions",
       wire::ChatCompletion(json{{"content", " "}, {"reasoning", " R "}}), "R", "", ""},
      {"openrouter blank content and reasoning", "openrouter/x", "/api/v1/chat/completions",
       wire::ChatCompletion(json{{"content", " "}}), "", "", "empty content in response"},
      {"openrouter no choices", "openrouter/x", "/api/v1/chat/completions", wire::EmptyChatCompletion(), "", "",
       "no choices in response"},
      {"google empty candidates", "google/g", "/v1beta/models/g:generateContent", json{{"candidates", json::array()}},
       "", "", "google response missing candidates"},
      {"google candidate without parts", "google/g", "/v1beta/models/g:generateContent",
       wire::GeminiContent(json::array()), "", "", "google response missing candidates"},
      {"google empty part is a success", "google/g", "/v1beta/models/g:generateContent",
       wire::GeminiContent(json::array({json::object()})), "", "", ""},
      {"nvidia empty content is a success", "nvidia/n", chatPath, wire::ChatText(""), "", "", ""},
      {"nvidia no choices", "nvidia/n", chatPath, wire::EmptyChatCompletion(), "", "", "no choices in response"},
      {"groq empty content is a success", "groq/g", "/openai/v1/chat/completions", wire::ChatText(""), "", "",
       ""},
      {"groq no choices", "groq/g", "/openai/v1/chat/completions", wire::EmptyChatCompletion(), "", "",
       "no choices in response"},
      {"moonshot missing content", "moonshot/k", chatPath, wire::ChatCompletion(json::object()), "", "", ""},
      {"z.ai no choices", "z.ai/glm-4", "/api/paas/v4/chat/completions", wire::EmptyChatCompletion(), "", "",
       "no choices in response"},
      {"deepseek no choices", "deepseek/d", chatPath, wire::EmptyChatCompletion(), "", "", "no choices in response"},
      {"mistral text content", "mistral/m", chatPath, wire::ChatText("plain"), "plain", "", ""},
      {"mistral reasoning_content replaces chunks", "mistral/m", chatPath,
       wire::ChatCompletion(json{
           {"content", json::array({{{"type", "thinking"}, {"thinking", json::array({{{"text", "A"}}})}},
                                    {{"type", "text"}, {"text", "C"}}})},
           {"reasoning_content", "RC"}}),
       "C", "RC", ""},
      {"mistral null content", "mistral/m", chatPath, wire::ChatCompletion(json{{"content", nullptr}}), "", "", ""},
      {"mistral undecodable content", "mistral/m", chatPath, wire::ChatCompletion(json{{"content", 42}}), "", "", ""},
      {"mistral no choices", "mistral/m", chatPath, wire::EmptyChatCompletion(), "", "", "no choices in response"},
      {"anthropic only thinking", "anthropic/c", "/v1/messages",
       wire::AnthropicMessage(json::array({{{"type", "thinking"}, {"thinking", "T"}}})), "", "",
       "no text content in anthropic response"},
      {"anthropic no content", "anthropic/c", "/v1/messages", wire::AnthropicMessage(json::array()), "", "",
       "no content in response"},
      {"alibaba reasoning", "alibaba/q", "/compatible-mode/v1/chat/completions",
       wire::ChatCompletion(json{{"content", "A"}, {"reasoning_content", "R"}}), "A", "R", ""},
  };
  for (const char* name : {"openai", "openrouter", "google", "nvidia", "anthropic", "groq", "deepseek", "mistral",
                           "moonshotai", "alibaba", "z-ai"}) {
    userKey("u1", name, "key-1");
  }
  testing::internal::CaptureStderr();  // the builders' error log lines
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Reset();
    fake.On("POST", c.path, FakeReply::Json(c.reply));
    auto r = client()->Generate(platform::Context::Background(), c.modelID, "u1", "Hello", 0, 0, nullptr, false);
    if (c.failure.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->Text, c.text);
      EXPECT_EQ(r->ReasoningContent, c.reasoning);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.failure);
    }
  }
  std::string logs = testing::internal::GetCapturedStderr();
  EXPECT_THAT(logs, HasSubstr("openai empty choices: model=gpt-4o body={"));
  EXPECT_THAT(logs, HasSubstr("openai empty content: model=gpt-4o body={"));
  EXPECT_THAT(logs, HasSubstr("openai responses empty output: model=gpt-5 body={"));
  EXPECT_THAT(logs, HasSubstr("openrouter empty content: model=x body={"));
  EXPECT_THAT(logs, HasSubstr("openrouter empty choices: model=x body={"));
  EXPECT_EQ(logs.find("key-1"), std::string::npos);
}

TEST_F(Builders, LogLinesCutLongBodies) {
  userKey("u1", "openai", "key-1");
  json reply = wire::EmptyChatCompletion();
  reply["padding"] = std::string(2000, 'x');
  fake.On("POST", "/v1/chat/completions", FakeReply::Json(reply));
  testing::internal::CaptureStderr();
  auto r = client()->Generate(platform::Context::Background(), "openai/gpt-4o", "u1", "Hello", 0, 0, nullptr, false);
  std::string logs = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.has_value());
  std::string body = reply.dump();
  EXPECT_THAT(logs, HasSubstr("body=" + body.substr(0, 1000) + "...\n"));
}

// A key that straddles the 1,000-byte cut of a logged body must not leave its start in the log.
TEST_F(Builders, LoggedBodiesLoseKeysThatCrossTheCut) {
  const std::string key = "sk-live-ABCDEFGHIJKLMNOPQRSTUV";
  struct LoggedCase {
    std::string model, path;
    json reply;
  };
  const std::vector<LoggedCase> cases = {
      {"openai/gpt-4o", "/v1/chat/completions", wire::EmptyChatCompletion()},
      {"openai/gpt-4o", "/v1/chat/completions", wire::ChatCompletion(json::object())},
      {"openai/gpt-5", "/v1/responses", wire::Responses(json::array(), std::nullopt)},
      {"openrouter/x", "/api/v1/chat/completions", wire::EmptyChatCompletion()},
      {"openrouter/x", "/api/v1/chat/completions", wire::ChatCompletion(json{{"content", " "}})},
  };
  userKey("u1", "openai", key);
  userKey("u1", "openrouter", key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " " + c.reply.dump());
    json reply = c.reply;
    reply["padding"] = key;
    std::size_t at = reply.dump().find(key);
    reply["padding"] = std::string(990 - at, 'x') + key;  // the key now spans bytes 990 to 1019
    ASSERT_EQ(reply.dump().find(key), 990u);
    fake.Reset();
    fake.On("POST", c.path, FakeReply::Json(reply));
    testing::internal::CaptureStderr();
    auto r = client()->Generate(platform::Context::Background(), c.model, "u1", "Hello", 0, 0, nullptr, false);
    std::string logs = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(logs, HasSubstr("body={"));
    EXPECT_EQ(logs.find(key.substr(0, 8)), std::string::npos) << logs;
  }
}

// Members that depend on the call's options.
struct OptionCase {
  std::string name;
  std::string modelID;
  int64_t maxTokens;
  double temperature;
  std::optional<llm::ThinkingConfig> thinking;
  bool enableThinking;
  json present;                     // members expected with these values
  std::vector<std::string> absent;  // members that must not be sent
};

TEST_F(Builders, OptionalMembersFollowTheCallsOptions) {
  const std::vector<OptionCase> cases = {
      {"o-series uses max_completion_tokens", "openai/o3-mini", 500, 0, {}, false, {{"max_completion_tokens", 500}},
       {"max_tokens", "temperature"}},
      {"gpt-4o uses max_tokens", "openai/gpt-4o", 500, 0, {}, false, {{"max_tokens", 500}},
       {"max_completion_tokens"}},
      {"zero leaves both to the provider", "openai/gpt-4o", 0, 0, {}, false, json::object(),
       {"max_tokens", "max_completion_tokens", "temperature"}},
      {"responses never sends temperature", "openai/ GPT-5 ", 0, 0.7, {}, false, {{"input", "Hello"}},
       {"temperature", "max_output_tokens", "messages"}},
      {"openrouter keeps an upper-case FREE", "openrouter/vendor/x:FREE", 0, 0, {}, false,
       {{"model", "vendor/x:FREE"}}, {"max_tokens"}},
      {"google sends contents only", "google/g", 0, 0, llm::ThinkingConfig{"Enabled", 1024}, false,
       {{"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", "Hello"}}})}}})}},
       {"generationConfig"}},
      {"google thinking budget", "gemini/g", 0, 0, llm::ThinkingConfig{"enabled", 1024}, false,
       {{"generationConfig", {{"thinkingConfig", {{"thinkingBudget", 1024}}}}}}, {}},
      {"google zero budget adds nothing", "google/g", 0, 0, llm::ThinkingConfig{"enabled", 0}, false,
       json::object(), {"generationConfig"}},
      {"anthropic default max_tokens", "anthropic/c", 0, 0, {}, false, {{"max_tokens", 1024}},
       {"temperature", "thinking"}},
      {"anthropic empty thinking type", "anthropic/c", 0, 0, llm::ThinkingConfig{"", 2048}, false,
       {{"max_tokens", 1024}}, {"thinking"}},
      {"anthropic thinking", "anthropic/c", 4096, 0, llm::ThinkingConfig{"enabled", 2048}, false,
       {{"max_tokens", 4096}, {"thinking", {{"type", "enabled"}, {"budget_tokens", 2048}}}}, {}},
      {"anthropic thinking with zero budget", "anthropic/c", 0, 0, llm::ThinkingConfig{"enabled", 0}, false,
       {{"thinking", {{"type", "enabled"}, {"budget_tokens", 0}}}}, {}},
      {"alibaba enable_thinking", "alibaba/q", 0, 0, {}, true, {{"enable_thinking", true}}, {"max_tokens"}},
      {"alibaba thinking off", "alibaba/q", 0, 0, {}, false, json::object(), {"enable_thinking"}},
      {"groq ignores enable_thinking", "groq/g", -5, -1, {}, true, json::object(),
       {"enable_thinking", "max_tokens", "temperature"}},
  };
  for (const char* name : {"openai", "openrouter", "google", "anthropic", "alibaba", "groq"}) userKey("u1", name, "k");
  fake.OnAny(FakeReply::Json(wire::ChatText("ok")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const llm::ThinkingConfig* thinking = c.thinking ? &*c.thinking : nullptr;
    (void)client()->Generate(platform::Context::Background(), c.modelID, "u1", "Hello", c.maxTokens, c.temperature,
                             thinking, c.enableThinking);
    auto req = fake.Last();
    ASSERT_TRUE(req.has_value());
    json body = req->Json();
    for (const auto& [k, v] : c.present.items()) EXPECT_EQ(body[k], v) << k;
    for (const auto& k : c.absent) EXPECT_FALSE(body.contains(k)) << k;
  }
}

TEST_F(Builders, GoogleBaseComesFromTheEnvironment) {
  userKey("u1", "google", "key-1");
  testsupport::ScopedEnv base{"GOOGLE_API_BASE", fake.BaseURL() + "/v1beta//"};
  EXPECT_EQ(llm::googleBaseURL(), fake.BaseURL() + "/v1beta");
  auto opts = options();
  opts.base_urls["google"] = testsupport::FakeProvider::UnreachableURL();
  llm::Client c({}, keys, opts);
  fake.On("POST", "/v1beta/models/gemini-x:generateContent",
          FakeReply::Json(wire::GeminiContent(json::array({{{"text", "ok"}}}))));
  auto r = c.Generate(platform::Context::Background(), "google/gemini-x", "u1", "Hello", 0, 0, nullptr, false);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Text, "ok");
}

TEST(GoogleBase, DefaultsToThePublicHost) {
  testsupport::ScopedEnv base{"GOOGLE_API_BASE", std::nullopt};
  EXPECT_EQ(llm::googleBaseURL(), "https://generativelanguage.googleapis.com/v1beta");
}

TEST(ModelNameRules, ResponsesModelsAndTokenMember) {
  EXPECT_TRUE(llm::isOpenAIResponsesModel(" GPT-5 "));
  EXPECT_TRUE(llm::isOpenAIResponsesModel("gpt-5-mini"));
  EXPECT_FALSE(llm::isOpenAIResponsesModel("gpt-4o"));
  EXPECT_TRUE(llm::usesOpenAIChatMaxCompletionTokens("o1"));
  EXPECT_TRUE(llm::usesOpenAIChatMaxCompletionTokens("ft:gpt-5-custom"));
  EXPECT_FALSE(llm::usesOpenAIChatMaxCompletionTokens("gpt-4o"));
  EXPECT_EQ(llm::extractTextFromOpenAIResponsesRaw("not json"), "");
  EXPECT_EQ(llm::extractTextFromOpenAIResponsesRaw(R"({"output_text":"  "})"), "");
  EXPECT_EQ(llm::extractTextFromOpenAIResponsesRaw(R"({"output":[1,{"content":[{"text":" x "}]}]})"), "x");
}

TEST(GenerateResponseJson, LeavesOutEmptyReasoning) {
  EXPECT_EQ(json(llm::GenerateResponse{"a", ""}).dump(), R"({"text":"a"})");
  EXPECT_EQ(json(llm::GenerateResponse{"a", "r"}).dump(), R"({"reasoning_content":"r","text":"a"})");
}

}  // namespace
