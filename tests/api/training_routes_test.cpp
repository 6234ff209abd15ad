// The training routes on the real store and trainer: the trigger, the
// read-outs, the training key and the recommendations download.

#include <gtest/gtest.h>

#include "api/training_handlers.h"
#include "support/management_fixture.h"
#include "store/interactions.h"
#include "support/fake_provider.h"

namespace {

using apitest::ManagementFixture;
using nlohmann::json;
using testsupport::FakeProvider;
using testsupport::FakeReply;

// Builds one encoded training record with a model id, task type and quality score. The quality
// defaults to 4, so every record the tests send decodes unless a test adds a bad field.
std::string point(const std::string& model, double quality = 4) {
  return json{{"model_id", model}, {"task_type", "code"}, {"output_quality_score", quality}}.dump();
}

class TrainingRoutes : public ManagementFixture {
 protected:
  // The body names "ignored" as its user_id, yet the job is recorded for the caller, as the
  // user_id checks in the next test show.
  apitest::Reply Train(const std::string& user, const std::string& items) {
    return CallAs("POST", "/api/v1/training/trigger", user, R"({"user_id": "ignored", "training_data": [)" + items + "]}");
  }
};

TEST_F(TrainingRoutes, TriggerTrainsTheCallerOnTheRecordsThatDecode) {
  AddAccount("alice");
  // The middle record has latency_ms as a string, so it fails to decode and is dropped. Two of the
  // three records remain, which gives data_points 2.
  auto r = Train("alice", point("openai/gpt-4o") + "," + R"({"model_id": "x", "latency_ms": "slow"})" + "," +
                              point("anthropic/claude"));
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["message"], "Training completed successfully (local)");
  EXPECT_EQ(r.body["user_id"], "alice");
  EXPECT_EQ(r.body["data_points"], 2);
  EXPECT_EQ(r.body["status"], "completed");
  EXPECT_TRUE(r.body["job_id"].is_string());
  EXPECT_EQ(Scalar("SELECT user_id FROM training_jobs"), "alice");

