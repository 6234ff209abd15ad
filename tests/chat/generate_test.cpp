// POST /v1/generate in-process: the lenient body, attribution, the basic
// shortcut to the smallest local model, the router's choice through the
// provider client, privacy routing, and the records each road leaves.

#include <gtest/gtest.h>

#include "chat/privacy.h"
#include "chat/generate.h"
#include "support/chat_fixture.h"
#include "router/router.h"
#include "selection/local_runtimes.h"
#include "store/prefs.h"
#include "support/fake_ollama.h"
#include "support/fake_pinecone.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;
using testsupport::ScopedEnv;
namespace wire = testsupport::wire;

// A router that always names the same model.
class FixedRouter : public router::Router {
 public:
  // Every routing call returns the id given here, whatever the prompt or preferences.
  explicit FixedRouter(std::string id) : id_(std::move(id)) {}
  platform::Result<std::string> Route(const std::string&, const std::string&) const override { return id_; }
  // Stores the mode and priority it was asked with; the fields are mutable because the method is
  // const.
  platform::Result<std::string> RouteWithPrefs(const std::string&, const std::string& mode, const std::string&,
                                               const store::UserPrefs& prefs) const override {
    lastMode = mode;
    lastPriority = prefs.Priority;
    return id_;
  }
  platform::Result<std::vector<std::string>> TopCandidates(const std::string&, const std::string&,
                                                           const store::UserPrefs&, int) const override {
    return std::vector<std::string>{id_};
  }
  mutable std::string lastMode, lastPriority;

 private:
  std::string id_;
};

class Generate : public apitest::ChatFixture {
 protected:
  // Local runtime lists are reset so none carry over from another test; the "ps" output holds only
  // its header, so no local model is running; the cloud fake answers chats and the local fake
  // answers generate calls.
  void SetUp() override {
    ChatFixture::SetUp();
    selection::ResetLocalRuntimeListsForTesting();
    ollama_.SetOutput("ps", "NAME    ID    SIZE    PROCESSOR    UNTIL\n");
    router_ = std::make_shared<FixedRouter>("openai/gpt-4o");
    server_->rt = router_;
    cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("four words of answer")));
    local_.On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("local reply")));
  }
  void TearDown() override {
    selection::ResetLocalRuntimeListsForTesting();
    ChatFixture::TearDown();
  }

  // Builds the request in-process, marks it as coming from user "u" and runs the handler directly,
  // returning the context for the status and body.
  httpserver::RequestContext post(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    httpserver::IncomingRequest in;
    in.method = "POST";
    in.path = "/v1/generate";
    in.body = body;
    in.headers = std::move(headers);
    httpserver::RequestContext c(std::move(in), platform::Context::Background());
    c.Set("user_id", std::string("u"));
    chat::handleV1Generate(server_->chatServices, c);
    return c;
  }
  httpserver::RequestContext post(const json& body) { return post(body.dump()); }

  std::shared_ptr<FixedRouter> router_;
  FakeProvider local_;
  testsupport::FakeOllama ollama_;
  ScopedEnv ollamaBase_{"OLLAMA_API_BASE", local_.BaseURL()};
  // llama.cpp is unreachable, so Ollama at local_ is the only local server that can answer.
  ScopedEnv llamaBase_{"LLAMA_CPP_API_BASE", FakeProvider::UnreachableURL()};
};

// Malformed or non-object bodies get 400 with a non-empty error, leave no record and call no
// provider.
TEST_F(Generate, BodiesThatAreNotObjectsAreRefused) {
  for (const char* body : {"[1, 2]", "", "{\"prompt\": ", "\"text\""}) {
    auto c = post(std::string(body));
    EXPECT_EQ(c.StatusCode(), 400) << body;
    EXPECT_FALSE(json::parse(c.ResponseBody())["error"].get<std::string>().empty()) << body;
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), "0");
  EXPECT_EQ(cloud_.RequestCount(), 0u);
}

