// POST /api/models/update and the apply under backup, over the real store and
// the loopback cloud fake.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "cloud/models.h"
#include "support/cloud_fixture.h"
#include "store/update_calls.h"

namespace {

using apitest::aaEntry;
using apitest::json;
using apitest::orEntry;
using apitest::payload;
using apitest::source;

// Two helpers over the cloud fixture: a row-by-row snapshot of the tables an update writes, and a
// direct apply that decodes a payload and applies it without the HTTP route or a cloud fetch.
class ModelUpdate : public apitest::CloudFixture {
 protected:
  // Everything the update may touch, row for row.
  std::vector<std::string> catalogue() {
    std::vector<std::string> all;
    // Each row is prefixed with its table name, so equal rows in different tables stay apart, and
    // ORDER BY id keeps two snapshots comparable line for line.
    for (const char* table : {"artificial_analysis_models", "models", "available_models", "provider_models"}) {
      for (auto& row : Rows(std::string("SELECT * FROM ") + table + " ORDER BY id")) all.push_back(table + ("|" + row));
    }
    return all;
  }

  cloud::modelUpdateV3Result apply(const json& p) {
    // The payload goes through the same text decoder the route uses, so a test can't build a
    // result the decoder would reject.
    auto decoded = cloud::decodeCloudModelsV3(p.dump());
    EXPECT_TRUE(decoded) << decoded.error().message();
    return cloud::applyCloudModelsUpdateV3(S(), "alice", &*decoded);
  }
};

// Each cloud failure becomes its own local status and body, and no failed fetch uses up a daily
// call.
TEST_F(ModelUpdate, FetchFailuresMapToLocalAnswersAndCountNothing) {
  struct Case {
    std::string name;
    testsupport::FakeReply reply;
    int status;
    json expected;  // keys the reply must carry
  };
  auto limited = testsupport::FakeReply::Text("slow down", 429);
  // These two headers of the cloud's 429 come back to the caller as remaining_calls and
  // reset_time.
  limited.headers = {{"X-Daily-Calls-Remaining", "0"}, {"X-Rate-Limit-Reset", "2026-03-01T00:00:00Z"}};
  // Mappings: 403 stays 403 and passes the cloud's message as details; 404 becomes 503; 429 stays
  // 429; 500 stays 500 with the cloud text; an undecodable 200 becomes 502; 401 stays 401.
  const Case cases[] = {
      {"forbidden", testsupport::FakeReply::Json({{"message", "not on this plan"}}, 403), 403,
       {{"error", "Cloud API authentication failed"},
        {"message", "Your API key is not authorized for the cloud model update service. Please contact support."},
        {"details", "not on this plan"}}},
      {"missing", testsupport::FakeReply::Text("404 page not found", 404), 503,
       {{"error", "Cloud API service not available"}, {"code", 503}}},
      {"limited", limited, 429,
       {{"error", "Cloud API rate limit exceeded"},
        {"message", "cloud API v3 error: slow down"},
        {"remaining_calls", "0"},
        {"reset_time", "2026-03-01T00:00:00Z"}}},
      {"other", testsupport::FakeReply::Text("down", 500), 500, {{"error", "cloud API v3 error: down"}}},
      {"undecodable 200", testsupport::FakeReply::Text("not json", 200), 502, json::object()},
      {"unauthorized", testsupport::FakeReply::Json({{"message", "bad key"}}, 401), 401,
       {{"error", "cloud api key invalid"}, {"message", "Cloud API key is invalid. Please sign in again to resync."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is stored again each round because the 401 case clears it, and with no key the route
    // answers 400 before any fetch.
    storeCloudKey("alice");
    cloud_.ScriptSources(c.reply);
    auto r = update(aliceKey_);
    EXPECT_EQ(r.status, c.status) << r.raw;
    // Only the listed keys are checked; the reply may carry more.
    for (const auto& [k, v] : c.expected.items()) EXPECT_EQ(r.body[k], v) << k;
    // This case lists no keys, so only the type of its error is checked.
    if (c.name == "undecodable 200") EXPECT_TRUE(r.body["error"].is_string());
    EXPECT_EQ(callsToday("alice"), 0);
  }
  // The unauthorized case runs last, so its clearing of the key is still visible after the loop.
  EXPECT_EQ(storedCloudKey("alice"), "") << "a cloud 401 clears the stored key";

  // No answer at all.
  storeCloudKey("alice");
  // With the cloud base pointed at an address nobody answers, the fetch itself fails and the route
  // answers 500.
  testsupport::ScopedEnv gone("MARVETIDE_CLOUD_API_BASE", testsupport::FakeProvider::UnreachableURL());
  auto r = update(aliceKey_);
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body["error"].get<std::string>().starts_with("failed to fetch models: ")) << r.raw;
  EXPECT_EQ(callsToday("alice"), 0);
}

TEST_F(ModelUpdate, SmallPayloadUpdatesTheCatalogue) {
  // A provider_models row with an empty owner and an 'old' stamp, to show that the update rewrites
  // an existing row.
  Exec("INSERT INTO provider_models (provider, model_id, owned_by, created, scraped_at) VALUES ('openai', 'openai/gpt-4o', '', 0, 'old')");
  // A row from a provider the payload doesn't mention; the refreshed list below holds only the
  // payload's two models, so this row is dropped.
  Exec("INSERT INTO available_models (provider, model_name, created_at, updated_at) VALUES ('gone', 'gone/model', 'x', 'x')");
  storeCloudKey("alice");
  // The AA entry with a blank provider and the OpenRouter entry with a blank id are each counted
  // in their source's count but written nowhere.
  cloud_.SetSources(payload(source(json::array({aaEntry("openai", "gpt-4o", 70, 2, 6), aaEntry(" ", "nameless", 1)})),
                            source(json::array({orEntry("openai/gpt-4o"), orEntry("OpenAI/gpt-4o-mini", "0.01", "15", 0),
                                                orEntry("  ")}))));
  auto r = update(aliceKey_);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["success"], true);
  EXPECT_EQ(r.body["api_version"], 3);
  // One AA row written out of two received; artificial_analytics_count below still reports both.
  EXPECT_EQ(r.body["models_updated"], 1);
  EXPECT_EQ(r.body["models_skipped"], 0);
  // Two OpenRouter-backed rows out of three received: the blank id is left out, as
  // openrouter_count 3 against 2 shows.
  EXPECT_EQ(r.body["models_catalog_updated"], 2);
  EXPECT_EQ(r.body["provider_models_updated"], 1);
  EXPECT_EQ(r.body["available_models_refreshed"], true);
  EXPECT_EQ(r.body["available_models_count"], 2);
  EXPECT_EQ(r.body["artificial_analytics_count"], 2);
  EXPECT_EQ(r.body["openrouter_count"], 3);
  // Five calls a day less the one this update used.
  EXPECT_EQ(r.body["remaining_calls"], 4);
  EXPECT_EQ(r.body["source_statuses"]["openrouter"], json({{"endpoint", "https://upstream.test"}, {"status_code", 200}}));
  EXPECT_EQ(r.body["message"],
            "Successfully updated 1 Artificial Analysis rows and 2 OpenRouter-backed model rows via v3 (skipped 0 older entries)");
  EXPECT_TRUE(std::filesystem::exists(r.body["payload_backup_path"].get<std::string>()));
  for (const char* k : {"data_repaired", "reset_time"}) EXPECT_TRUE(r.body.contains(k)) << k;

  // The blended price is filled in as (3 x 2 + 6) / 4; the stamp is the payload's.
  EXPECT_EQ(One("SELECT aa_id, price_blended_3_to_1, intelligence_index, data_source, created_at FROM artificial_analysis_models WHERE aa_id = 'openai/gpt-4o'"),
            "openai/gpt-4o|3.0|70.0|artificial_analytics_v3|2026-02-01T00:00:00Z");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM artificial_analysis_models WHERE slug = 'nameless'"), "0");
  // The provider is the id's prefix in lower case, and max_context_tokens reads 4096.
  EXPECT_EQ(One("SELECT provider, input_cost_per_1m, output_cost_per_1m, max_context_tokens FROM models WHERE model_id = 'OpenAI/gpt-4o-mini'"),
            "openai|0.01|15.0|4096");
  // The pre-seeded row now has an owner taken from the payload and a fresh scrape stamp.
  EXPECT_EQ(Scalar("SELECT owned_by FROM provider_models WHERE model_id = 'openai/gpt-4o'"), "openai");
  EXPECT_NE(Scalar("SELECT scraped_at FROM provider_models WHERE model_id = 'openai/gpt-4o'"), "old");
  EXPECT_EQ(Rows("SELECT provider, model_name FROM available_models ORDER BY model_name"),
            (std::vector<std::string>{"openai|OpenAI/gpt-4o-mini", "openai|openai/gpt-4o"}));
  // A successful update leaves no table whose name ends in _backup.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_backup'"), "0");
  EXPECT_EQ(callsToday("alice"), 1);
  // The update also stamps the user's last update time, no longer shown as NULL.
  EXPECT_NE(Scalar("SELECT last_model_update_at FROM users WHERE username = 'alice'"), "<null>");

  // The fetch went to the configured address as alice, with her cloud key.
  auto fetch = cloud_.Requests(testsupport::FakeCloud::kSourcesPath).back();
  EXPECT_EQ(fetch.Header("X-User-ID"), "alice");
  EXPECT_EQ(fetch.Header("X-API-Key"), cloud_.APIKeyOf("alice"));
}

// The fixed clock sets the UTC day, so the reset time below can be checked exactly.
TEST_F(ModelUpdate, QuotaOfFiveCallsPerUTCDay) {
  SetClock("2026-03-10T12:00:00Z");
  storeCloudKey("alice");
  // Four calls already used, so the next update is the fifth and last allowed.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store::IncrementUpdateCalls(S(), "alice"));
  cloud_.SetSources(payload(source(json::array({aaEntry("openai", "gpt-4o", 70)})), source(json::array())));
  auto fifth = update(aliceKey_);
  ASSERT_EQ(fifth.status, 200) << fifth.raw;
  EXPECT_EQ(fifth.body["remaining_calls"], 0);

  const size_t fetches = cloud_.Requests(testsupport::FakeCloud::kSourcesPath).size();
  // 2026-03-10T12:00Z gives a reset at the next UTC midnight, 2026-03-11T00:00Z.
  auto sixth = update(aliceKey_);
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(sixth.body, json({{"error", "Rate limit exceeded"},
                              {"message", "You have reached the maximum of 5 update requests per day"},
                              {"remaining_calls", 0},
                              {"reset_time", "2026-03-11T00:00:00Z"}}));
  // The refused call never reached the cloud: the fetch count is unchanged.
  EXPECT_EQ(cloud_.Requests(testsupport::FakeCloud::kSourcesPath).size(), fetches);
}

TEST_F(ModelUpdate, ConcurrentUpdatesNeverPassTheDailyQuota) {
  storeCloudKey("alice");
  // One call already used leaves four for the eight racing callers.
  ASSERT_TRUE(store::IncrementUpdateCalls(S(), "alice"));
  // The cloud answers slowly, so every request is past its quota check before any update ends.
  auto slow = testsupport::FakeReply::Json(payload(source(json::array({aaEntry("openai", "gpt-4o", 70)})),
                                                   source(json::array())));
  // The 300 ms delay keeps all eight requests in flight at once, so the quota check and the count
  // must act as one step.
  slow.delay = std::chrono::milliseconds(300);
  cloud_.ScriptSources(slow);
  std::vector<int> statuses(8);
  {
    // The jthreads join when this block ends, so every status is written before the counts below.
    std::vector<std::jthread> callers;
    for (auto& status : statuses) callers.emplace_back([&] { status = update(aliceKey_).status; });
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 4);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 4);
  EXPECT_EQ(callsToday("alice"), 5);
  // Only the four admitted calls fetched; the four refused got their 429 before any fetch.
  EXPECT_EQ(cloud_.Requests(testsupport::FakeCloud::kSourcesPath).size(), 4u);

  // A failed update gives its call back.
  cloud_.ScriptSources(testsupport::FakeReply::Text("down", 500));
  // With the count back at zero, the failing update below must return its own call, leaving zero
  // again.
  ASSERT_TRUE(store::ResetUpdateCalls(S(), "alice"));
  EXPECT_EQ(update(aliceKey_).status, 500);
  EXPECT_EQ(callsToday("alice"), 0);
}

TEST_F(ModelUpdate, EmptyPayloadCountsOneCallBeforeTheReply) {
  storeCloudKey("alice");
  // A payload with no source data is still a completed call and is counted.
  auto r = update(aliceKey_);  // the fake's default: neither source carries data
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["message"], "No source payloads returned from cloud API v3");
  EXPECT_EQ(r.body["models_updated"], 0);
  EXPECT_EQ(r.body["available_models_refreshed"], false);
  EXPECT_EQ(r.body["remaining_calls"], 4);
  EXPECT_EQ(callsToday("alice"), 1);
  // The status route reads the same counter as the update reply.
  auto status = Call("GET", "/api/users/alice/model-update-status", aliceKey_);
  EXPECT_EQ(status.body["remaining_calls"], 4);
}

