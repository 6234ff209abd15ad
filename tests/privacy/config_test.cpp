// Which preferences ask for a check, and the answers given without one.

#include "privacy_fixture.h"

namespace privacytest {
namespace {

struct ConfigCase {
  std::string name;
  std::function<void(store::UserPrefs&)> edit;
  bool complete;
};

TEST(PrivacyConfig, CompletenessFollowsTheMethod) {
  auto judge = [](store::UserPrefs& p) {
    p = store::UserPrefs{};
    p.Priority = "privacy";
    p.PrivacyDetectionMethod = "llm_judge";
    p.PrivacyJudgeModelID = "ollama/llama3";
  };
  std::vector<ConfigCase> cases = {
      {"full knowledge base", [](auto&) {}, true},
      {"capitalised priority", [](auto& p) { p.Priority = "Privacy"; }, false},
      {"balanced priority", [](auto& p) { p.Priority = "balanced"; }, false},
      {"capitalised method", [](auto& p) { p.PrivacyDetectionMethod = "Knowledge_base"; }, false},
      {"no method", [](auto& p) { p.PrivacyDetectionMethod = ""; }, false},
      {"pinecone without key", [](auto& p) { p.PrivacyVectorDbAPIKey = ""; }, false},
      {"other type without key",
       [](auto& p) {
         p.PrivacyVectorDbType = "qdrant";
         p.PrivacyVectorDbAPIKey = "";
       },
       true},
      {"no routing target", [](auto& p) { p.PrivacyRoutingTarget = ""; }, false},
      {"no routing model", [](auto& p) { p.PrivacyRoutingModelID = ""; }, false},
      {"no type", [](auto& p) { p.PrivacyVectorDbType = ""; }, false},
      {"no index", [](auto& p) { p.PrivacyVectorDbIndex = ""; }, false},
      {"no host", [](auto& p) { p.PrivacyVectorDbHost = ""; }, false},
      {"blank host counts as set", [](auto& p) { p.PrivacyVectorDbHost = "  "; }, true},
      {"judge with model", judge, true},
      {"judge without model",
       [&](auto& p) {
         judge(p);
         p.PrivacyJudgeModelID = "";
       },
       false},
  };
  for (const auto& c : cases) {
    store::UserPrefs p = knowledgeBasePrefs("https://notes-x1.svc.pinecone.io");
    c.edit(p);
    EXPECT_EQ(privacy::IsPrivacyConfigComplete(p), c.complete) << c.name;
  }
}

// These answers make no request: the fake must see nothing.
TEST_F(PrivacyTest, AnswersWithoutACheckAreNotPrivate) {
  struct Case {
    std::string name;
    std::function<void(store::UserPrefs&)> edit;
    std::string prompt;
    std::string method;
    std::string error;
  };
  std::vector<Case> cases = {
      {"capitalised priority", [](auto& p) { p.Priority = "Privacy"; }, "hello", "knowledge_base",
       "privacy config incomplete"},
      {"pinecone without key", [](auto& p) { p.PrivacyVectorDbAPIKey = ""; }, "hello", "knowledge_base",
       "privacy config incomplete"},
      {"no method", [](auto& p) { p.PrivacyDetectionMethod = ""; }, "hello", "", "privacy config incomplete"},
      {"other type without key",
       [](auto& p) {
         p.PrivacyVectorDbType = "qdrant";
         p.PrivacyVectorDbAPIKey = "";
       },
       "hello", "knowledge_base", "vector DB type 'qdrant' not yet supported"},
      {"judge with model",
       [](auto& p) {
         p.PrivacyDetectionMethod = "llm_judge";
         p.PrivacyJudgeModelID = "ollama/llama3";
       },
       "hello", "llm_judge", "llm_judge not yet implemented"},
      {"judge without model", [](auto& p) { p.PrivacyDetectionMethod = "llm_judge"; }, "hello", "llm_judge",
       "privacy config incomplete"},
      {"blank prompt", [](auto&) {}, " \t\n\r ", "knowledge_base", "empty prompt"},
      {"empty prompt", [](auto&) {}, "", "knowledge_base", "empty prompt"},
  };
  for (const auto& c : cases) {
    prefs = knowledgeBasePrefs(db.BaseURL());
    c.edit(prefs);
    auto r = check(c.prompt);
    EXPECT_FALSE(r.IsPrivate) << c.name;
    EXPECT_EQ(r.Score, 0) << c.name;
    EXPECT_EQ(r.Matches, 0) << c.name;
    EXPECT_EQ(r.Method, c.method) << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
    EXPECT_GE(r.LatencyMs, 0) << c.name;
  }
  EXPECT_EQ(db.Http().RequestCount(), 0u);
}

}  // namespace
}  // namespace privacytest
