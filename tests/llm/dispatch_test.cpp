#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_fixture.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;
namespace wire = testsupport::wire;
using ::testing::HasSubstr;

llm::LLMConfig entry(std::string id, std::string provider, std::string model) {
  llm::LLMConfig c;
  c.ID = std::move(id);
  c.Provider = std::move(provider);
  c.Model = std::move(model);
  return c;
}

struct RouteCase {
  std::string modelID;
  std::string path;   // where the request goes; empty when none is sent
  std::string model;  // the "model" member sent
  std::string failure;
};

class Dispatch : public llmtest::ClientTest {};

TEST_F(Dispatch, ModelIdsReachTheirBuilder) {
  const std::vector<RouteCase> cases = {
      {"OpenAI/gpt-4o", "/v1/chat/completions", "gpt-4o", ""},
      {"openai/gpt-5-mini", "/v1/responses", "gpt-5-mini", ""},
      {"gpt-4o", "/v1/chat/completions", "gpt-4o", ""},  // bare name found in the table
      {"claude-x", "", "", "unknown provider for model 'claude-x'"},
      {"example/model-x", "", "", "unknown provider for model 'example/model-x'"},
      {"local/llama3", "", "", "model 'local/llama3' is served by the local forwarders, not by the provider client"},
      {"llama_cpp/any", "", "",
       "model 'llama_cpp/any' is served by the local forwarders, not by the provider client"},
      {"LlamaCpp/any", "", "", "model 'LlamaCpp/any' is served by the local forwarders, not by the provider client"},
      {"openrouter/vendor/x:free", "/api/v1/chat/completions", "vendor/x", ""},
      {"zhipu/glm-4", "/api/paas/v4/chat/completions", "glm-4", ""},
      {"z.ai/glm-4", "/api/paas/v4/chat/completions", "glm-4", ""},
      {"zai/glm-4", "/api/paas/v4/chat/completions", "glm-4", ""},
      {"dashscope/qwen-max", "/compatible-mode/v1/chat/completions", "qwen-max", ""},
      {"moonshot/kimi", "/v1/chat/completions", "kimi", ""},
      {"gemini/g", "/v1beta/models/g:generateContent", "", ""},
  };
  for (const char* name : {"openai", "openrouter", "z-ai", "alibaba", "moonshot", "google"}) userKey("u1", name, "k");
  auto c = client({entry("gpt-4o", "OpenAI", "gpt-4o")});
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.modelID);
    fake.Reset();
    fake.OnAny(FakeReply::Json(wire::ChatText("ok")));
    fake.On("POST", "/v1/responses", FakeReply::Json(wire::Responses(json::array(), "ok")));
    fake.On("POST", "/v1beta/models/g:generateContent",
            FakeReply::Json(wire::GeminiContent(json::array({{{"text", "ok"}}}))));
    auto r = c->Generate(platform::Context::Background(), rc.modelID, "u1", "Hello", 0, 0, nullptr, false);
    if (!rc.failure.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), rc.failure);
      EXPECT_EQ(fake.RequestCount(), 0u);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Text, "ok");
    auto req = fake.Last();
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->path, rc.path);
    if (!rc.model.empty()) EXPECT_EQ(req->Json()["model"], rc.model);
  }
}

TEST_F(Dispatch, BorrowsAnEntryOfTheSameProviderAndSendsTheRequestedModel) {
  userKey("u1", "groq", "k");
  fake.On("POST", "/openai/v1/chat/completions", FakeReply::Json(wire::ChatText("ok")));
  auto c = client({entry("Groq/llama-a", "groq", "llama-a")});
  testing::internal::CaptureStdout();
  auto r = c->Generate(platform::Context::Background(), "groq/llama-b", "u1", "Hello", 0, 0, nullptr, false);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_THAT(out, HasSubstr("Using config from Groq/llama-a for model metadata (actual model: groq/llama-b)"));
  EXPECT_EQ(fake.Last()->Json()["model"], "llama-b");
}

struct KeyCase {
  std::string name;
  std::string modelID;
  std::vector<std::pair<std::string, std::string>> userKeys;    // for u1
  std::vector<std::pair<std::string, std::string>> systemKeys;  // keys.json
  std::string sentKey;                                          // empty: nothing sent
  std::string failure;
};