// A source that fails during apply rolls back every table, not just the one that source feeds.
TEST_F(ModelUpdate, FailedSourceRestoresEveryTable) {
  Exec("INSERT INTO provider_models (provider, model_id, owned_by, created, scraped_at) VALUES ('openai', 'openai/gpt-4o', 'x', 0, 'old')");
  Exec("INSERT INTO models (provider, model_id, input_cost_per_1m, rank_score) VALUES ('openai', 'openai/gpt-4o', 9, 50)");
  Exec("INSERT INTO available_models (provider, model_name, created_at, updated_at) VALUES ('openai', 'openai/gpt-4o', 'x', 'x')");
  storeCloudKey("alice");
  const auto before = catalogue();
  // Two ways a source fails: an explicit error field with status 200, and a status of 502.
  json failing[] = {
      {{"endpoint", "or"}, {"status_code", 200}, {"error", "upstream timed out"}},
      source(json::array({orEntry("openai/gpt-4o")}), 502),
  };
  for (const auto& bad : failing) {
    SCOPED_TRACE(bad.dump());
    cloud_.SetSources(payload(source(json::array({aaEntry("openai", "gpt-4o", 70)})), bad));
    auto r = update(aliceKey_);
    EXPECT_EQ(r.status, 500) << r.raw;
    EXPECT_EQ(r.body["rolled_back"], true);
    EXPECT_EQ(r.body["backup_restored"], true);
    EXPECT_EQ(r.body["message"], "Previous data has been restored");
    // Five remain because the failed update gave its call back.
    EXPECT_EQ(r.body["remaining_calls"], 5);
    EXPECT_TRUE(r.body["error"].get<std::string>().starts_with("update failed and was rolled back: openrouter source"));
    // The AA table matches too, though the AA source in the same payload was good.
    EXPECT_EQ(catalogue(), before);
    EXPECT_EQ(callsToday("alice"), 0);
  }
}