  struct Case {
    std::string body;
    std::string error;
  };
  // Empty or missing training_data gives "no training data provided", and records that all fail to
  // decode give "no valid training data provided". A non-object element, or training_data that is
  // not an array, rejects the whole body as invalid format with details. A single bad element is
  // not skipped the way an undecodable record is.
  const Case bad[] = {
      {R"({"training_data": []})", "no training data provided"},
      {R"({})", "no training data provided"},
      {R"({"training_data": [{"latency_ms": "slow"}, {"cost": "high"}]})", "no valid training data provided"},
      {R"({"training_data": [1, {"model_id": "x"}]})", "invalid request format"},
      {R"({"training_data": {"model_id": "x"}})", "invalid request format"},
      {"not json", "invalid request format"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    // /api/v1/train runs the same validation as the trigger route.
    auto b = CallAs("POST", "/api/v1/train", "alice", c.body);
    EXPECT_EQ(b.status, 400);
    EXPECT_EQ(b.body["error"], c.error);
    if (c.error == "invalid request format") EXPECT_FALSE(b.body.value("details", "").empty());
  }
  // None of the rejected bodies created a job, so only the first trigger's row exists.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM training_jobs"), "1");
  // The /v1 path without the /api prefix is routed too, and with no credentials it answers 401
  // before the body is looked at.
  EXPECT_EQ(CallAs("POST", "/v1/training/trigger", "", R"({"training_data": [{}]})").status, 401);
}

TEST_F(TrainingRoutes, StatusHistoryCountsAndAffinitiesBelongToTheCaller) {
  AddAccount("alice");
  AddAccount("bob");
  store::UserInteraction row;
  row.UserID = "alice";
  row.ModelID = "gpt-4o";
  // The interaction is stamped before the training jobs below are created. This is what moves
  // since_last from 1 to 0 once a job completes after it.
  row.Timestamp = row.CreatedAt = *platform::ParseRFC3339("2026-01-01T10:00:00Z");
  ASSERT_TRUE(store::InsertUserInteraction(S(), row));

  // With no completed job yet, since_last equals total.
  auto before = CallAs("GET", "/api/v1/training/interaction-count?user_id=alice", "alice");
  EXPECT_EQ(before.body, json::parse(R"({"total": 1, "since_last": 1})"));

  std::string bobJob;
  // Alice gets twelve completed jobs so that history must cut the list. Bob's single job later
  // checks that status does not cross users.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(Train("alice", point("openai/gpt-4o")).status, 200);
  bobJob = Train("bob", point("bob/model")).body["job_id"];

  // The row was written before the completed jobs.
  EXPECT_EQ(CallAs("GET", "/api/v1/training/interaction-count?user_id=alice", "alice").body,
            json::parse(R"({"total": 1, "since_last": 0})"));

  auto history = CallAs("GET", "/api/v1/training/history?user_id=alice", "alice");
  // History lists the newest first and stops at ten, so alice's twelve jobs show ids 12 down to 3,
  // as numbers.
  ASSERT_EQ(history.body["jobs"].size(), 10u);
  EXPECT_EQ(history.body["jobs"][0]["job_id"], 12);
  EXPECT_EQ(history.body["jobs"][9]["job_id"], 3);
  EXPECT_EQ(history.body["jobs"][0]["status"], "completed");
  // A job without an error has no error_message key at all, rather than an empty one.
  EXPECT_FALSE(history.body["jobs"][0].contains("error_message"));
  AddAccount("carol");
  EXPECT_EQ(CallAs("GET", "/api/v1/training/history?user_id=carol", "carol").body, json::parse(R"({"jobs": []})"));

  // Asking by job_id returns the id as a string and leaves out user_id. Asking by user_id alone
  // returns that user's latest job, 12, with user_id included.
  auto byJob = CallAs("GET", "/api/v1/training/status?job_id=5&user_id=alice", "alice");
  EXPECT_EQ(byJob.body["job_id"], "5");
  EXPECT_FALSE(byJob.body.contains("user_id"));
  auto latest = CallAs("GET", "/v1/training/status?user_id=alice", "alice");
  EXPECT_EQ(latest.body["job_id"], "12");
  EXPECT_EQ(latest.body["user_id"], "alice");
  const json idle = json::parse(R"({"status": "idle", "message": "no active job"})");
  EXPECT_EQ(CallAs("GET", "/api/v1/training/status?job_id=999", "alice").body, idle);
  // An unknown job id and another user's job get the identical idle reply.
  EXPECT_EQ(CallAs("GET", "/api/v1/training/status?job_id=" + bobJob, "alice").body, idle);
  // Neither job_id nor user_id gives 400.
  EXPECT_EQ(CallAs("GET", "/api/v1/training/status", "alice").status, 400);

  // Affinities count alice's training records: one entry with the prefixed model id and count 12.
  // The interaction row's unprefixed id does not appear, and bob's model does not either.
  auto affinities = CallAs("GET", "/api/v1/training/affinities?user_id=alice", "alice");
  ASSERT_EQ(affinities.body["affinities"].size(), 1u);
  EXPECT_EQ(affinities.body["affinities"][0]["model_id"], "openai/gpt-4o");
  EXPECT_EQ(affinities.body["affinities"][0]["interaction_count"], 12);
  EXPECT_EQ(affinities.raw.find("bob/model"), std::string::npos);

  // Each of these GET routes needs user_id in the query, and naming a user other than the caller
  // gives 403.
  for (const char* path : {"/api/v1/training/history", "/api/v1/training/interaction-count",
                           "/api/v1/training/affinities", "/api/v1/training/key"}) {
    SCOPED_TRACE(path);
    auto missing = CallAs("GET", path, "alice");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body["error"], "user_id query parameter required");
    EXPECT_EQ(CallAs("GET", std::string(path) + "?user_id=bob", "alice").status, 403);
  }
}

