// The local and custom-endpoint forwarders against a loopback fake: what is
// sent, what comes back, and the limits of each kind of call.

#include "chat/forwarders.h"

#include <gtest/gtest.h>

#include "llm/llamacpp.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;
using testsupport::ScopedEnv;
namespace wire = testsupport::wire;

// One user message "hi there"; the four other fields of the message are left empty.
chat::ChatCompletionRequest chatRequest() {
  chat::ChatCompletionRequest r;
  r.Messages = {{"user", "hi there", {}, {}, {}, {}}};
  return r;
}

// A "custom/" or "custom:" prefix in any case is removed and the rest trimmed; an id starting
// "custom-" is kept whole after trimming; anything else, "customer" and a bare "custom" included,
// gives an empty string.
TEST(CustomModelIDs, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"custom/abc", "abc"},         {"Custom/Abc", "Abc"},           {"custom/a/b", "a/b"},
      {"custom/", ""},               {"custom:  xyz", "xyz"},         {"  custom-1a2b  ", "custom-1a2b"},
      {"CUSTOM-1A2B", "CUSTOM-1A2B"}, {"customer", ""},                {"custom", ""},
      {"", ""},                      {"openai/gpt-4o", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(chat::normalizeCustomModelID(in), want) << in;
}

// Accepted: http or https in any case, surrounding spaces, bracketed IPv6 and user info before a
// real host. Refused: other schemes, no scheme, an empty host (also after user info or as "[]"), a
// non-numeric port and a space inside.
TEST(CustomModelIDs, BaseURLs) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.test:8443/v1", true}, {"HTTPS://api.example.test:8443/v1", true},
      {"  http://127.0.0.1:11434  ", true},        {"http://[::1]:8000", true},
      {"ftp://files.example.test", false},         {"http://", false},
      {"http:///path", false},                     {"localhost:8080", false},
      {"http://host:port", false},                 {"http://exa mple.test", false},
      {"", false},                                 {"http://:18999", false},
      {"http://user@:80/x", false},                {"http://[]:80", false},
      {"http://user@host.test:80/x", true},
  };
  for (auto [in, want] : cases) EXPECT_EQ(chat::isValidBaseURL(in), want) << in;
}

TEST(CustomModelIDs, QuotedBodiesLoseTheKey) {
  // The key is trimmed before it is hidden, and its percent-encoded form ("%2F" for "/") is hidden
  // too.
  EXPECT_EQ(chat::quotedUpstreamBody(R"({"error":"bad key sk-abc/1"})", " sk-abc/1 "), R"({"error":"bad key [redacted]"})");
  EXPECT_EQ(chat::quotedUpstreamBody("key=sk-abc%2F1", "sk-abc/1"), "key=[redacted]");
  // Bodies longer than 300 characters are cut to 300 and marked with "...".
  EXPECT_EQ(chat::quotedUpstreamBody(std::string(400, 'x'), ""), std::string(300, 'x') + "...");
}

class Forwarders : public ::testing::Test {
 protected:
  // The limits are shared by every call, so each test's setting is reset to zero after it.
  void TearDown() override { chat::SetCustomEndpointLimitsForTesting({0ms, 0ms}); }
  FakeProvider fake_;
  platform::Context ctx_ = platform::Context::Background();
};