// Rank score and speed figures set locally survive a reapply that changes the price.
TEST_F(ModelUpdate, ReapplyKeepsRankScoreAndSpeeds) {
  ASSERT_FALSE(apply(payload(source(json::array()), source(json::array({orEntry("openai/gpt-4o")})))).Err);
  Exec("UPDATE models SET rank_score = 77, median_output_tokens_per_second = 90, median_time_to_first_token_seconds = 0.3 WHERE model_id = 'openai/gpt-4o'");
  ASSERT_FALSE(apply(payload(source(json::array()), source(json::array({orEntry("openai/gpt-4o", "0.000005")})))).Err);
  EXPECT_EQ(One("SELECT input_cost_per_1m, rank_score, median_output_tokens_per_second, median_time_to_first_token_seconds FROM models WHERE model_id = 'openai/gpt-4o'"),
            "5.0|77.0|90.0|0.3");
}

// Rows whose stored stamp is newer than the payload's are skipped; rows with an equal stamp are
// rewritten.
TEST_F(ModelUpdate, OlderStampSkipsEqualStampRewrites) {
  ASSERT_FALSE(apply(payload(source(json::array({aaEntry("a", "one", 10), aaEntry("a", "two", 10)})), source(json::array()),
                             "2026-02-01T00:00:00Z")).Err);
  // a/one now carries a stamp later than the payload's, a/two keeps the equal one.
  Exec("UPDATE artificial_analysis_models SET created_at = '2026-03-01T00:00:00Z' WHERE aa_id = 'a/one'");
  auto r = apply(payload(source(json::array({aaEntry("a", "one", 20), aaEntry("a", "two", 20)})), source(json::array()),
                         "2026-02-01T00:00:00Z"));
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_EQ(r.Updated, 1);
  // a/one keeps its first value 10; a/two takes the new 20.
  EXPECT_EQ(Rows("SELECT aa_id, intelligence_index FROM artificial_analysis_models ORDER BY aa_id"),
            (std::vector<std::string>{"a/one|10.0", "a/two|20.0"}));
}

