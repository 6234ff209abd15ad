// Privacy routing of chat: the detector's and the judge's roads to the user's
// local Ollama model and custom endpoints, their records, and that a check
// that could not complete never sends the prompt to the cloud.

#include <gtest/gtest.h>

#include "chat/pipeline.h"
#include "chat/privacy.h"
#include "support/chat_fixture.h"
#include "logging/logging.h"
#include "selection/local_runtimes.h"
#include "store/custom_models.h"
#include "store/prefs.h"
#include "store/model_validator.h"
#include "support/fake_ollama.h"
#include "support/fake_pinecone.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::FakePinecone;
using testsupport::FakeProvider;
using testsupport::FakeReply;
using testsupport::ScopedEnv;
namespace wire = testsupport::wire;

const json kMessages = json::array({{{"role", "user"}, {"content", "what is my salary"}}});

class ChatPrivacy : public apitest::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    selection::ResetLocalRuntimeListsForTesting();
    ollama_.SetOutput("ps", "NAME    ID    SIZE    PROCESSOR    UNTIL\n");
    privacy::DetectorOptions o;
    o.inference_host = pinecone_.BaseURL();
    chat::SetPrivacyDetectorOptionsForTesting(o);
    pinecone_.SetScores({0.82});
    Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openai', 'gpt-4o')");
    ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
    cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("from the cloud")));
    local_.On("POST", "/api/generate", [](const testsupport::RecordedRequest& r) {
      std::string model = r.Json().value("model", "");
      if (model == "llama3:8b") return FakeReply::Json(wire::OllamaGenerate("kept at home"));
      if (model == "judge:1b") return FakeReply::Json(wire::OllamaGenerate(R"({"decision":"local","reason":"salary"})"));
      if (model == "judge-regular") return FakeReply::Json(wire::OllamaGenerate(R"({"decision":"regular"})"));
      if (model == "judge-unsure") return FakeReply::Json(wire::OllamaGenerate("hard to say"));
      return FakeReply::Json({{"error", "model '" + model + "' not found"}}, 404);
    });
  }
  void TearDown() override {
    chat::SetPrivacyDetectorOptionsForTesting({});
    selection::ResetLocalRuntimeListsForTesting();
    ChatFixture::TearDown();
  }

  void savePrefs(const store::UserPrefs& p) { ASSERT_TRUE(store::SaveUserPrefs(S(), "u", p)); }
  store::UserPrefs kb(const std::string& target, const std::string& model) {
    store::UserPrefs p = testsupport::KnowledgeBasePrefs(pinecone_.BaseURL(), "pc-key");
    p.PrivacyRoutingTarget = target;
    p.PrivacyRoutingModelID = model;
    return p;
  }
  store::UserPrefs judge(const std::string& method, const std::string& model) {
    store::UserPrefs p = store::DefaultUserPrefs();
    p.Priority = "privacy";
    p.PrivacyDetectionMethod = method;
    p.PrivacyJudgeModelID = model;
    return p;
  }

  std::string addCustom(const std::string& id, const std::string& name, int64_t latency = 0) {
    store::UserCustomModelWithKey m;
    m.UserID = "u";
    m.ModelID = id;
    m.ProviderType = "ollama";
    m.BaseURL = endpoint_.BaseURL();
    m.ModelName = name;
    EXPECT_TRUE(store::AddUserCustomModel(S(), m));
    if (latency > 0) EXPECT_TRUE(store::UpdateCustomModelValidation(S(), "u", id, latency));
    return id;
  }

  httpserver::RequestContext handle(bool stream = false, const std::string& model = "openai/gpt-4o") {
    return ChatFixture::handle(json{{"model", model}, {"messages", kMessages}, {"stream", stream}});
  }

  std::vector<std::string> customCalls() const {
    std::vector<std::string> out;
    for (const auto& r : endpoint_.Requests()) out.push_back(r.Json().value("model", ""));
    return out;
  }

  FakePinecone pinecone_{"pc-key"};
  FakeProvider local_;
  FakeProvider endpoint_;
  testsupport::FakeOllama ollama_;
  ScopedEnv ollamaBase_{"OLLAMA_API_BASE", local_.BaseURL()};
  ScopedEnv llamaBase_{"LLAMA_CPP_API_BASE", FakeProvider::UnreachableURL()};
};

