// The interaction history routes over a real store: list limits, ratings that
// reach only the caller's rows, and costs priced again from the catalogue.

#include <gtest/gtest.h>

#include "api/history.h"
#include "support/management_fixture.h"
#include "store/interactions.h"

namespace {

using apitest::ManagementFixture;
using nlohmann::json;

TEST(InteractionLimits, ListAndRecalculationReadTheirLimitsAsDocumented) {
  struct Case {
    std::optional<std::string> raw;
    int64_t list, recalc;
  };
  const Case cases[] = {
      {std::nullopt, 50, 5000}, {"abc", 50, 5000},  {"12x", 50, 5000},   {"0", 5000, 5000},
      {"-3", 5000, 5000},       {"20000", 5000, 20000}, {"1000", 1000, 1000}, {" 7 ", 50, 7},
      {"", 50, 5000},           {"+9", 9, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.value_or("<absent>"));
    EXPECT_EQ(api::interactionListLimit(c.raw), c.list);
    EXPECT_EQ(api::recalculationLimit(c.raw), c.recalc);
  }
}

TEST(InteractionCost, RowsArePricedByTheirCatalogueEntryOrTheFlatEstimate) {
  // Prices in dollars per million tokens, keyed "provider|model".
  std::map<std::string, std::pair<double, double>> prices = {
      {"openai|gpt-4o-mini", {0.15, 0.6}},
      {"openrouter|meta-llama/llama-3-70b", {1.0, 2.0}},
      {"openai|zero-priced", {0, 0}},
      {"openrouter|vendor/model:free", {0, 0}},
  };
  // Prices from the map above; an unknown provider and model gives a no-rows error, as a missing
  // catalogue row would.
  api::PriceLookup lookup = [&](const std::string& p, const std::string& m) -> platform::Result<store::ModelPricing> {
    auto it = prices.find(p + "|" + m);
    if (it == prices.end()) return std::unexpected(store::ErrNoRows());
    return store::ModelPricing{p, m, it->second.first, it->second.second, 0};
  };
  struct Case {
    std::string name, provider, model;
    int64_t in, out;
    double cents;
  };
  const Case cases[] = {
      {"provider taken from the model id", "", "openai/gpt-4o-mini", 1000000, 1000000, 15 + 60},
      {"openrouter prefix cut", "openrouter", "openrouter/meta-llama/llama-3-70b", 1000000, 0, 100 + 0.02},
      {"no output counts as 100", "openai", "gpt-4o-mini", 0, 0, 100.0 / 1e6 * 0.6 * 100},
      {"local without a price is free", "ollama", "llama3:8b", 500, 500, 0},
      {"unpriced cloud model gets the estimate", "mistral", "unknown-model", 1500, 0, 2},
      {"zero price that is not free gets the estimate", "openai", "zero-priced", 2500, 100, 3},
      {"free model with zero price stays free", "openrouter", "vendor/model:free", 2500, 100, 0},
      {"capitalised prefix is priced as stored", "openrouter", "OpenRouter/meta-llama/llama-3-70b", 1000, 1000, 2},
      {"provider spelled in capitals", " OpenAI ", "openai/gpt-4o-mini", 1000000, 1000000, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::UserInteraction row;
    row.Provider = c.provider;
    row.ModelID = c.model;
    row.EstimatedTokens = c.in;
    row.ActualOutputTokens = c.out;
    EXPECT_NEAR(api::recalculatedCostCents(row, lookup), c.cents, 1e-9);
  }
}

class History : public ManagementFixture {
 protected:
  // One row for `user` at minute `minute`; an empty request id is stored as none.
  void AddRow(const std::string& user, const std::string& requestID, int minute, const std::string& provider = "openai",
              const std::string& model = "gpt-4o-mini", int64_t in = 1000, int64_t out = 0) {
    // Rows carry prompt and answer texts containing "secret", so the list test can show they never
    // leave.
    store::UserInteraction u;
    u.UserID = user;
    u.ModelID = model;
    u.Provider = provider;
    u.PromptText = "secret prompt";
    u.OutputText = "secret answer";
    u.EstimatedTokens = in;
    u.ActualOutputTokens = out;
    // Each row is set minutes after a fixed time, so the minute argument orders rows newest first.
    u.Timestamp = u.CreatedAt = *platform::ParseRFC3339("2026-01-01T10:00:00Z") + std::chrono::minutes(minute);
    // The stored 99 cents shows which rows a recalculation rewrote.
    u.EstimatedCostCents = 99;
    u.SuccessFlag = true;
    u.RequestID = requestID;
    ASSERT_TRUE(store::InsertUserInteraction(S(), u));
  }
  // Reads the rating as text; a NULL rating reads as "<null>".
  std::string RatingOf(const std::string& requestID) {
    return Scalar("SELECT satisfaction_rating FROM user_interactions WHERE request_id = ?", requestID);
  }
};

TEST_F(History, ListsOnlyTheCallersRowsNewestFirstWithoutTexts) {
  AddAccount("alice");
  AddAccount("bob");
  AddAccount("carol");
  AddRow("alice", "a1", 1);
  AddRow("alice", "a2", 2);
  AddRow("alice", "a3", 3);
  AddRow("bob", "b1", 4);

  auto r = CallAs("GET", "/api/users/alice/interactions", "alice");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["count"], 3);
  ASSERT_EQ(r.body["interactions"].size(), 3u);
  // Newest first: a3 at minute 3 leads and a1 comes last.
  EXPECT_EQ(r.body["interactions"][0]["RequestID"], "a3");
  EXPECT_EQ(r.body["interactions"][2]["RequestID"], "a1");
  EXPECT_FALSE(r.body["interactions"][0].contains("PromptText"));
  EXPECT_EQ(r.raw.find("secret"), std::string::npos);
  // Neither the secret texts nor bob's row appear in alice's list.
  EXPECT_EQ(r.raw.find("b1"), std::string::npos);
  // Keys leave in the record's order.
  EXPECT_LT(r.raw.find("\"ID\""), r.raw.find("\"UserID\""));

  auto limited = CallAs("GET", "/api/users/alice/interactions?limit=2", "alice");
  // The limit query parameter caps the count.
  EXPECT_EQ(limited.body["count"], 2);

  auto none = CallAs("GET", "/api/users/carol/interactions", "carol");
  EXPECT_EQ(none.status, 200);
  // A user without rows gets an empty list and count 0, not a 404.
  EXPECT_EQ(none.body, json::parse(R"({"interactions": [], "count": 0})"));
}

TEST_F(History, RatingsChangeOnlyTheCallersOwnRowAndBadRatingsChangeNothing) {
  AddAccount("alice");
  AddAccount("bob");
  AddRow("alice", "a1", 1);
  AddRow("bob", "b1", 2);

  auto ok = CallAs("PUT", "/api/users/alice/interactions/a1/rating", "alice", R"({"rating": 4})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, json::parse(R"({"status": "success", "request_id": "a1", "rating": 4})"));
  EXPECT_EQ(RatingOf("a1"), "4");

  // Only whole numbers from 1 to 5 are accepted; strings, fractions, a missing rating and bad JSON
  // all give the same 400.
  for (const char* bad : {R"({"rating": 0})", R"({"rating": 6})", R"({"rating": "3"})", R"({"rating": 2.5})", "{}",
                          "not json"}) {
    SCOPED_TRACE(bad);
    auto r = CallAs("PUT", "/api/users/alice/interactions/a1/rating", "alice", bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], "invalid request body");
  }
  // The refused bodies left the earlier rating of 4 in place.
  EXPECT_EQ(RatingOf("a1"), "4");

  // An unknown request id, and another user's through one's own path, change nothing and say so.
  for (const char* id : {"nope", "b1"}) {
    // bob's id through alice's path is treated like an unknown id, so whether it exists is not
    // revealed.
    auto r = CallAs("PUT", std::string("/api/users/alice/interactions/") + id + "/rating", "alice", R"({"rating": 3})");
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.body, json::parse(R"({"error": "interaction not found"})")) << id;
  }
  EXPECT_EQ(RatingOf("b1"), "<null>");
  // Only alice's a1 holds a rating after all these calls.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user_interactions WHERE satisfaction_rating IS NOT NULL"), "1");
}