TEST_F(Dispatch, KeysComeFromTheUserThenTheSystemWhereAllowed) {
  const std::vector<KeyCase> cases = {
      {"openai falls back to the system key", "openai/gpt-4o", {}, {{"openai", "sys"}}, "sys", ""},
      {"the user's key wins", "openai/gpt-4o", {{"openai", "usr"}}, {{"openai", "sys"}}, "usr", ""},
      {"openai without keys", "openai/gpt-4o", {}, {}, "", "no api key configured for provider 'openai'"},
      {"openrouter without keys", "openrouter/x", {}, {}, "", "no api key configured for provider 'openrouter'"},
      {"nvidia without keys", "nvidia/x", {}, {}, "", "no api key configured for provider 'nvidia'"},
      {"nvidia system key", "nvidia/x", {}, {{"nvidia", "sys"}}, "sys", ""},
      {"google per-user gemini", "google/g", {{"gemini", "usr"}}, {{"google", "sys"}}, "usr", ""},
      {"google system gemini", "google/g", {}, {{"gemini", "sys"}}, "sys", ""},
      {"google without keys", "google/g", {}, {}, "", "no api key configured for provider 'google' or 'gemini'"},
      {"anthropic never uses a system key", "anthropic/c", {}, {{"anthropic", "sys"}}, "",
       "no api key configured for provider 'anthropic' for user 'u1'"},
      {"groq never uses a system key", "groq/g", {}, {{"groq", "sys"}}, "",
       "no api key configured for provider 'groq' for user 'u1'"},
      {"deepseek without key", "deepseek/d", {}, {}, "",
       "no api key configured for provider 'deepseek' for user 'u1'"},
      {"mistral without key", "mistral/m", {}, {{"mistral", "sys"}}, "",
       "no api key configured for provider 'mistral' for user 'u1'"},
      {"moonshotai before moonshot", "moonshot/k", {{"moonshot", "second"}, {"moonshotai", "first"}}, {}, "first",
       ""},
      {"moonshot without key", "moonshotai/k", {}, {{"moonshot", "sys"}}, "",
       "no api key configured for provider 'moonshot' for user 'u1'"},
      {"alibaba before dashscope", "alibaba/q", {{"dashscope", "second"}, {"alibaba", "first"}}, {}, "first", ""},
      {"alibaba without key", "dashscope/q", {}, {}, "", "no api key configured for provider 'alibaba' for user 'u1'"},
      {"z-ai before the other spellings", "zai/glm",
       {{"zhipu", "4"}, {"z.ai", "3"}, {"zai", "2"}, {"z-ai", "1"}}, {}, "1", ""},
      {"z.ai without key", "z-ai/glm", {}, {{"z-ai", "sys"}}, "",
       "no api key configured for provider 'z.ai' for user 'u1'"},
  };
  fake.OnAny(FakeReply::Json(wire::ChatText("ok")));
  fake.On("POST", "/v1beta/models/g:generateContent",
          FakeReply::Json(wire::GeminiContent(json::array({{{"text", "ok"}}}))));
  fake.On("POST", "/v1/messages", FakeReply::Json(wire::AnthropicMessage(json::array({{{"type", "text"},
                                                                                      {"text", "ok"}}}))));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = store::OpenDB(":memory:");
    db = std::make_shared<store::Store>(std::move(*conn), std::make_unique<store::ModelValidator>());
    ASSERT_TRUE(store::migrate(db->DB()).has_value());
    keys = std::make_shared<keystore::Store>(dir.path() / "unused.json");
    keys->AttachDB(db);
    for (const auto& [p, k] : c.userKeys) userKey("u1", p, k);
    for (const auto& [p, k] : c.systemKeys) keys->SetKeyInMemory(p, k);
    size_t before = fake.RequestCount();

    auto r = client()->Generate(platform::Context::Background(), c.modelID, "u1", "Hello", 0, 0, nullptr, false);
    if (!c.failure.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.failure);
      EXPECT_EQ(fake.RequestCount(), before);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    auto req = fake.Last();
    std::string sent = req->Query("key");
    if (sent.empty()) sent = req->Header("x-api-key");
    if (sent.empty()) sent = req->Header("Authorization").substr(std::string("Bearer ").size());
    EXPECT_EQ(sent, c.sentKey);
  }
}

