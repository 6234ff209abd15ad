// The privacy judge: its prompt, the reading of its answers, and the call that
// asks the local Ollama server first and then the user's custom model.

#include <gtest/gtest.h>

#include "chat/privacy_judge.h"
#include "support/chat_fixture.h"
#include "store/custom_models.h"
#include "support/temp_dir.h"

namespace {

using testsupport::FakeProvider;
using testsupport::FakeReply;
using testsupport::ScopedEnv;
namespace wire = testsupport::wire;

TEST(PrivacyJudgePrompt, Templates) {
  EXPECT_EQ(chat::buildPrivacyJudgePrompt("Decide: {{prompt}} / {{prompt}}", "my tax id"),
            "Decide: my tax id / my tax id");
  EXPECT_EQ(chat::buildPrivacyJudgePrompt("  Is this private?  ", "hello"), "Is this private?\n\nUser prompt:\nhello");
  std::string def = chat::buildPrivacyJudgePrompt(" \n ", "hello");
  EXPECT_NE(def.find("privacy routing judge"), std::string::npos) << def;
  EXPECT_NE(def.find("\"decision\""), std::string::npos);
  EXPECT_NE(def.find("\"reason\""), std::string::npos);
  EXPECT_TRUE(def.ends_with("User prompt:\nhello")) << def;
}

TEST(PrivacyJudgeParse, Answers) {
  struct Case {
    std::string answer;
    bool local;
    std::string reason;
    bool decided;
  };
  const Case cases[] = {
      {"", false, "empty judge response", false},
      {"   \n ", false, "empty judge response", false},
      {"```json\n{\"decision\":\"local\",\"reason\":\"names a patient\"}\n```", true, "names a patient", true},
      {R"({"decision":" Redact ","reason":"  has an address  "})", true, "has an address", true},
      {R"({"decision":true,"reason":"x"})", true, "x", true},
      {R"({"decision":false,"reason":"x"})", false, "x", true},
      {R"({"decision":"public"})", false, "<nil>", true},
      {R"({"decision":"regular","reason":null})", false, "<nil>", true},
      {"LOCAL", true, "LOCAL", true},
      {"This prompt is not private.", false, "This prompt is not private.", true},
      {"I cannot tell.", false, "I cannot tell.", false},
      {R"({"decision":"local"} because it names a client)", true, R"({"decision":"local"} because it names a client)",
       true},
      // With a blank after the colon only the word patterns decide: "regular" wins.
      {R"({"decision": "local"} or maybe regular)", false, R"({"decision": "local"} or maybe regular)", true},
      {R"({"decision":"maybe","reason":"keep it internal"})", true,
       R"({"decision":"maybe","reason":"keep it internal"})", true},
      {"route_regular please", false, "route_regular please", true},
      // Trimmed first: two lines are no fence, and the word pattern decides.
      {"```\nlocal\n", true, "```\nlocal", true},
      {"```local```", true, "```local```", true},
      {"a non-private note", false, "a non-private note", true},
  };
  for (const Case& c : cases) {
    chat::privacyJudgeParse p = chat::parsePrivacyJudgeDecision(c.answer);
    EXPECT_EQ(p.local, c.local) << c.answer;
    EXPECT_EQ(p.reason, c.reason) << c.answer;
    EXPECT_EQ(p.decided, c.decided) << c.answer;
  }
}

class PrivacyJudgeCall : public apitest::ChatFixture {
 protected:
  store::UserPrefs judgePrefs(const std::string& judge) {
    store::UserPrefs p;
    p.Priority = "privacy";
    p.PrivacyDetectionMethod = "llm_judge";
    p.PrivacyJudgeModelID = judge;
    return p;
  }

  FakeProvider ollama_;
  FakeProvider endpoint_;
  ScopedEnv base_{"OLLAMA_API_BASE", ollama_.BaseURL()};
};

TEST_F(PrivacyJudgeCall, OllamaFirstThenTheCustomModelOfTheSameID) {
  ollama_.On("POST", "/api/generate", [](const testsupport::RecordedRequest& r) {
    if (r.Json()["model"] == "judge:1b") return FakeReply::Json(wire::OllamaGenerate(R"({"decision":"local","reason":"r"})"));
    return FakeReply::Json({{"error", "model not found"}}, 404);
  });
  auto d = chat::decidePrivacyRouteWithJudge(server_->chatServices, platform::Context::Background(), "u", "my salary",
                                            judgePrefs(" judge:1b "));
  EXPECT_EQ(d.error, "");
  EXPECT_TRUE(d.local);
  EXPECT_EQ(d.reason, "r");
  EXPECT_NE(ollama_.Last()->Json()["prompt"].get<std::string>().find("my salary"), std::string::npos);

  auto none = chat::decidePrivacyRouteWithJudge(server_->chatServices, platform::Context::Background(), "u", "x",
                                               judgePrefs("custom-aaaaaaaaaaaa"));
  EXPECT_FALSE(none.local);
  EXPECT_TRUE(none.error.starts_with("judge model 'custom-aaaaaaaaaaaa' unavailable as ollama or custom: "
                                     "ollama_err=judge ollama call returned status=404 with empty or unusable "
                                     "response custom_err="))
      << none.error;

  store::UserCustomModelWithKey m;
  m.UserID = "u";
  m.ModelID = "custom-aaaaaaaaaaaa";
  m.ProviderType = "openai";
  m.BaseURL = endpoint_.BaseURL();
  m.ModelName = "their-judge";
  m.APIKey = "sk-judge";
  ASSERT_TRUE(store::AddUserCustomModel(S(), m));
  endpoint_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("regular")));
  auto custom = chat::decidePrivacyRouteWithJudge(server_->chatServices, platform::Context::Background(), "u", "x",
                                                 judgePrefs("custom-aaaaaaaaaaaa"));
  EXPECT_EQ(custom.error, "");
  EXPECT_FALSE(custom.local);
  auto sent = endpoint_.Last()->Json();
  EXPECT_EQ(sent["model"], "their-judge");
  ASSERT_EQ(sent["messages"].size(), 1u);
  EXPECT_EQ(sent["messages"][0]["role"], "user");

  endpoint_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ErrorBody("bad key sk-judge"), 401));
  auto failed = chat::decidePrivacyRouteWithJudge(server_->chatServices, platform::Context::Background(), "u", "x",
                                                 judgePrefs("custom-aaaaaaaaaaaa"));
  EXPECT_EQ(failed.error, "judge custom model failed: status=401 err=custom model error 401");

  endpoint_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("no idea")));
  EXPECT_EQ(chat::decidePrivacyRouteWithJudge(server_->chatServices, platform::Context::Background(), "u", "x",
                                             judgePrefs("custom-aaaaaaaaaaaa"))
                .error,
            "judge response did not include a valid decision");
  EXPECT_EQ(chat::decidePrivacyRouteWithJudge(server_->chatServices, platform::Context::Background(), "u", "x", judgePrefs(" "))
                .error,
            "privacy judge model not configured");
}

}  // namespace
