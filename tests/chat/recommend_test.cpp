// The recommendation endpoints in-process over a seeded pool: the candidate
// pipeline's filters, names, bonuses, prices and metadata, the privacy-forced
// answer, and the legacy pipeline over the price database.

#include <gtest/gtest.h>

#include "chat/recommend.h"
#include "api/server.h"
#include "modeldb/model_db.h"
#include "selection/pool_fixture.h"
#include "store/custom_models.h"
#include "store/prefs.h"
#include "support/fake_pinecone.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

// Each test starts with three openai models of different benchmark scores and prices, and user "u"
// holds an openai key. The server is built over the fixture's key and data stores.
class Recommend : public selection::PoolFixture {
 protected:
  void SetUp() override {
    PoolFixture::SetUp();
    // Blended prices 3, 30 and 0.3 dollars per million tokens.
    Seed(json::array({selection::benchRow("gpt-4o", "openai", 70, 3.0), selection::benchRow("o3-pro", "openai", 75, 30.0),
                      selection::benchRow("gpt-4o-mini", "openai", 50, 0.3)}),
         {{"openai", "gpt-4o"}, {"openai", "o3-pro"}, {"openai", "gpt-4o-mini"}});
    UserKey("u", "openai");
    server_ = api::NewServer(nullptr, nullptr, keys_, store_);
  }

  // A JSON string is sent as a raw body, so plain text and broken JSON can be posted. An empty
  // user leaves user_id unset. Stdout is captured into output_ so tests can look for the handler's
  // DEBUG and WARN lines. The status is checked before the body is parsed.
  json recommend(const json& body, const std::string& user = "u", int status = 200) {
    httpserver::IncomingRequest in;
    in.method = "POST";
    in.path = "/v1/models/recommend";
    in.body = body.is_string() ? body.get<std::string>() : body.dump();
    httpserver::RequestContext c(std::move(in), platform::Context::Background());
    if (!user.empty()) c.Set("user_id", user);
    testing::internal::CaptureStdout();
    chat::handleRecommend(server_->chatServices, c);
    output_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.StatusCode(), status) << c.ResponseBody();
    return json::parse(c.ResponseBody());
  }
  void prefs(const std::function<void(store::UserPrefs&)>& edit, const std::string& user = "u") {
    // Each call starts from the defaults, so it replaces the whole stored preference set. A later
    // call therefore drops an earlier cost cap or only-free flag.
    store::UserPrefs p = store::DefaultUserPrefs();
    edit(p);
    ASSERT_TRUE(store::SaveUserPrefs(S(), user, p));
  }
  static std::vector<std::string> models(const json& reply) {
    std::vector<std::string> out;
    for (const auto& m : reply["models"]) out.push_back(m["model"]);
    // Sorted, so comparisons ignore the rank order.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<api::Server> server_;
  FakeProvider ollama_http_;
  // Declared after ollama_http_, so the fake server already exists when its URL is exported. The
  // variable is restored when the fixture is destroyed.
  testsupport::ScopedEnv ollamaHttp_{"OLLAMA_API_BASE", ollama_http_.BaseURL()};
};

TEST_F(Recommend, RankedPricedAndExplained) {
  json r = recommend({{"prompt", "Explain how a hash map works"}, {"explain", true}, {"token_estimate", 900}});
  ASSERT_EQ(r["models"].size(), 3u) << r;
  for (const auto& m : r["models"]) {
    EXPECT_EQ(m["provider"], "openai");
    if (m["model"] == "gpt-4o") EXPECT_NEAR(m["estimated_cost_cents"].get<double>(), 0.3, 1e-12);
    EXPECT_TRUE(m["details"].contains("category_score"));
  }
  // Only the first-ranked entry is marked selected.
  EXPECT_EQ(r["models"][0]["diagnostics"]["rank"], 1);
  EXPECT_EQ(r["models"][0]["diagnostics"]["selected"], true);
  EXPECT_EQ(r["models"][1]["diagnostics"]["selected"], false);
  EXPECT_EQ(r["meta"]["pipeline"], "new");
  EXPECT_EQ(r["meta"]["total_candidates"], 3);
  EXPECT_EQ(r["meta"]["ml_weight"], 0.5);  // the stored 0 reads as 0.5
  EXPECT_TRUE(r["meta"].contains("selection_policy_path"));

  // top_n and top_k both cap the list, and a plain-text body still ranks all three.
  EXPECT_EQ(recommend({{"prompt", "hello"}, {"top_n", 2}})["models"].size(), 2u);
  EXPECT_EQ(recommend(json("just text"))["models"].size(), 3u);
  EXPECT_EQ(recommend({{"prompt", "hello"}, {"top_k", 1}})["models"].size(), 1u);
  // Without explain, the per-model details and diagnostics are left out.
  json bare = recommend({{"prompt", "hello"}});
  EXPECT_FALSE(bare["models"][0].contains("details"));
  EXPECT_FALSE(bare["models"][0].contains("diagnostics"));

  // A malformed body gives a 400 whose error field is the parser's message.
  auto bad = recommend(json(std::string("{\"prompt\": ")), "u", 400);
  EXPECT_EQ(bad, json({{"error", "unexpected end of JSON input"}}));
}