TEST_F(Dispatch, KeysNeverReachAFailureText) {
  const std::string secret = "AIzaSy-very-secret";
  userKey("u1", "google", secret);
  userKey("u1", "groq", secret);

  // curl's own error text can carry the address, and the key is in its query.
  auto opts = options();
  opts.base_urls["google"] = testsupport::FakeProvider::UnreachableURL();
  llm::Client unreachable({}, keys, opts);
  auto r = unreachable.Generate(platform::Context::Background(), "google/g", "u1", "Hello", 0, 0, nullptr, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), HasSubstr("/v1beta/models/g:generateContent\""));
  EXPECT_EQ(r.error().message().find(secret), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find("key="), std::string::npos) << r.error().message();

  // A provider that echoes the key in its error body.
  fake.OnAny(FakeReply::Text("Incorrect API key provided: " + secret, 401, "text/plain"));
  for (const char* id : {"google/g", "groq/g"}) {
    auto echoed = client()->Generate(platform::Context::Background(), id, "u1", "Hello", 0, 0, nullptr, false);
    ASSERT_FALSE(echoed.has_value());
    EXPECT_THAT(echoed.error().message(), HasSubstr("Incorrect API key provided: [redacted]"));
    EXPECT_EQ(echoed.error().message().find(secret), std::string::npos);
  }
}

TEST_F(Dispatch, TransportFailuresReturnUnchanged) {
  userKey("u1", "openai", "k");
  // Shortened stand-in for the 30 s limit of a provider call.
  auto opts = options();
  opts.timeout = std::chrono::milliseconds(200);
  llm::Client c({}, keys, opts);
  fake.OnAny(FakeReply::Hang());
  auto r = c.Generate(platform::Context::Background(), "openai/gpt-4o", "u1", "Hello", 0, 0, nullptr, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(platform::code::kDeadlineExceeded)) << r.error().message();
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("Post \"" + fake.BaseURL() + "/v1/chat/completions\": "));
  EXPECT_TRUE(fake.WaitForHangUp(std::chrono::seconds(10)));

  auto opts2 = options();
  opts2.base_urls["openai"] = testsupport::FakeProvider::UnreachableURL();
  llm::Client refused({}, keys, opts2);
  auto r2 = refused.Generate(platform::Context::Background(), "openai/gpt-4o", "u1", "Hello", 0, 0, nullptr, false);
  ASSERT_FALSE(r2.has_value());
  EXPECT_THAT(r2.error().message(), ::testing::StartsWith("Post \"http://127.0.0.1:"));
}

TEST_F(Dispatch, SharedClientLimitsEveryCallToThirtySeconds) {
  EXPECT_EQ(llm::NewClient({}, keys)->HTTP().DefaultTimeout(), std::chrono::seconds(30));
}

TEST_F(Dispatch, CallerHangingUpAbortsTheProviderCall) {
  userKey("u1", "anthropic", "k");
  fake.OnAny(FakeReply::Hang());
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  std::thread hangUp([&, cancel = cancel] {
    if (fake.WaitForRequests(1, std::chrono::seconds(10))) cancel();
  });
  auto r = client()->Generate(ctx, "anthropic/c", "u1", "Hello", 0, 0, nullptr, false);
  hangUp.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(platform::code::kCanceled)) << r.error().message();
  EXPECT_EQ(r.error().message(), "Post \"" + fake.BaseURL() + "/v1/messages\": context canceled");
  EXPECT_TRUE(fake.WaitForHangUp(std::chrono::seconds(10)));
}

// An error body reaches the failure text (and with it the log and the reply)
// as its first 1,000 bytes, the key scrubbed before the cut.
TEST_F(Dispatch, ErrorBodiesAreQuotedByTheirFirstThousandBytes) {
  const std::string secret = "sk-echoed-secret";
  const std::string body = "echo " + secret + " " + std::string(2 << 20, 'x');
  const std::string quoted = "echo [redacted] " + std::string(1000 - 16, 'x') + "...";
  fake.OnAny(FakeReply::Text(body, 500));
  struct Case {
    std::string modelID;
    std::string provider;  // the key's name
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"google/g", "google", "google error 500: "},
      {"openai/gpt-4o", "openai", "openai error 500: "},
      {"openai/o3-pro", "openai", "openai error 500: "},
      {"openrouter/x/y", "openrouter", "openrouter error 500: "},
      {"anthropic/c", "anthropic", "anthropic error 500: "},
      {"groq/g", "groq", "groq error 500: "},
      {"mistral/m", "mistral", "mistral error 500: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modelID);
    userKey("u1", c.provider, secret);
    auto r = client()->Generate(platform::Context::Background(), c.modelID, "u1", "Hello", 0, 0, nullptr, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.prefix + quoted);
  }
}

}  // namespace
