#include "store/prefs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/store_fixture.h"
#include "store/crypto.h"

namespace {

using testsupport::StoreFixture;
using store::UserPrefs;
using Strings = std::vector<std::string>;

UserPrefs fullPrefs() {
  UserPrefs p;
  p.Priority = "fast";
  p.MaxCostCentsPerRequest = 2.5;
  p.LatencyToleranceMs = 1500;
  p.DefaultModelID = "gpt-4o";
  p.DisallowedModels = Strings{"a", "b"};
  p.OnlyFree = true;
  p.OnlyLocal = false;
  p.MLWeight = 0.25;
  p.MaxResponseTokens = 900;
  p.ModelUpdateIntervalDays = 14;
  p.FallbackDepth = 3;
  p.PrivacyRoutingTarget = "local";
  p.PrivacyRoutingModelID = "llama3";
  p.PrivacyDetectionMethod = "vector";
  p.PrivacyVectorDbType = "pinecone";
  p.PrivacyVectorDbAPIKey = "vector-secret";
  p.PrivacyVectorDbIndex = "idx";
  p.PrivacyVectorDbNamespace = "ns";
  p.PrivacyVectorDbHost = "host.example";
  p.PrivacyVectorDbRegion = "eu";
  p.PrivacyEmbeddingModel = "embed";
  p.PrivacyJudgeModelID = "judge";
  p.PrivacyJudgePromptTemplate = "Is {prompt} private?";
  p.CostBaselineModelID = "baseline";
  return p;
}

using PrefsTest = StoreFixture;

TEST_F(PrefsTest, UserWithoutRowReadsTheDefaults) {
  auto p = store::GetUserPrefs(S(), "nobody");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Priority, "balanced");
  EXPECT_EQ(p->ModelUpdateIntervalDays, 30);
  EXPECT_EQ(p->FallbackDepth, 2);
  EXPECT_FALSE(p->DisallowedModels.has_value());
  EXPECT_FALSE(p->OnlyFree);
  EXPECT_FALSE(p->OnlyLocal);
  EXPECT_EQ(*p, store::DefaultUserPrefs());
}

TEST_F(PrefsTest, SaveThenReadGivesTheSameRecordAndUpserts) {
  UserPrefs p = fullPrefs();
  ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", p).has_value());
  EXPECT_EQ(*store::GetUserPrefs(S(), "alice"), p);
  EXPECT_EQ(Scalar("SELECT disallowed_models FROM user_prefs WHERE user_id = 'alice'"), "a,b");
  EXPECT_EQ(Scalar("SELECT max_cost_cents FROM user_prefs WHERE user_id = 'alice'"), "2.5");
  std::string sealed = Scalar("SELECT privacy_vector_db_api_key FROM user_prefs WHERE user_id = 'alice'");
  EXPECT_NE(sealed, "vector-secret");
  EXPECT_EQ(*store::decryptAPIKey(sealed), "vector-secret");

  p.Priority = "cheap";
  p.OnlyLocal = true;
  p.DisallowedModels.reset();
  p.FallbackDepth = 0;
  ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", p).has_value());
  EXPECT_EQ(*store::GetUserPrefs(S(), "alice"), p);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user_prefs"), "1");
}

TEST_F(PrefsTest, VectorKeySurvivesASaveWithoutOne) {
  struct Step {
    std::string saved_key;
    std::string read_key;
  };
  const Step steps[] = {{"", ""}, {"first-key", "first-key"}, {"", "first-key"}, {"second-key", "second-key"}};
  for (const auto& step : steps) {
    UserPrefs p = store::DefaultUserPrefs();
    p.PrivacyVectorDbAPIKey = step.saved_key;
    ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", p).has_value());
    EXPECT_EQ(store::GetUserPrefs(S(), "alice")->PrivacyVectorDbAPIKey, step.read_key) << step.saved_key;
  }
}