TEST_F(ChatPrivacy, DetectedPrivatePromptIsAnsweredByTheRoutingModel) {
  // "Custom" is not "custom": the local Ollama model answers.
  savePrefs(kb("Custom", "llama3:8b"));
  auto c = handle();
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json body = json::parse(c.ResponseBody());
  EXPECT_EQ(body["model"], "Privacy-Local/llama3:8b");
  EXPECT_EQ(body["choices"][0]["message"]["content"], "kept at home");
  EXPECT_EQ(body["usage"], json({{"prompt_tokens", 6}, {"completion_tokens", 3}, {"total_tokens", 9}}));
  EXPECT_EQ(Scalar("SELECT provider || '|' || model_id || '|' || latency_ms || '|' || success_flag FROM "
                   "user_interactions"),
            "Privacy-Local|llama3:8b|0|1");

  // Streamed: replayed, and recorded once exactly as the plain answer is (provider
  // "Privacy-Local", no cost, no usage row).
  auto s = handle(true);
  EXPECT_EQ(s.ResponseHeader("Content-Type"), "text/event-stream");
  EXPECT_NE(s.ResponseBody().find(R"("model":"Privacy-Local/llama3:8b")"), std::string::npos) << s.ResponseBody();
  EXPECT_EQ(Scalar("SELECT group_concat(provider || '|' || model_id || '|' || estimated_cost_cents, ',') FROM "
                   "user_interactions"),
            "Privacy-Local|llama3:8b|0.0,Privacy-Local|llama3:8b|0.0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM interactions"), "0");

  std::string id = addCustom("custom-aaaaaaaaaaaa", "house-model");
  endpoint_.On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("custom answer")));
  savePrefs(kb("custom", id));
  auto k = handle();
  ASSERT_EQ(k.StatusCode(), 200) << k.ResponseBody();
  EXPECT_EQ(json::parse(k.ResponseBody())["model"], "Privacy/" + id);
  EXPECT_EQ(Scalar("SELECT provider FROM user_interactions ORDER BY id DESC LIMIT 1"), "Privacy-Custom");

  // The routing model failing answers 502 with its status; nothing private goes to the cloud.
  savePrefs(kb("ollama", "gone:1b"));
  auto f = handle();
  EXPECT_EQ(f.StatusCode(), 502);
  EXPECT_EQ(json::parse(f.ResponseBody()), json({{"error", "privacy model request failed"}, {"status", 404}}));
  EXPECT_EQ(cloud_.RequestCount(), 0u);

  // Nothing private: ordinary routing with the cloud.
  pinecone_.SetScores({0.1});
  savePrefs(kb("ollama", "llama3:8b"));
  auto p = handle();
  ASSERT_EQ(p.StatusCode(), 200) << p.ResponseBody();
  EXPECT_EQ(json::parse(p.ResponseBody())["choices"][0]["message"]["content"], "from the cloud");
}

TEST_F(ChatPrivacy, DetectorThatCannotCompleteKeepsThePromptLocal) {
  // A vector database type the detector does not serve, then an embedding failure.
  store::UserPrefs unsupported = kb("ollama", "llama3:8b");
  unsupported.PrivacyVectorDbType = "chroma";
  savePrefs(unsupported);
  auto u = handle();
  ASSERT_EQ(u.StatusCode(), 200) << u.ResponseBody();
  EXPECT_EQ(json::parse(u.ResponseBody())["model"], "Privacy-Local/llama3:8b");

  pinecone_.Override(FakePinecone::Call::kEmbed, FakeReply::Text("down", 503));
  savePrefs(kb("ollama", "llama3:8b"));
  auto c = handle();
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  EXPECT_EQ(json::parse(c.ResponseBody())["model"], "Privacy-Local/llama3:8b");

  // The custom routing model cannot be loaded: 502, not the cloud.
  savePrefs(kb("custom", "custom-000000000000"));
  auto f = handle();
  EXPECT_EQ(f.StatusCode(), 502);
  json body = json::parse(f.ResponseBody());
  EXPECT_EQ(body["error"], "privacy model request failed");
  EXPECT_NE(body["details"].get<std::string>().find("did not complete"), std::string::npos);
  EXPECT_EQ(cloud_.RequestCount(), 0u);

  // An incomplete configuration still routes as usual.
  store::UserPrefs incomplete = kb("ollama", "llama3:8b");
  incomplete.PrivacyVectorDbHost = "";
  savePrefs(incomplete);
  EXPECT_EQ(handle().StatusCode(), 200);
  EXPECT_EQ(cloud_.RequestCount(), 1u);
}