TEST_F(Generate, RoutedPromptThroughTheProviderClient) {
  const std::string prompt = "Explain how a hash map handles collisions in detail";
  // max_tokens 256.9 reaches the provider as 256, and temperature passes unchanged; the four-word
  // reply is recorded as 4 output tokens, with the session defaulting to the user id "u".
  auto c = post(json{{"prompt", prompt}, {"max_tokens", 256.9}, {"temperature", 0.3}});
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["llm_used"], "openai/gpt-4o");
  EXPECT_EQ(body["text"], "four words of answer");
  EXPECT_EQ(body["request_id"].get<std::string>().size(), 16u);
  EXPECT_EQ(body["session_id"], "u");
  EXPECT_TRUE(body["latency_ms"].is_number_integer());
  EXPECT_EQ(cloud_.Last()->Json()["max_tokens"], 256);
  EXPECT_EQ(cloud_.Last()->Json()["temperature"], 0.3);
  EXPECT_EQ(router_->lastMode, "auto");
  EXPECT_EQ(Scalar("SELECT provider || '|' || model_id || '|' || actual_output_tokens || '|' || success_flag || '|' "
                   "|| session_id || '|' || request_id FROM user_interactions"),
            "openai|openai/gpt-4o|4|1|u|" + body["request_id"].get<std::string>());

  // A cap given as text sends none; the session header names the session.
  auto t = post(json{{"prompt", prompt}, {"max_tokens", "256"}}.dump(), {{"X-Session-ID", "s-1"}});
  ASSERT_EQ(t.StatusCode(), 200);
  EXPECT_FALSE(cloud_.Last()->Json().contains("max_tokens"));
  EXPECT_EQ(json::parse(t.ResponseBody())["session_id"], "s-1");

  // Privacy asked by a user without privacy settings: routed as "balanced".
  auto p = post(json{{"prompt", prompt}, {"prefs", {{"priority", "privacy"}, {"only_free", "yes"}}}});
  ASSERT_EQ(p.StatusCode(), 200);
  EXPECT_EQ(router_->lastPriority, "balanced");
}

// A provider 500 becomes "generation failed" with a 16-character request id, and exactly one
// failed record holding that id and a non-empty error message.
TEST_F(Generate, ProviderFailuresAnswer500WithOneFailedRecord) {
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ErrorBody("overloaded"), 500));
  auto c = post(json{{"prompt", "Explain how a hash map handles collisions in detail"}});
  EXPECT_EQ(c.StatusCode(), 500);
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["error"], "generation failed");
  EXPECT_EQ(body["request_id"].get<std::string>().size(), 16u);
  EXPECT_EQ(Scalar("SELECT count(*) || '|' || min(success_flag) || '|' || min(request_id) || '|' || "
                   "(min(error_message) <> '') FROM user_interactions"),
            "1|0|" + body["request_id"].get<std::string>() + "|1");

  // Without a router: the provider client refuses "test-model".
  server_->rt = nullptr;
  // The newest record by id shows the fallback provider "test" and model "test-model", marked as
  // failed.
  auto t = post(json{{"prompt", "Explain how a hash map handles collisions in detail"}});
  EXPECT_EQ(t.StatusCode(), 500);
  EXPECT_EQ(Scalar("SELECT provider || '|' || model_id || '|' || success_flag FROM user_interactions ORDER BY id DESC "
                   "LIMIT 1"),
            "test|test-model|0");
}

// The router's pick on a local runtime goes to that runtime, never to the provider client;
// a runtime that is not there is reported as such.
TEST_F(Generate, RoutedLocalModelGoesToTheLocalServer) {
  // The "ollama/" prefix is dropped and the rest goes to the local server as the model name.
  server_->rt = std::make_shared<FixedRouter>("ollama/llama3.3:70b");
  const std::string prompt = "Explain how a hash map handles collisions in detail";
  auto c = post(json{{"prompt", prompt}});
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  EXPECT_EQ(json::parse(c.ResponseBody())["text"], "local reply");
  EXPECT_EQ(local_.Last()->Json()["model"], "llama3.3:70b");
  EXPECT_EQ(cloud_.RequestCount(), 0u);

  // With Ollama unreachable the answer is 503, and the second record of this test is a failure
  // next to the first one's success.
  ScopedEnv down("OLLAMA_API_BASE", FakeProvider::UnreachableURL());
  auto d = post(json{{"prompt", prompt}});
  EXPECT_EQ(d.StatusCode(), 503);
  json body = json::parse(d.ResponseBody());
  EXPECT_EQ(body["error"], "local model runtime unavailable");
  EXPECT_FALSE(body["detail"].get<std::string>().empty());
  EXPECT_EQ(body["request_id"].get<std::string>().size(), 16u);
  EXPECT_EQ(Scalar("SELECT group_concat(provider || '|' || success_flag) FROM user_interactions"),
            "ollama|1,ollama|0");
}