TEST_F(Forwarders, LocalServers) {
  // Trailing slashes and surrounding spaces in either base are tolerated; the calls below still
  // reach the fake's exact paths.
  ScopedEnv ollama("OLLAMA_API_BASE", fake_.BaseURL() + "//");
  ScopedEnv llama("LLAMA_CPP_API_BASE", " " + fake_.BaseURL() + "/ ");
  fake_.On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("  four words of text ")));
  fake_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("from llama")));

  auto r = chat::forwardToOllamaGenerate(ctx_, "llama3:8b", "user: hi");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  // The Ollama text comes back untrimmed, leading and trailing spaces included.
  EXPECT_EQ(r.text, "  four words of text ");
  EXPECT_EQ(fake_.Last()->path, "/api/generate");
  EXPECT_EQ(fake_.Last()->Json(), json({{"model", "llama3:8b"}, {"prompt", "user: hi"}, {"stream", false}}));
  EXPECT_EQ(fake_.Last()->Header("Content-Type"), "application/json");

  auto req = chatRequest();
  req.MaxTokens = 50;
  auto l = chat::forwardToLlamaCppChatCompletion(ctx_, "model.gguf", req);
  EXPECT_TRUE(l.ok()) << l.error;
  EXPECT_EQ(l.text, "from llama");
  // The llama.cpp body carries the model, the messages, stream false and max_tokens only because
  // the request set 50.
  EXPECT_EQ(fake_.Last()->Json(), json({{"model", "model.gguf"},
                                        {"messages", {{{"role", "user"}, {"content", "hi there"}}}},
                                        {"stream", false},
                                        {"max_tokens", 50}}));

  struct Case {
    const char* name;
    FakeReply reply;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"404 passes through", FakeReply::Json({{"error", "model 'x' not found"}}, 404), 404, ""},
      {"not JSON", FakeReply::Text("<html>oops</html>", 200, "text/html"), 200, ""},
      {"redirect is an answer", FakeReply::Text("", 307), 307, ""},
  };
  // A 404, a non-JSON 200 and a 307 all count as a completed call: the status and raw body pass
  // through, the text stays empty, and the redirect is not followed.
  for (const Case& k : cases) {
    fake_.OnAny(k.reply);
    fake_.On("POST", "/api/generate", k.reply);
    fake_.On("POST", "/v1/chat/completions", k.reply);
    auto o = chat::forwardToOllamaGenerate(ctx_, "x", "p");
    EXPECT_TRUE(o.ok()) << k.name << ": " << o.error;
    EXPECT_EQ(o.status, k.status) << k.name;
    EXPECT_EQ(o.body, k.reply.body) << k.name;
    EXPECT_EQ(o.text, k.text) << k.name;
    auto ll = chat::forwardToLlamaCppChatCompletion(ctx_, "x", req);
    EXPECT_TRUE(ll.ok()) << k.name;
    EXPECT_EQ(ll.status, k.status) << k.name;
    EXPECT_EQ(ll.body, k.reply.body) << k.name;
  }

  size_t before = fake_.RequestCount();
  // A blank model is refused with 400 before any request leaves, as the unchanged request count
  // shows.
  auto blank = chat::forwardToOllamaGenerate(ctx_, "  ", "p");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.error, "model is required for ollama call");
  EXPECT_EQ(fake_.RequestCount(), before);
}

TEST_F(Forwarders, LocalFailures) {
  {
    // An unreachable local server answers 502.
    ScopedEnv ollama("OLLAMA_API_BASE", FakeProvider::UnreachableURL());
    auto r = chat::forwardToOllamaGenerate(ctx_, "m", "p");
    EXPECT_EQ(r.status, 502);
    EXPECT_FALSE(r.ok());
  }
  {
    // A base with a space cannot be used at all and answers 500 instead of 502.
    ScopedEnv ollama("OLLAMA_API_BASE", "http://127.0.0.1:1/a b");
    EXPECT_EQ(chat::forwardToOllamaGenerate(ctx_, "m", "p").status, 500);
  }
  {
    // The service's own address is never called, whatever the base says.
    ScopedEnv llama("LLAMA_CPP_API_BASE", "http://localhost:" + std::to_string(fake_.Port()));
    llm::SetOwnListenAddress("127.0.0.1", fake_.Port());
    auto r = chat::forwardToLlamaCppChatCompletion(ctx_, "m", chatRequest());
    llm::SetOwnListenAddress("", 0);
    EXPECT_EQ(r.status, 502);
    EXPECT_NE(r.error.find("own listening address"), std::string::npos) << r.error;
    EXPECT_EQ(fake_.RequestCount(), 0u);
  }
}