TEST_F(Recommend, NamesPreferencesAndComplexity) {
  json detected = recommend({{"prompt", "hello there"}});
  std::string category = detected["meta"]["detected_category"];
  json same = recommend({{"prompt", "hello there"}, {"category", category}});
  EXPECT_EQ(same["meta"]["arena_override"], false);
  // A category equal to the detected one is no override, and the handler logs the match.
  EXPECT_NE(output_.find("[DEBUG] Category parameter matches detected category: " + category), std::string::npos);

  // The override is picked to differ from whatever was detected, so the forced category is
  // observable. "Coding" normalizes to code_generation.
  std::string other = category == "math" ? "Coding" : "mathematics";
  std::string forced = category == "math" ? "code_generation" : "math";
  json over = recommend({{"prompt", "hello there"}, {"arena", other}});
  EXPECT_EQ(over["meta"]["arena_override"], true);
  EXPECT_EQ(over["meta"]["category"], forced);
  EXPECT_NE(output_.find("[DEBUG] Category override: detected=" + category + " -> forced=" + forced), std::string::npos);

  // An unrecognised category is ignored with a warning, and the detected one is used.
  json invalid = recommend({{"prompt", "hello there"}, {"category", "poetry"}});
  EXPECT_EQ(invalid["meta"]["arena_override"], false);
  EXPECT_NE(output_.find("[WARN] Invalid category 'poetry', using detected '" + category + "'"), std::string::npos);

  EXPECT_EQ(recommend({{"prompt", "x y"}, {"preference", "quality"}})["meta"]["preference"], "accurate");
  EXPECT_EQ(recommend({{"prompt", "x y"}, {"mode", "speed"}})["meta"]["preference"], "fast");
  EXPECT_EQ(recommend({{"prompt", "x y"}, {"preference", "coder"}})["meta"]["preference"], "balanced");
  EXPECT_NE(output_.find("[WARN] Invalid preference 'coder', using balanced"), std::string::npos);
  // Complexity is clamped to 1.0, and a null complexity behaves as if it were absent.
  EXPECT_EQ(recommend({{"prompt", "x y"}, {"complexity", 1.5}})["meta"]["complexity"], 1.0);
  EXPECT_EQ(recommend({{"prompt", "x y"}, {"complexity", nullptr}})["meta"]["complexity"],
            recommend({{"prompt", "x y"}})["meta"]["complexity"]);

  // A stored priority "privacy" without its settings ranks "balanced".
  prefs([](store::UserPrefs& p) { p.Priority = "privacy"; });
  EXPECT_EQ(recommend({{"prompt", "x y"}})["meta"]["preference"], "balanced");

  // Without a user in the request: the "default" user's preferences.
  UserKey("default", "openai");
  prefs([](store::UserPrefs& p) { p.MLWeight = 0.2; }, "default");
  EXPECT_EQ(recommend({{"prompt", "x y"}}, "")["meta"]["ml_weight"], 0.2);
}