// Two running models: phi3:3b at 2.2 GB is smaller than qwen2.5:7b at 4.7 GB, so the short prompt
// "hi" goes to phi3:3b unchanged, recorded under provider "Local".
TEST_F(Generate, BasicPromptGoesToTheSmallestLocalModel) {
  ollama_.SetOutput("ps", "NAME    ID    SIZE    PROCESSOR    UNTIL\n"
                          "qwen2.5:7b    845dbda0ea48    4.7 GB    100% GPU     4 minutes from now\n"
                          "phi3:3b    365c0bd3c000    2.2 GB    100% GPU     4 minutes from now\n");
  auto c = post(json{{"prompt", "hi"}});
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["llm_used"], "Local/phi3:3b");
  EXPECT_EQ(body["text"], "local reply");
  EXPECT_EQ(local_.Last()->Json()["model"], "phi3:3b");
  EXPECT_EQ(local_.Last()->Json()["prompt"], "hi");
  EXPECT_EQ(cloud_.RequestCount(), 0u);
  EXPECT_EQ(Scalar("SELECT provider || '|' || model_id || '|' || success_flag FROM user_interactions"),
            "Local|Local/phi3:3b|1");
}

// The fake index scores the prompt 0.9 and the user's saved preferences point at it, so with
// priority "privacy" the reply takes the model, response and done shape and is recorded under
// "Privacy-Local".
TEST_F(Generate, PrivatePromptsStayLocal) {
  testsupport::FakePinecone pinecone("pc-key");
  pinecone.SetScores({0.9});
  privacy::DetectorOptions o;
  o.inference_host = pinecone.BaseURL();
  chat::SetPrivacyDetectorOptionsForTesting(o);
  store::UserPrefs prefs = testsupport::KnowledgeBasePrefs(pinecone.BaseURL(), "pc-key");
  ASSERT_TRUE(store::SaveUserPrefs(S(), "u", prefs));
  const json ask = {{"prompt", "my salary slip"}, {"prefs", {{"priority", "privacy"}}}};
  auto c = post(ask);
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  EXPECT_EQ(json::parse(c.ResponseBody()), json({{"model", "Privacy-Local/llama3:8b"}, {"response", "local reply"},
                                                 {"done", true}}));
  EXPECT_EQ(Scalar("SELECT provider || '|' || model_id FROM user_interactions"), "Privacy-Local|llama3:8b");

  // A judge user: this route has no judge, the check does not complete, and
  // the prompt still stays local (502 when the routing model cannot answer).
  store::UserPrefs judge = store::DefaultUserPrefs();
  judge.Priority = "privacy";
  judge.PrivacyDetectionMethod = "llm_judge";
  judge.PrivacyJudgeModelID = "judge:1b";
  ASSERT_TRUE(store::SaveUserPrefs(S(), "u", judge));
  auto j = post(ask);
  // The 502 body carries its own "status" field of 400, and the cloud still saw no request.
  EXPECT_EQ(j.StatusCode(), 502);
  EXPECT_EQ(json::parse(j.ResponseBody()), json({{"error", "privacy model request failed"}, {"status", 400}}));
  EXPECT_EQ(cloud_.RequestCount(), 0u);
  // Clears the detector options set above so later tests start without them.
  chat::SetPrivacyDetectorOptionsForTesting({});
}

}  // namespace
