// Black-box accounts: the built-in users at start-up, and a whole account flow
// after which no secret may appear in the server log or on standard output.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_cloud.h"
#include "support/service_instance.h"

namespace {

using nlohmann::json;
using testsupport::bearer;
using testsupport::ServiceInstance;


json post(ServiceInstance& svc, const std::string& path, const json& body, const std::string& key = "") {
  auto r = svc.Client()->Post(path, key.empty() ? httplib::Headers{} : bearer(key), body.dump(), "application/json");
  if (!r) return json{{"transport", "failed"}};
  auto doc = json::parse(r->body, nullptr, false);
  doc["_status"] = r->status;
  return doc;
}

// Waits until `sql` gives `want` on the service's database; the start-up seeding runs
// in the background, after the service already answers.
bool waitForScalar(ServiceInstance& svc, const std::string& sql, const std::string& want) {
  for (int i = 0; i < 1200; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    if (svc.Scalar(sql) == want) return true;
  }
  return false;
}

// Waits for the start-up seeding to have written both built-in users' preferences.
bool waitForSeed(ServiceInstance& svc) {
  return waitForScalar(svc,
                       "SELECT COUNT(*) FROM user_prefs WHERE user_id IN ('test-user', 'default') AND "
                       "latency_tolerance_ms = 200",
                       "2");
}

TEST(BuiltInUsers, CreatedAtFirstStartAndResetAtEveryStart) {
  ServiceInstance svc;
  ASSERT_TRUE(svc.Start({{"MARVETIDE_SEED_PASSWORD", "seeded-pass-1"}})) << svc.proc->Stderr();
  ASSERT_TRUE(waitForSeed(svc));
  EXPECT_EQ(svc.Scalar("SELECT COUNT(*) FROM users WHERE username IN ('test-user', 'default') AND status = 'active'"),
            "2");
  auto signedIn = post(svc, "/api/auth/login", {{"username", "default"}, {"password", "seeded-pass-1"}});
  EXPECT_EQ(signedIn["_status"], 200) << signedIn;
  const std::string key = signedIn.value("token", "");

  auto changed = post(svc, "/v1/user/preferences", {{"priority", "fast"}}, key);
  EXPECT_EQ(changed["_status"], 200);
  EXPECT_EQ(svc.Scalar("SELECT priority FROM user_prefs WHERE user_id = 'default'"), "fast");
  ASSERT_EQ(svc.Stop(), 0) << "the first start did not shut down in time\n" << svc.ServerLog();
  svc.port = 0;  // the second start picks its own port

  ASSERT_TRUE(svc.Start()) << svc.proc->Stderr();  // no seed password this time
  // The first start's rows already pass waitForSeed: wait for the reset itself.
  EXPECT_TRUE(waitForScalar(svc, "SELECT priority FROM user_prefs WHERE user_id = 'default'", "balanced"))
      << svc.ServerLog();
  EXPECT_EQ(svc.Scalar("SELECT COUNT(*) FROM users WHERE username IN ('test-user', 'default')"), "2");
  // The password of the first start still holds: existing accounts are left alone.
  EXPECT_EQ(post(svc, "/api/auth/login", {{"username", "default"}, {"password", "seeded-pass-1"}})["_status"], 200);
}

TEST(BuiltInUsers, WithoutASeedPasswordNoPasswordWorks) {
  ServiceInstance svc;
  ASSERT_TRUE(svc.Start({{"MARVETIDE_SEED_PASSWORD", ""}})) << svc.proc->Stderr();
  ASSERT_TRUE(waitForSeed(svc));
  // The password rules are the unit tests' business; this checks only that the
  // service started without the seed password of the test above.
  auto r = post(svc, "/api/auth/login", {{"username", "default"}, {"password", "seeded-pass-1"}});
  EXPECT_EQ(r["_status"], 401) << r;
  EXPECT_EQ(r.value("error", ""), "invalid credentials");
}

TEST(AccountFlow, NoSecretReachesTheLogs) {
  testsupport::FakeCloud cloud;
  cloud.AddAccount("cloud-only", "cloud-password-77");
  ServiceInstance svc;
  ASSERT_TRUE(svc.Start({{"MARVETIDE_CLOUD_API_BASE", cloud.BaseURL()}})) << svc.proc->Stderr();

  std::vector<std::string> secrets = {"flow-password-123", "cloud-password-77", "pc-vector-secret-9"};
  auto made = post(svc, "/api/users", {{"username", "flow"}, {"email", "flow@example.test"},
                                       {"password", "flow-password-123"}});
  ASSERT_EQ(made["_status"], 201) << made;
  secrets.push_back(made["api_key"]);
  auto login = post(svc, "/api/auth/login", {{"username", "flow"}, {"password", "flow-password-123"}});
  ASSERT_EQ(login["_status"], 200);
  auto rotated = post(svc, "/api/users/flow/api-key/rotate", json::object(), login["token"]);
  ASSERT_EQ(rotated["_status"], 200);
  const std::string key = rotated["api_key"];
  secrets.push_back(key);
  auto revealed = post(svc, "/api/v1/profile/api-key", {{"password", "flow-password-123"}}, key);
  EXPECT_EQ(revealed["_status"], 200);
  auto regenerated = post(svc, "/api/v1/profile/api-key/regenerate", {{"password", "flow-password-123"}}, key);
  ASSERT_EQ(regenerated["_status"], 200);
  const std::string last = regenerated["api_key"];
  secrets.push_back(last);
  auto put = svc.Client()->Put("/api/users/flow/preferences", bearer(last),
                               json{{"privacy_vector_db_api_key", "pc-vector-secret-9"}}.dump(), "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  auto cloudLogin = post(svc, "/api/auth/login", {{"username", "cloud-only"}, {"password", "cloud-password-77"}});
  ASSERT_EQ(cloudLogin["_status"], 200);
  secrets.push_back(cloudLogin["token"]);
  for (const auto& r : cloud.Requests()) secrets.push_back(json::parse(r.body).value("password", ""));
  auto failed = post(svc, "/api/auth/login", {{"username", "flow"}, {"password", "wrong-guess-456"}});
  EXPECT_EQ(failed["_status"], 401);
  secrets.push_back("wrong-guess-456");

  svc.Stop();
  const std::string log = svc.ServerLog();
  const std::string out = svc.stopped->Stdout() + svc.stopped->Stderr();
  EXPECT_NE(log.find("[AUDIT] API key revealed for user flow"), std::string::npos) << log;
  for (const auto& secret : secrets) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
