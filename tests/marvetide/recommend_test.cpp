// Recommendations and catalogue queries against the real binary with the
// shipped data: a user with a Google key, and the shipped leaderboard.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/service_instance.h"

namespace {

using nlohmann::json;
using testsupport::ServiceInstance;

TEST(Recommendations, RankedGoogleModelsAndThePopularModel) {
  ServiceInstance svc;
  ASSERT_TRUE(svc.Start()) << svc.proc->Stdout() << svc.proc->Stderr();
  auto c = svc.Client();

  // top_n 3 caps the list length checked below. explain is set, and the loop expects details and
  // diagnostics on each model.
  json body = {{"prompt", "Write a Python function that merges two sorted lists"}, {"explain", true}, {"top_n", 3}};
  auto r = c->Post("/v1/models/recommend", {{"Authorization", "Bearer " + svc.apiKey}}, body.dump(),
                   "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json reply = json::parse(r->body);
  ASSERT_FALSE(reply["models"].empty()) << reply;
  EXPECT_LE(reply["models"].size(), 3u);
  // Ranks must run 1, 2, 3 in list order and scores must never rise down the list, so the reply is
  // ordered best first.
  for (size_t i = 0; i < reply["models"].size(); ++i) {
    const json& m = reply["models"][i];
    EXPECT_EQ(m["provider"], "google") << m;
    EXPECT_EQ(m["diagnostics"]["rank"], i + 1) << m;
    EXPECT_TRUE(m["details"].contains("final_score")) << m;
    if (i > 0) EXPECT_GE(reply["models"][i - 1]["score"].get<double>(), m["score"].get<double>());
  }
  // Only the first entry is checked as selected.
  EXPECT_EQ(reply["models"][0]["diagnostics"]["selected"], true);
  EXPECT_EQ(reply["meta"]["pipeline"], "new");
  EXPECT_TRUE(reply["meta"].contains("classification_pipeline"));
  EXPECT_TRUE(reply["meta"].contains("selection_policy_path"));

  // The same body without an Authorization header must be refused with 401.
  auto unauthorised = c->Post("/v1/models/recommend", body.dump(), "application/json");
  ASSERT_TRUE(unauthorised);
  EXPECT_EQ(unauthorised->status, 401);

  // This request sends no key and still expects 200. Its answer must match the shipped
  // leaderboard's top model.
  auto p = c->Get("/api/models/popular");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->status, 200);
  json popular = json::parse(p->body);
  EXPECT_EQ(popular["source"], "lmarena") << popular;
  EXPECT_EQ(popular["model_id"], "gemini-3-pro-preview");
  EXPECT_EQ(popular["provider"], "google");
  EXPECT_EQ(popular["avg_rank"], 1);
  ASSERT_EQ(svc.Stop(), 0);
}

}  // namespace
