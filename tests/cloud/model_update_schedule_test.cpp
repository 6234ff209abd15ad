// The daily update pass on the injected clock, the daily task's wait and
// shut-down, and the quota's status and reset routes.

#include <gtest/gtest.h>

#include <atomic>

#include "api/cloud_handlers.h"
#include "cloud/model_update_scheduler.h"
#include "support/cloud_fixture.h"
#include "store/prefs.h"
#include "store/update_calls.h"

namespace {

using apitest::aaEntry;
using apitest::json;
using apitest::payload;
using apitest::source;
using namespace std::chrono_literals;

class DailyPass : public apitest::CloudFixture {
 protected:
  void pass() { cloud::runAutoModelUpdates(S(), platform::Context::Background()); }
  size_t fetches() { return cloud_.Requests(testsupport::FakeCloud::kSourcesPath).size(); }
  void lastUpdate(const std::string& user, const std::string& at) {
    ASSERT_TRUE(store::SetUserLastModelUpdate(S(), user, *platform::ParseRFC3339(at)));
  }
};

TEST_F(DailyPass, IntervalRule) {
  SetClock("2026-03-31T12:00:00Z");
  storeCloudKey("alice");
  struct Case {
    std::string last;
    bool due;
  };
  // 29 days, a second short of 30, and 30 days with no interval stored.
  const Case cases[] = {{"2026-03-02T12:00:00Z", false}, {"2026-03-01T12:00:01Z", false}, {"2026-03-01T12:00:00Z", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    lastUpdate("alice", c.last);
    const size_t before = fetches();
    pass();
    EXPECT_EQ(fetches() - before, c.due ? 1u : 0u);
  }
  // The empty payload counted and stamped the pass's time.
  EXPECT_EQ(callsToday("alice"), 1);
  EXPECT_EQ(Scalar("SELECT last_model_update_at FROM users WHERE username = 'alice'"), "2026-03-31T12:00:00Z");

  // A stored interval of 2 days makes the user due after 2.
  auto prefs = store::GetUserPrefs(S(), "alice");
  prefs->ModelUpdateIntervalDays = 2;
  ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", *prefs));
  lastUpdate("alice", "2026-03-29T12:00:00Z");
  const size_t before = fetches();
  pass();
  EXPECT_EQ(fetches() - before, 1u);
}

TEST_F(DailyPass, NeverUpdatedUserWithKeyIsDueOthersPassedOver) {
  SetClock("2026-03-31T12:00:00Z");
  addUser("bob");  // never updated, but no cloud key
  storeCloudKey("alice");
  Exec("UPDATE users SET last_model_update_at = NULL WHERE username = 'alice'");
  cloud_.SetSources(payload(source(json::array({aaEntry("openai", "gpt-4o", 70)})), source(json::array())));
  pass();
  ASSERT_EQ(fetches(), 1u);
  EXPECT_EQ(cloud_.Requests(testsupport::FakeCloud::kSourcesPath)[0].Header("X-User-ID"), "alice");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM artificial_analysis_models WHERE aa_id = 'openai/gpt-4o'"), "1");
  EXPECT_EQ(callsToday("alice"), 1);
  pass();
  EXPECT_EQ(fetches(), 1u) << "updated now, not due again";
}

TEST_F(DailyPass, UsedUpQuotaWaitsForUTCMidnight) {
  SetClock("2026-03-31T23:00:00Z");
  storeCloudKey("alice");
  Exec("UPDATE users SET last_model_update_at = NULL WHERE username = 'alice'");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store::IncrementUpdateCalls(S(), "alice"));
  pass();
  EXPECT_EQ(fetches(), 0u);
  SetClock("2026-04-01T00:00:00Z");
  pass();
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(DailyPass, CloudRefusalClearsKeyAndFailureKeepsUserDue) {
  SetClock("2026-03-31T12:00:00Z");
  storeCloudKey("alice");
  Exec("UPDATE users SET last_model_update_at = NULL WHERE username = 'alice'");
  cloud_.SetSources(payload(source(json::array({aaEntry("openai", "gpt-4o", 70)})),
                            {{"endpoint", "or"}, {"status_code", 500}}));
  pass();
  pass();
  EXPECT_EQ(fetches(), 2u) << "a failed apply leaves the user due";
  EXPECT_EQ(callsToday("alice"), 0);
  EXPECT_EQ(Scalar("SELECT last_model_update_at FROM users WHERE username = 'alice'"), "<null>");

  cloud_.RevokeAPIKey(cloud_.APIKeyOf("alice"));
  pass();
  EXPECT_EQ(storedCloudKey("alice"), "");
  pass();
  EXPECT_EQ(fetches(), 3u) << "without a key the user is passed over";
}

TEST_F(DailyPass, NoCloudAddressPassesEveryoneOver) {
  storeCloudKey("alice");
  Exec("UPDATE users SET last_model_update_at = NULL WHERE username = 'alice'");
  testsupport::ScopedEnv unset("MARVETIDE_CLOUD_API_BASE", std::nullopt);
  pass();
  EXPECT_EQ(cloud_.Requests().size(), 0u);
}

// The task on its own server: passes at start and every 24 h of the injected clock.
class DailyTask : public apitest::CloudFixture {
 protected:
  void SetUp() override {
    apitest::CloudFixture::SetUp();
    running_.reset();  // only the task under test runs
    storeCloudKey("alice");
    Exec("UPDATE users SET last_model_update_at = NULL WHERE username = 'alice'");
    // A failing source keeps alice due, so every pass fetches once.
    cloud_.SetSources(payload(source(json::array()), {{"endpoint", "or"}, {"status_code", 500}}));
    now_ = std::chrono::duration_cast<std::chrono::seconds>(
               platform::ParseRFC3339("2026-03-31T12:00:00Z")->time_since_epoch())
               .count();
    platform::SetClockForTesting([this] { return platform::SysTime(std::chrono::seconds(now_.load())); });
  }
  void advance(std::chrono::seconds d) { now_ += d.count(); }
  size_t fetches() { return cloud_.Requests(testsupport::FakeCloud::kSourcesPath).size(); }
  bool waitFetches(size_t n) { return cloud_.Server().WaitForRequests(n, 60s); }

  std::atomic<int64_t> now_{0};  // seconds since the epoch
};

TEST_F(DailyTask, PassesAtStartThenEvery24Hours) {
  auto server = api::NewServer(nullptr, nullptr, nullptr, store_);
  api::startAutoModelUpdates(*server);
  ASSERT_TRUE(waitFetches(1));
  advance(23h + 59min);
  std::this_thread::sleep_for(2500ms);  // two polls of the clock: nothing due yet
  EXPECT_EQ(fetches(), 1u);
  advance(1min);
  ASSERT_TRUE(waitFetches(2));

  // Shut-down during the wait ends the task at once.
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), 10s);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(server->Shutdown(ctx));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(DailyTask, ShutdownCancelsAHangingFetch) {
  cloud_.ScriptSources(testsupport::FakeReply::Hang());
  auto server = api::NewServer(nullptr, nullptr, nullptr, store_);
  api::startAutoModelUpdates(*server);
  ASSERT_TRUE(waitFetches(1));
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), 10s);
  EXPECT_TRUE(server->Shutdown(ctx)) << "the pass ended within the budget";
  EXPECT_TRUE(cloud_.Server().WaitForHangUp(10s));
}