TEST_F(ModelUpdate, ConcurrentUpdatesRunOneAfterTheOther) {
  // A failing update and a good one at once, many times: without serialising,
  // the failing one could restore a backup taken mid-way through the other.
  const json good = payload(source(json::array({aaEntry("a", "one", 10)})),
                            source(json::array({orEntry("p/good-1"), orEntry("p/good-2")})));
  const json bad = payload(source(json::array({aaEntry("a", "one", 10)})),
                           {{"endpoint", "or"}, {"status_code", 200}, {"error", "down"}});
  // Ten rounds give the two threads many chances to overlap.
  for (int round = 0; round < 10; ++round) {
    std::thread failing([&] { EXPECT_TRUE(apply(bad).RolledBack); });
    EXPECT_FALSE(apply(good).Err);
    failing.join();
    // Whichever runs first, the good payload's state remains: the failing update restores only
    // what it backed up itself, which is either the state before the good one or the good one's
    // result.
    EXPECT_EQ(Rows("SELECT model_name FROM available_models ORDER BY model_name"),
              (std::vector<std::string>{"p/good-1", "p/good-2"}));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM models"), "2");
  }
}

TEST_F(ModelUpdate, NoCloudAddressNoTraffic) {
  // With no cloud base configured, the route refuses even with valid headers and sends nothing to
  // the fake.
  testsupport::ScopedEnv unset("MARVETIDE_CLOUD_API_BASE", std::nullopt);
  auto r = update(aliceKey_, {{"X-Cloud-JWT", cloud_.SessionToken("alice")}, {"X-Cloud-Password", "cloud-pass"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "cloud account service not configured");
  EXPECT_EQ(cloud_.Requests().size(), 0u);
}

TEST_F(ModelUpdate, KeyFetchedOnceWithTheHeadersThenStored) {
  auto none = update(aliceKey_);
  EXPECT_EQ(none.status, 400);
  // No stored key and no headers: the route asks for the headers.
  EXPECT_EQ(none.body["error"], "cloud api key not synced; provide X-Cloud-JWT and X-Cloud-Password to sync once");
  auto wrong = update(aliceKey_, {{"X-Cloud-JWT", cloud_.SessionToken("alice")}, {"X-Cloud-Password", "nope"}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body["error"], "cloud api key fetch failed: invalid password");

  // The right password fetches and stores the key; the next update needs no headers.
  auto first = update(aliceKey_, {{"X-Cloud-JWT", cloud_.SessionToken("alice")}, {"X-Cloud-Password", "cloud-pass"}});
  EXPECT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(storedCloudKey("alice"), cloud_.APIKeyOf("alice"));
  // The column holds something other than the plain key, while storedCloudKey still reads the
  // plain key back.
  EXPECT_NE(Scalar("SELECT cloud_api_key FROM users WHERE username = 'alice'"), cloud_.APIKeyOf("alice")) << "sealed";
  EXPECT_EQ(update(aliceKey_).status, 200);
  // Two key fetches: the wrong password and the right one; the stored key is used after that.
  EXPECT_EQ(cloud_.Requests(testsupport::FakeCloud::kAPIKeyPath).size(), 2u);
  // The password goes only to the key path, and no other request carries an Authorization header.
  for (const auto& req : cloud_.Requests()) {
    if (req.path == testsupport::FakeCloud::kAPIKeyPath) continue;
    EXPECT_EQ(req.body.find("cloud-pass"), std::string::npos) << req.path;
    EXPECT_FALSE(req.HasHeader("Authorization")) << req.path;
  }
}

}  // namespace