TEST_F(History, RecalculationPricesEveryOwnRowIncludingRowsWithoutARequestID) {
  AddAccount("alice");
  AddAccount("bob");
  Exec("INSERT INTO models (provider, model_id, input_cost_per_1m, output_cost_per_1m) VALUES (?, ?, ?, ?)",
       "openai", "gpt-4o-mini", 0.15, 0.6);
  // 15 cents for the input and 60 for the output, at the catalogue price inserted above.
  AddRow("alice", "a1", 1, "openai", "gpt-4o-mini", 1000000, 1000000);  // 15 + 60 cents
  AddRow("alice", "", 2, "mistral", "unpriced", 1500, 0);             // 1600 / 1000 rounded up
  AddRow("alice", "", 3, "ollama", "llama3:8b", 1500, 0);             // free
  AddRow("bob", "b1", 4, "mistral", "unpriced", 1500, 0);

  auto r = CallAs("POST", "/api/users/alice/interactions/recalculate-costs", "alice");
  ASSERT_EQ(r.status, 200) << r.raw;
  // All three of alice's rows are priced, including the two without a request id; bob's row is not
  // counted.
  EXPECT_EQ(r.body, json::parse(R"({"status": "success", "user_id": "alice", "total": 3, "updated": 3,
                                    "skipped": 0})"));
  // Only the estimated cost changes; bob's row keeps its 99 cents and the actual cost stays 0.
  EXPECT_EQ(Rows("SELECT estimated_cost_cents, actual_cost_cents FROM user_interactions ORDER BY id"),
            (std::vector<std::string>{"75.0|0.0", "2.0|0.0", "0.0|0.0", "99.0|0.0"}));

  // The limit " 1 " is trimmed by the recalculation, so only one row is priced.
  auto limited = CallAs("POST", "/api/users/alice/interactions/recalculate-costs?limit=%201%20", "alice");
  EXPECT_EQ(limited.body["total"], 1);
}

}  // namespace