TEST_F(PrefsTest, StoredValuesAsOlderBuildsLeftThem) {
  struct Case {
    const char* name;
    const char* update;  // applied to a saved default row
    std::function<void(const UserPrefs&)> check;
  };
  const Case cases[] = {
      {"coder priority reads accurate", "UPDATE user_prefs SET priority = ' Coder '",
       [](const UserPrefs& p) { EXPECT_EQ(p.Priority, "accurate"); }},
      {"empty priority keeps the default", "UPDATE user_prefs SET priority = ''",
       [](const UserPrefs& p) { EXPECT_EQ(p.Priority, "balanced"); }},
      {"blank and empty list pieces dropped", "UPDATE user_prefs SET disallowed_models = 'a, , b,,c'",
       [](const UserPrefs& p) { EXPECT_EQ(p.DisallowedModels, Strings({"a", "b", "c"})); }},
      {"fallback depth 0 stays 0", "UPDATE user_prefs SET fallback_depth = 0",
       [](const UserPrefs& p) { EXPECT_EQ(p.FallbackDepth, 0); }},
      {"null fallback depth reads 2", "UPDATE user_prefs SET fallback_depth = NULL, model_update_interval_days = NULL",
       [](const UserPrefs& p) {
         EXPECT_EQ(p.FallbackDepth, 2);
         EXPECT_EQ(p.ModelUpdateIntervalDays, 30);
       }},
      {"flag other than 1 is false", "UPDATE user_prefs SET only_free = 2, only_local = NULL",
       [](const UserPrefs& p) {
         EXPECT_FALSE(p.OnlyFree);
         EXPECT_FALSE(p.OnlyLocal);
       }},
      {"vector key written in clear reads as is", "UPDATE user_prefs SET privacy_vector_db_api_key = 'plain-old-key'",
       [](const UserPrefs& p) { EXPECT_EQ(p.PrivacyVectorDbAPIKey, "plain-old-key"); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", store::DefaultUserPrefs()).has_value());
    Exec(std::string(c.update) + " WHERE user_id = 'alice'");
    auto p = store::GetUserPrefs(S(), "alice");
    ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().message();
    SCOPED_TRACE(c.name);
    c.check(*p);
  }
  // The renamed priority is only read differently; the row keeps its text.
  Exec("UPDATE user_prefs SET priority = ' Coder ' WHERE user_id = 'alice'");
  EXPECT_EQ(store::GetUserPrefs(S(), "alice")->Priority, "accurate");
  EXPECT_EQ(Scalar("SELECT priority FROM user_prefs WHERE user_id = 'alice'"), " Coder ");

  // Saving a read list writes it back without the blanks.
  Exec("UPDATE user_prefs SET disallowed_models = 'a, , b,,c' WHERE user_id = 'alice'");
  ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", *store::GetUserPrefs(S(), "alice")).has_value());
  EXPECT_EQ(Scalar("SELECT disallowed_models FROM user_prefs WHERE user_id = 'alice'"), "a,b,c");
}

TEST_F(PrefsTest, RequiredTextThatIsNullFailsTheRead) {
  ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", fullPrefs()).has_value());
  Exec("UPDATE user_prefs SET priority = NULL WHERE user_id = 'alice'");
  auto p = store::GetUserPrefs(S(), "alice");
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().message().find("priority"), std::string::npos) << p.error().message();
}

TEST(SplitCSVTest, Pieces) {
  struct Case {
    std::string in;
    std::optional<Strings> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"a", Strings{"a"}},
      {" a , b ,a", Strings{"a", "b", "a"}},
      {",, ,", Strings{}},
      {"x,\ty\n", Strings{"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(store::splitCSV(c.in), c.want) << "[" << c.in << "]";
}

TEST(UserPrefsJSONTest, EveryKeyWrittenAndReadBack) {
  UserPrefs p = store::DefaultUserPrefs();
  nlohmann::json j = p;
  EXPECT_EQ(j.size(), 24u);
  EXPECT_TRUE(j["disallowed_models"].is_null());
  EXPECT_EQ(j["max_cost_cents_per_request"], 0);
  EXPECT_EQ(j["privacy_vector_db_api_key"], "");
  EXPECT_FALSE(j.contains("max_cost_cents"));

  UserPrefs full = fullPrefs();
  EXPECT_EQ(nlohmann::json(full).get<UserPrefs>(), full);

  auto partial = nlohmann::json::parse(R"({"priority":"fast","fallback_depth":4,"disallowed_models":["x"]})");
  UserPrefs decoded = partial.get<UserPrefs>();
  EXPECT_EQ(decoded.Priority, "fast");
  EXPECT_EQ(decoded.FallbackDepth, 4);
  EXPECT_EQ(decoded.DisallowedModels, Strings{"x"});
  EXPECT_EQ(decoded.ModelUpdateIntervalDays, 0);

  EXPECT_THROW(nlohmann::json::parse(R"({"fallback_depth":"two"})").get<UserPrefs>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse(R"({"fallback_depth":1.5})").get<UserPrefs>(), nlohmann::json::exception);
}

}  // namespace