TEST_F(ChatPrivacy, BestLocalModelFailingHandsOverToCustomModels) {
  std::string a = addCustom("custom-aaaaaaaaaaaa", "a");
  std::string b = addCustom("custom-bbbbbbbbbbbb", "b");
  endpoint_.On("POST", "/api/generate", [](const testsupport::RecordedRequest& r) {
    if (r.Json()["model"] == "b") return FakeReply::Json(wire::OllamaGenerate("from b"));
    return FakeReply::Text("busy", 503);
  });
  // llama3:8b runs, but Ollama answers 404 for the private prompt (the
  // first-sight speed test of the pool gets an answer).
  ollama_.SetOutput("ps", testsupport::FakeOllama::kPsTable);
  local_.On("POST", "/api/generate", [](const testsupport::RecordedRequest& r) {
    std::string model = r.Json().value("model", "");
    if (model == "judge:1b") return FakeReply::Json(wire::OllamaGenerate(R"({"decision":"local","reason":"salary"})"));
    if (r.Json().value("prompt", "").find("salary") != std::string::npos) {
      return FakeReply::Json({{"error", "model not found"}}, 404);
    }
    return FakeReply::Json(wire::OllamaGenerate("warm-up answer"));
  });
  // The method in capitals still reaches the judge.
  savePrefs(judge("LLM_JUDGE", "judge:1b"));
  auto c = handle();
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  EXPECT_EQ(json::parse(c.ResponseBody())["model"], "Privacy-Custom/" + b);
  EXPECT_EQ(customCalls(), (std::vector<std::string>{"a", "b"}));
  bool askedLocal = false;
  for (const auto& r : local_.Requests()) {
    askedLocal |= r.Json().value("model", "") == "llama3:8b" &&
                  r.Json().value("prompt", "").find("salary") != std::string::npos;
  }
  EXPECT_TRUE(askedLocal);
  EXPECT_EQ(Scalar("SELECT provider || '|' || model_id FROM user_interactions"), "Privacy-Custom|" + b);
  EXPECT_EQ(cloud_.RequestCount(), 0u);
  (void)a;
}

TEST_F(ChatPrivacy, JudgeAnswersLocallyPlainAndStreamed) {
  std::string id = addCustom("custom-aaaaaaaaaaaa", "house");
  endpoint_.On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("from the house model")));
  savePrefs(judge("llm_judge", "judge:1b"));
  auto c = handle();
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  EXPECT_EQ(json::parse(c.ResponseBody())["model"], "Privacy-Custom/" + id);
  auto s = handle(true);
  EXPECT_NE(s.ResponseBody().find(R"("model":"Privacy-Custom/)" + id), std::string::npos) << s.ResponseBody();
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_interactions"), "2");

  // A regular verdict routes as usual.
  savePrefs(judge("llm_judge", "judge-regular"));
  auto r = handle();
  ASSERT_EQ(r.StatusCode(), 200) << r.ResponseBody();
  EXPECT_EQ(json::parse(r.ResponseBody())["choices"][0]["message"]["content"], "from the cloud");
}

TEST_F(ChatPrivacy, JudgeThatCannotDecideNeverReachesTheCloud) {
  // Failing judge, undecided judge: a custom model answers.
  std::string id = addCustom("custom-aaaaaaaaaaaa", "house");
  endpoint_.On("POST", "/api/generate", FakeReply::Json(wire::OllamaGenerate("from the house model")));
  for (const char* j : {"judge-missing", "judge-unsure"}) {
    savePrefs(judge("llm_judge", j));
    auto c = handle();
    ASSERT_EQ(c.StatusCode(), 200) << j << c.ResponseBody();
    EXPECT_EQ(json::parse(c.ResponseBody())["model"], "Privacy-Custom/" + id) << j;
  }
  // Nothing local can answer: 502 with the reason.
  endpoint_.On("POST", "/api/generate", FakeReply::Text("down", 500));
  auto f = handle();
  EXPECT_EQ(f.StatusCode(), 502);
  json body = json::parse(f.ResponseBody());
  EXPECT_EQ(body["error"], "privacy model request failed");
  EXPECT_NE(body["details"].get<std::string>().find("judge response did not include a valid decision"),
            std::string::npos)
      << body;
  EXPECT_EQ(cloud_.RequestCount(), 0u);
}

TEST(PrivacyLatencyOrder, MeasuredFastestFirstThenByID) {
  auto m = [](std::string id, int64_t latency) {
    store::UserCustomModel x;
    x.ModelID = std::move(id);
    x.LastValidatedLatencyMs = latency;
    return x;
  };
  std::vector<store::UserCustomModel> models = {m("b", 0), m("c", 120), m("a", 0), m("d", 45)};
  chat::sortByValidatedLatency(models);
  std::vector<std::string> ids;
  for (const auto& x : models) ids.push_back(x.ModelID);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "c", "a", "b"}));
}

}  // namespace