TEST_F(Recommend, FiltersAndAffinity) {
  prefs([](store::UserPrefs& p) { p.OnlyFree = true; });
  // With only free models allowed and every seeded model priced, the reply is an empty list with
  // no meta at all.
  EXPECT_EQ(recommend({{"prompt", "x y"}}), json({{"models", json::array()}}));

  // 2 cents for 1000 tokens: at most 0.002 cents per token (o3-pro costs 0.003).
  prefs([](store::UserPrefs& p) { p.MaxCostCentsPerRequest = 2; });
  EXPECT_EQ(models(recommend({{"prompt", "x y"}, {"token_estimate", 1000}})),
            (std::vector<std::string>{"gpt-4o", "gpt-4o-mini"}));
  // A zero token estimate makes the cost cap remove none of the three.
  EXPECT_EQ(models(recommend({{"prompt", "x y"}, {"token_estimate", 0}})).size(), 3u);

  // Affinity 0.8 at ml_weight 0.2 adds 50 x 0.8 x 0.2 = 8 points.
  prefs([](store::UserPrefs& p) { p.MLWeight = 0.2; });
  json before = recommend({{"prompt", "x y"}, {"explain", true}});
  EXPECT_EQ(before["meta"]["similarity_applied"], false);
  // The affinity row is written straight into the table the handler reads.
  Exec("INSERT INTO user_model_affinities (user_id, model_id, affinity_score) VALUES ('u', 'gpt-4o-mini', 0.8)");
  json after = recommend({{"prompt", "x y"}, {"explain", true}});
  EXPECT_EQ(after["meta"]["similarity_applied"], true);
  // A model missing from the reply reads as a zero score and a zero bonus.
  auto scoreOf = [](const json& r, const std::string& model) {
    for (const auto& m : r["models"]) {
      if (m["model"] == model) return std::pair{m["score"].get<double>(), m["details"]["similarity_bonus"].get<double>()};
    }
    return std::pair{0.0, 0.0};
  };
  auto [was, noBonus] = scoreOf(before, "gpt-4o-mini");
  auto [is, bonus] = scoreOf(after, "gpt-4o-mini");
  EXPECT_EQ(noBonus, 0);
  EXPECT_NEAR(bonus, 8, 1e-9);
  // The whole bonus shows up in the score difference, so nothing else changed between the two
  // calls.
  EXPECT_NEAR(is - was, 8, 1e-9);
}

TEST_F(Recommend, PrivacyForcedAnswers) {
  // The fake judge answers "local" with the reason "payroll" only for judge:1b. Any other model
  // gets a 404.
  ollama_http_.On("POST", "/api/generate", [](const testsupport::RecordedRequest& r) {
    if (r.Json()["model"] == "judge:1b") return FakeReply::Json(wire::OllamaGenerate(R"({"decision":"local","reason":"payroll"})"));
    return FakeReply::Json({{"error", "not found"}}, 404);
  });
  // Builds a preference editor that routes privacy matches to the given target and model, using
  // the LLM judge.
  auto judged = [](const std::string& target, const std::string& model) {
    return [=](store::UserPrefs& p) {
      p.Priority = "privacy";
      p.PrivacyDetectionMethod = "llm_judge";
      p.PrivacyJudgeModelID = "judge:1b";
      p.PrivacyRoutingTarget = target;
      p.PrivacyRoutingModelID = model;
    };
  };
  prefs(judged("local", "qwen-local"));
  json local = recommend({{"prompt", "the payroll of my team"}, {"explain", true}});
  ASSERT_EQ(local["models"].size(), 1u) << local;
  EXPECT_EQ(local["models"][0]["provider"], "local");
  EXPECT_EQ(local["models"][0]["model"], "qwen-local");
  // The forced answer carries the fixed score 9999. A local model has no cost estimate.
  EXPECT_EQ(local["models"][0]["score"], 9999);
  EXPECT_FALSE(local["models"][0].contains("estimated_cost_cents"));
  EXPECT_EQ(local["models"][0]["details"]["privacy_forced"], 1);
  EXPECT_EQ(local["models"][0]["diagnostics"]["policy_path"], "privacy_forced");
  EXPECT_EQ(local["meta"]["pipeline"], "privacy-forced");
  EXPECT_EQ(local["meta"]["privacy_reason"], "payroll");
  EXPECT_EQ(local["meta"]["privacy_detection_method"], "llm_judge");

  store::UserCustomModelWithKey m;
  m.UserID = "u";
  m.ModelID = "custom-aaaaaaaaaaaa";
  m.ProviderType = "openai";
  m.BaseURL = "http://127.0.0.1:1";
  m.ModelName = "house";
  m.InputCostPer1M = 1;
  m.OutputCostPer1M = 2;
  ASSERT_TRUE(store::AddUserCustomModel(S(), m));
  // A padded, capitalized " Custom " target still routes to the custom model. Its price is
  // computed as in the rules test.
  prefs(judged(" Custom ", m.ModelID));
  json custom = recommend({{"prompt", "the payroll of my team"}, {"token_estimate", 1000}});
  EXPECT_EQ(custom["models"][0]["provider"], "custom");
  EXPECT_NEAR(custom["models"][0]["estimated_cost_cents"].get<double>(), 0.12, 1e-12);

  // An unsupported target, and "Privacy" in capitals with a knowledge base: ranked as usual.
  prefs(judged("cloud", "x"));
  json unsupported = recommend({{"prompt", "the payroll of my team"}});
  EXPECT_EQ(unsupported["meta"]["pipeline"], "new");
  EXPECT_EQ(unsupported["meta"]["preference"], "balanced");
  prefs([&](store::UserPrefs& p) {
    p = testsupport::KnowledgeBasePrefs("http://127.0.0.1:1", "k");
    p.Priority = "Privacy";
  });
  json capital = recommend({{"prompt", "the payroll of my team"}});
  EXPECT_EQ(capital["meta"]["pipeline"], "new");
  EXPECT_EQ(capital["meta"]["preference"], "balanced");
}