class UpdateStatus : public apitest::CloudFixture {};

TEST_F(UpdateStatus, ReportsQuotaTimesAndInterval) {
  SetClock("2026-03-31T12:00:00Z");
  Exec("UPDATE users SET last_model_update_at = NULL WHERE username = 'alice'");
  auto r = Call("GET", "/api/users/alice/model-update-status", aliceKey_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, json({{"remaining_calls", 5},
                          {"reset_time", "2026-04-01T00:00:00Z"},
                          {"cloud_api_key_synced_at", ""},
                          {"last_model_update_at", ""},
                          {"model_update_interval_days", 30}}));

  storeCloudKey("alice");
  ASSERT_TRUE(store::SetUserLastModelUpdate(S(), "alice", *platform::ParseRFC3339("2026-03-30T08:00:00Z")));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(store::IncrementUpdateCalls(S(), "alice"));
  auto prefs = store::GetUserPrefs(S(), "alice");
  prefs->ModelUpdateIntervalDays = 0;
  ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", *prefs));
  r = Call("GET", "/api/users/alice/model-update-status", aliceKey_);
  EXPECT_EQ(r.body["remaining_calls"], 0);
  EXPECT_EQ(r.body["cloud_api_key_synced_at"], "2026-03-31T12:00:00Z");
  EXPECT_EQ(r.body["last_model_update_at"], "2026-03-30T08:00:00Z");
  EXPECT_EQ(r.body["model_update_interval_days"], 0);
  EXPECT_EQ(r.raw.find(cloud_.APIKeyOf("alice")), std::string::npos);
}

TEST_F(UpdateStatus, ResetOnlyWhenEnabledExactly) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::IncrementUpdateCalls(S(), "alice"));
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("TRUE"),
                                           std::optional<std::string>("1")}) {
    testsupport::ScopedEnv env("ALLOW_RATE_LIMIT_RESET", value);
    auto r = CallRaw("POST", "/api/users/alice/model-update-reset", aliceKey_, "{}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, json({{"error", "reset not enabled"}}));
  }
  EXPECT_EQ(callsToday("alice"), 3);
  testsupport::ScopedEnv env("ALLOW_RATE_LIMIT_RESET", "true");
  auto r = CallRaw("POST", "/api/users/alice/model-update-reset", aliceKey_, "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, json({{"message", "update calls reset"}, {"rows_deleted", 3}}));
  EXPECT_EQ(callsToday("alice"), 0);
}

}  // namespace