TEST_F(TrainingRoutes, TheTrainingKeyIsStoredSealedForTheCallerOnlyAndNeverShown) {
  AddAccount("alice");
  AddAccount("bob");
  // A user with no key gets has_key and is_active false and an empty saved_at, not a 404.
  const json none = json::parse(R"({"user_id": "bob", "has_key": false, "saved_at": "", "is_active": false})");
  EXPECT_EQ(CallAs("GET", "/api/v1/training/key?user_id=bob", "bob").body, none);

  // An empty api_key is refused as missing.
  EXPECT_EQ(CallAs("POST", "/api/v1/training/key?user_id=alice", "alice", R"({"api_key": ""})").body["error"],
            "api_key field required in JSON body");
  auto saved = CallAs("POST", "/api/v1/training/key?user_id=alice", "alice", R"({"api_key": "train-secret"})");
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body, json::parse(R"({"message": "Training API key saved successfully", "user_id": "alice",
                                        "rows_updated": 1})"));
  // The stored column never holds the plain key, yet GetUserTrainingKey returns it. The key is
  // therefore kept in a reversible sealed form.
  std::string stored = Scalar("SELECT velnora_api_key FROM users WHERE username = 'alice'");
  EXPECT_EQ(stored.find("train-secret"), std::string::npos);
  EXPECT_EQ(*store::GetUserTrainingKey(S(), "alice"), "train-secret");

  auto read = CallAs("GET", "/api/v1/training/key?user_id=alice", "alice");
  EXPECT_EQ(read.body["has_key"], true);
  EXPECT_EQ(read.body["is_active"], true);
  EXPECT_FALSE(read.body["saved_at"].get<std::string>().empty());
  // The read-out reports only that a key exists and when it was saved, never the key itself.
  EXPECT_EQ(read.raw.find("train-secret"), std::string::npos);
  EXPECT_EQ(CallAs("GET", "/api/v1/training/key?user_id=bob", "bob").body, none);
  // Saving a key for another user is refused with 403.
  EXPECT_EQ(CallAs("POST", "/api/v1/training/key?user_id=bob", "alice", R"({"api_key": "x"})").status, 403);
}

// Points the training service at a fake provider and unsets TRAINING_API_KEY, so the upstream key
// can come only from the request or the store. Downloads are written under a temporary working
// directory. Members are built in declaration order: cloud_ exists before url_ reads its address,
// and work_ before cwd_ moves into it.
class Download : public TrainingRoutes {
 protected:
  void SetUp() override {
    TrainingRoutes::SetUp();
    std::filesystem::create_directories(work_.path());
  }
  FakeProvider cloud_;
  testsupport::TempDir work_;
  testsupport::ScopedCwd cwd_{work_.path()};
  testsupport::ScopedEnv url_{"TRAINING_SERVICE_URL", cloud_.BaseURL() + "/api/v1"};
  testsupport::ScopedEnv envKey_{"TRAINING_API_KEY", std::nullopt};
};