TEST_F(Forwarders, LocalCallsHaveNoLimitAndReuseTheConnection) {
  ScopedEnv ollama("OLLAMA_API_BASE", fake_.BaseURL());
  // Both custom limits are 200 ms, yet the local call waits out a 2 s reply, so local calls ignore
  // them.
  chat::SetCustomEndpointLimitsForTesting({200ms, 200ms});
  FakeReply slow = FakeReply::Json(wire::OllamaGenerate("late"));
  slow.delay = 2000ms;  // ten times the custom limit, so a loaded machine still sees it expire
  fake_.On("POST", "/api/generate", slow);
  auto r = chat::forwardToOllamaGenerate(ctx_, "m", "p");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.text, "late");

  // The same slow reply through the custom forwarder ends with status 0, the mark of a call that
  // got no answer.
  auto custom = chat::forwardToCustomOllamaGenerate(ctx_, fake_.BaseURL(), "", "m", "p");
  EXPECT_EQ(custom.status, 0);
  EXPECT_FALSE(custom.ok());

  fake_.On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("quick")));
  // Three more calls may open at most one new connection, so the local client keeps its connection
  // between calls.
  size_t accepted = fake_.ConnectionsAccepted();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(chat::forwardToOllamaGenerate(ctx_, "m", "p").ok());
  EXPECT_LE(fake_.ConnectionsAccepted(), accepted + 1);
}

TEST_F(Forwarders, CustomEndpoints) {
  struct Case {
    const char* name;
    bool ollama;
    FakeReply reply;
    int status;
    std::string text;
    std::string error;
  };
  // OpenAI-style text is trimmed and reasoning_content stands in for empty content; Ollama text is
  // kept as is, but all-blank text is an error. Errors name the upstream status, and the raw body
  // is always kept.
  const std::vector<Case> cases = {
      {"chat", false, FakeReply::Json(wire::ChatText("  three word answer ")), 200, "three word answer", ""},
      {"reasoning only", false,
       FakeReply::Json(wire::ChatCompletion({{"content", ""}, {"reasoning_content", "  thought  "}})), 200, "thought",
       ""},
      {"no choices", false, FakeReply::Json(wire::EmptyChatCompletion()), 200, "", "custom model returned no choices"},
      {"empty content", false, FakeReply::Json(wire::ChatText("   ")), 200, "", "custom model returned empty content"},
      {"404", false, FakeReply::Json(wire::ErrorBody("no such model"), 404), 404, "", "custom model error 404"},
      {"not JSON", false, FakeReply::Text("<html/>", 200, "text/html"), 200, "", "*"},
      {"generate", true, FakeReply::Json(wire::OllamaGenerate(" kept as is ")), 200, " kept as is ", ""},
      {"generate blanks", true, FakeReply::Json(wire::OllamaGenerate("   ")), 200, "",
       "custom model returned empty response"},
      {"generate 500", true, FakeReply::Text("boom", 500), 500, "", "custom model error 500"},
  };
  chat::ChatCompletionRequest req = chatRequest();
  req.Temperature = 0.5;
  for (const Case& k : cases) {
    fake_.Reset();
    fake_.On("POST", k.ollama ? "/api/generate" : "/v1/chat/completions", k.reply);
    // The key " sk-user " is trimmed and sent both as a Bearer token and as X-API-Key, and both
    // bases carry stray slashes or spaces.
    auto r = k.ollama ? chat::forwardToCustomOllamaGenerate(ctx_, fake_.BaseURL() + "//", " sk-user ", "mn", "prompt")
                      : chat::forwardToCustomOpenAIChatCompletion(ctx_, " " + fake_.BaseURL() + "/", " sk-user ", "mn",
                                                                 req);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.text, k.text) << k.name;
    EXPECT_EQ(r.body, k.reply.body) << k.name;
    if (k.error == "*") {
      EXPECT_FALSE(r.ok()) << k.name;
    } else {
      EXPECT_EQ(r.error, k.error) << k.name;
    }
    ASSERT_TRUE(fake_.Last()) << k.name;
    EXPECT_EQ(fake_.Last()->Header("Authorization"), "Bearer sk-user") << k.name;
    EXPECT_EQ(fake_.Last()->Header("X-API-Key"), "sk-user") << k.name;
    json sent = fake_.Last()->Json();
    EXPECT_EQ(sent["model"], "mn");
    if (k.ollama) {
      EXPECT_EQ(sent["stream"], false);
    } else {
      EXPECT_FALSE(sent.contains("stream")) << k.name;
      EXPECT_EQ(sent["temperature"], 0.5);
      EXPECT_FALSE(sent.contains("max_tokens"));
      EXPECT_FALSE(sent.contains("tools"));
    }
  }

  // Tools go out as received; a blank key sends no key headers at all.
  fake_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("ok")));
  // A single function tool with a JSON schema of type object, to check tools and tool_choice are
  // forwarded.
  req.Tools = {{"function", chat::ChatToolDefFunction{"f", "does f", json{{"type", "object"}}}}};
  req.ToolChoice = json("auto");
  auto r = chat::forwardToCustomOpenAIChatCompletion(ctx_, fake_.BaseURL(), "   ", "mn", req);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(fake_.Last()->Json()["tool_choice"], "auto");
  EXPECT_EQ(fake_.Last()->Json()["tools"][0]["function"]["name"], "f");
  EXPECT_FALSE(fake_.Last()->HasHeader("Authorization"));
  EXPECT_FALSE(fake_.Last()->HasHeader("X-API-Key"));

  // Unlike the local forwarders, an unreachable custom endpoint gives status 0 and an empty body
  // instead of 502.
  auto down = chat::forwardToCustomOpenAIChatCompletion(ctx_, FakeProvider::UnreachableURL(), "k", "mn", req);
  EXPECT_EQ(down.status, 0);
  EXPECT_TRUE(down.body.empty());
  EXPECT_FALSE(down.ok());
}