// A detector that cannot reach its database keeps the answer local, and says the
// check failed instead of describing a match.
TEST_F(Recommend, FailedPrivacyCheckIsNamedAsSuch) {
  // The knowledge-base URL points at port 1 on loopback, so the privacy detector's lookup cannot
  // succeed.
  prefs([](store::UserPrefs& p) {
    p = testsupport::KnowledgeBasePrefs("http://127.0.0.1:1", "k");
    p.PrivacyRoutingTarget = "local";
    p.PrivacyRoutingModelID = "qwen-local";
  });
  json r = recommend({{"prompt", "the payroll of my team"}});
  EXPECT_EQ(r["meta"]["pipeline"], "privacy-forced") << r;
  EXPECT_EQ(r["models"][0]["model"], "qwen-local") << r;
  std::string reason = r["meta"]["privacy_reason"];
  // The reason carries the prefix followed by some failure detail, and never the wording of a
  // match.
  EXPECT_TRUE(reason.starts_with("privacy check failed: ")) << reason;
  EXPECT_GT(reason.size(), std::string("privacy check failed: ").size()) << reason;
  EXPECT_EQ(reason.find("match_count"), std::string::npos) << reason;
}

// A server with no data store answers from the price database. Only openai has a key, and the
// google entry does not appear in the results. The expected pairs keep the database's own provider
// spelling.
TEST(RecommendLegacy, KeyedProvidersOfThePriceDatabase) {
  testsupport::TempDir dir;
  auto keys = std::make_shared<keystore::Store>(dir / "keys.json");
  keys->SetKeyInMemory("openai", "sk-test");
  auto server = api::NewServer(nullptr, nullptr, keys, nullptr);
  auto entry = [](std::string provider, std::string id, double in) {
    modeldb::ModelPrice p;
    p.Provider = std::move(provider);
    p.ModelID = std::move(id);
    p.InputCostPer1M = in;
    p.OutputCostPer1M = in * 4;
    return p;
  };
  auto db = std::make_shared<modeldb::ModelDatabase>();
  db->SetModels({entry("OpenAI", "gpt-4o", 2.5), entry("openrouter", "openai/gpt-4o", 2.5),
                 entry("openrouter", "openai:gpt-4o", 2.5), entry("google", "gemini-2.5-pro", 1.25)});
  server->db = db;

  httpserver::IncomingRequest in;
  in.method = "POST";
  in.body = R"({"prompt":"hello","explain":true,"token_estimate":100})";
  httpserver::RequestContext c(std::move(in), platform::Context::Background());
  chat::handleRecommend(server->chatServices, c);
  ASSERT_EQ(c.StatusCode(), 200) << c.ResponseBody();
  json r = json::parse(c.ResponseBody());
  std::vector<std::string> seen;
  // The legacy reply lists its results under "results" instead of "models". Each result has a zero
  // base score, echoes the token estimate and carries no cost estimate.
  for (const auto& item : r["results"]) {
    seen.push_back(item["provider"].get<std::string>() + "|" + item["model"].get<std::string>());
    EXPECT_EQ(item["details"]["base_score"], 0);
    EXPECT_EQ(item["details"]["token_estimate"], 100);
    EXPECT_FALSE(item.contains("estimated_cost_cents"));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"OpenAI|gpt-4o", "openrouter|openai:gpt-4o"}));

  // Without a price database there is nothing to answer from.
  server->db = nullptr;
  // Without a price database even an empty request gets a 500 with a fixed message.
  httpserver::RequestContext none(httpserver::IncomingRequest{}, platform::Context::Background());
  chat::handleRecommend(server->chatServices, none);
  EXPECT_EQ(none.StatusCode(), 500);
  EXPECT_EQ(none.ResponseBody(), R"({"error":"model selection not available"})");
}

}  // namespace