// The Content-Disposition name climbs two folders, but only its last element, x.json, is used. The
// file lands in data/artifacts relative to the working directory. size_bytes 16 is the length of
// the body {"version": "2"}.
TEST_F(Download, FilesLandInTheArtifactsFolderWhateverTheNameSays) {
  const std::string routerKey = AddAccount("alice");
  cloud_.On("GET", "/api/v1/recommendations/download",
            FakeReply{200, R"({"version": "2"})", "application/json", {{"Content-Disposition", "attachment; filename=\"../../x.json\""}}});
  // The caller authenticates as alice separately, so this X-API-Key is not a router key and is
  // passed upstream unchanged, together with user_id as a query parameter.
  auto r = CallAs("GET", "/api/v1/recommendations/download?user_id=alice", "alice", "", {{"X-API-Key", "train-key"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["file"], "data/artifacts/x.json");
  EXPECT_EQ(r.body["size_bytes"], 16);
  EXPECT_EQ(r.body["status"], "downloaded");
  EXPECT_EQ(testsupport::ReadFile(work_ / "data/artifacts/x.json"), R"({"version": "2"})");
  EXPECT_EQ(cloud_.Last()->Header("X-API-Key"), "train-key");
  EXPECT_EQ(cloud_.Last()->Query("user_id"), "alice");

  // With the router key in X-API-Key, it authenticates and is never forwarded.
  ASSERT_TRUE(store::SetUserTrainingKey(S(), "alice", "stored-train-key"));
  auto viaHeader = running_->Client()->Get("/api/v1/recommendations/download?user_id=alice",
                                           {{"X-API-Key", routerKey}});
  ASSERT_TRUE(viaHeader);
  EXPECT_EQ(viaHeader->status, 200);
  EXPECT_EQ(cloud_.Last()->Header("X-API-Key"), "stored-train-key");
}

TEST_F(Download, AUserNameWithASlashStaysInTheFolderAndRefusalsAreReported) {
  // No Content-Disposition is sent here. The default name, recommendations_team/ann.json, is cut
  // to its last element, ann.json, so the slash in the user name cannot open a subfolder.
  AddAccount("team/ann");
  cloud_.On("GET", "/api/v1/recommendations/download", FakeReply::Json({{"ok", true}}));
  auto r = CallAs("GET", "/api/v1/recommendations/download?user_id=team%2Fann", "team/ann");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["file"], "data/artifacts/ann.json");
  // With no key in the request, none stored and the variable unset, the upstream request has no
  // X-API-Key header.
  EXPECT_FALSE(cloud_.Last()->HasHeader("X-API-Key"));

  cloud_.On("GET", "/api/v1/recommendations/download", FakeReply::Text("denied\n", 401));
  auto refused = CallAs("GET", "/api/v1/recommendations/download?user_id=team%2Fann", "team/ann");
  // An upstream refusal becomes 502, and the message carries the upstream status and body with the
  // trailing newline removed.
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, json::parse(R"({"error": "download failed: download returned 401: denied"})"));
}

TEST(RecommendationsFileName, OnlyTheLastPathElementIsUsed) {
  struct Case {
    std::string disposition, user, name;
  };
  // The default name is recommendations_<user>.json. A given filename, quoted or not, is cut to
  // its last element, with either slash or backslash as a separator. An empty filename falls back
  // to the user's last element plus .json, so "a/../b" gives b.json.
  const Case cases[] = {
      {"", "bob", "recommendations_bob.json"},
      {"attachment; filename=\"rec.json\"", "bob", "rec.json"},
      {"attachment; filename=..\\..\\evil.json", "bob", "evil.json"},
      {"attachment; filename=\"/etc/passwd\"", "bob", "passwd"},
      {"attachment; filename=\"\"", "a/../b", "b.json"},
      {"attachment; filename=\"dir/..\"", "bob", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    EXPECT_EQ(api::recommendationsFileName(c.disposition, c.user), c.name);
  }
}

TEST(TrainingServiceBase, TheConfiguredAddressElseTheCloudAPI) {
  {
    testsupport::ScopedEnv url("TRAINING_SERVICE_URL", std::nullopt);
    struct Case {
      std::optional<std::string> cloud;
      std::string base;
    };
    const Case cases[] = {{std::nullopt, ""},
                          {"https://cloud.example.test/", "https://cloud.example.test/api/v1"},
                          {"http://127.0.0.1:9000", "http://127.0.0.1:9000/api/v1"},
                          {"http://cloud.example.test", ""}};  // the key never travels in the clear
    for (const auto& c : cases) {
      testsupport::ScopedEnv cloud("MARVETIDE_CLOUD_API_BASE", c.cloud);
      EXPECT_EQ(api::trainingServiceBase(), c.base) << c.cloud.value_or("<unset>");
    }
  }
  testsupport::ScopedEnv url("TRAINING_SERVICE_URL", "https://train.example/api/v1/");
  EXPECT_EQ(api::trainingServiceBase(), "https://train.example/api/v1");
}

// With neither variable set, the download fails with 502 before any request is sent.
TEST_F(TrainingRoutes, DownloadWithoutAServiceAnswers502) {
  testsupport::ScopedEnv url("TRAINING_SERVICE_URL", std::nullopt);
  testsupport::ScopedEnv cloud("MARVETIDE_CLOUD_API_BASE", std::nullopt);
  AddAccount("alice");
  auto r = CallAs("GET", "/api/v1/recommendations/download?user_id=alice", "alice");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body["error"], "download failed: training service not configured");
}

}  // namespace