TEST_F(Forwarders, Probe) {
  fake_.On("GET", "/v1/models", FakeReply::Json(wire::ModelList({"m"})));
  // The probe is a GET of /v1/models with the key trimmed; being bodiless, it sends no
  // Content-Type.
  auto ok = chat::validateCustomModelEndpoint(fake_.BaseURL() + "/", " key ");
  EXPECT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(fake_.Last()->Header("X-API-Key"), "key");
  EXPECT_FALSE(fake_.Last()->HasHeader("Content-Type"));

  fake_.On("GET", "/v1/models", FakeReply::Text(std::string(1000, 'e'), 401));
  auto denied = chat::validateCustomModelEndpoint(fake_.BaseURL(), "");
  EXPECT_EQ(denied.status, 401);
  // A refused probe quotes the body with the same 300-character cut as other upstream bodies.
  EXPECT_EQ(denied.error, "validation failed: " + std::string(300, 'e') + "...");

  // An endpoint that never stops sending is read up to 64 KiB only, and answered by its status.
  chat::SetCustomEndpointLimitsForTesting({0ms, std::chrono::hours(1)});
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    FakeReply endless = FakeReply::Text(std::string(1000, 'x'), status);
    endless.endless = true;
    fake_.On("GET", "/v1/models", endless);
    auto big = chat::validateCustomModelEndpoint(fake_.BaseURL(), "");
    EXPECT_EQ(big.status, status);
    EXPECT_EQ(big.error, status < 300 ? "" : "validation failed: " + std::string(300, 'x') + "...");
  }

  // The second limit at 200 ms ends a reply that never comes, leaving status 0.
  chat::SetCustomEndpointLimitsForTesting({0ms, 200ms});
  fake_.On("GET", "/v1/models", FakeReply::Hang());
  auto slow = chat::validateCustomModelEndpoint(fake_.BaseURL(), "");
  EXPECT_EQ(slow.status, 0);
  EXPECT_FALSE(slow.ok());
}

}  // namespace
