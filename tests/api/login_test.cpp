// Sign-in: the local password, the cloud account service as fallback, the key
// handed out, and the limit on failed attempts.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/management_fixture.h"
#include "support/fake_cloud.h"

namespace {

using nlohmann::json;
using testsupport::FakeCloud;
using testsupport::FakeReply;


class LoginTest : public apitest::ManagementFixture {
 protected:
  void SetUp() override {
    ManagementFixture::SetUp();
    setCloud(cloud_.BaseURL());
  }
  void setCloud(std::optional<std::string> base) {
    env_.reset();  // restores the variable before the next value is set
    env_ = std::make_unique<testsupport::ScopedEnv>("MARVETIDE_CLOUD_API_BASE", std::move(base));
  }
  apitest::Reply login(const std::string& name, const std::string& password, const std::string& email = "") {
    json body = {{"username", name}, {"password", password}};
    if (!email.empty()) body["email"] = email;
    return Call("POST", "/api/auth/login", "", body);
  }
  std::string hashOf(const std::string& name) {
    return Scalar("SELECT password_hash FROM users WHERE username = ?", name);
  }

  FakeCloud cloud_;
  std::unique_ptr<testsupport::ScopedEnv> env_;
};

TEST_F(LoginTest, LocalPasswordAndLegacyHash) {
  auto key = AddAccount("ann", "local-pass");
  auto r = login("ann", "local-pass");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["token"], key);
  EXPECT_EQ(r.body["username"], "ann");
  EXPECT_EQ(r.body["email"], "ann@example.test");
  EXPECT_EQ(r.body["user_id"].get<int64_t>(), std::stoll(Scalar("SELECT id FROM users WHERE username = 'ann'")));
  EXPECT_EQ(login("ann@example.test", "local-pass").status, 200);  // by e-mail address

  ASSERT_TRUE(store::SetUserPassword(S(), "ann", apitest::sha256Hex("legacy-pass")));
  EXPECT_EQ(login("ann", "legacy-pass").status, 200);
  auto upgraded = hashOf("ann");
  EXPECT_FALSE(api::isLegacyPasswordHash(upgraded));
  EXPECT_TRUE(api::verifyPassword(upgraded, "legacy-pass"));
  EXPECT_EQ(login("ann", "legacy-pass").status, 200);
  EXPECT_EQ(cloud_.LoginCalls(), 0u);
}

TEST_F(LoginTest, CloudTakesOverWhereTheLocalCheckFails) {
  AddAccount("ann", "old-local");
  cloud_.AddAccount("ann", "changed-in-cloud", "ann@example.test");
  // Signing in by e-mail writes the new hash under the account's own name.
  EXPECT_EQ(login("ann@example.test", "changed-in-cloud").status, 200);
  auto again = login("ann", "changed-in-cloud");
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(api::verifyPassword(hashOf("ann"), "changed-in-cloud"));
  EXPECT_EQ(cloud_.LoginCalls(), 1u);  // the second sign-in was settled locally

  cloud_.AddAccount("carl", "carl-cloud");
  auto fresh = login("carl", "carl-cloud");
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(fresh.body["email"], "carl");
  EXPECT_TRUE(RE2::FullMatch(fresh.body["token"].get<std::string>(), "[0-9a-f]{64}"));
  EXPECT_EQ(login("carl", "carl-cloud").body["token"], fresh.body["token"]);

  cloud_.AddAccount("dora", "dora-cloud");
  EXPECT_EQ(login("dora", "dora-cloud", "dora@example.test").body["email"], "dora@example.test");
}

TEST_F(LoginTest, EveryCloudFailureIsInvalidCredentials) {
  AddAccount("ann", "local-pass");
  cloud_.AddAccount("ann", "cloud-pass");
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"refused", [&] { cloud_.ClearLoginScript(); }},
      {"empty token", [&] { cloud_.ScriptLogin(FakeReply::Json({{"token", ""}})); }},
      {"server error", [&] { cloud_.ScriptLogin(FakeReply::Text("down", 503)); }},
      {"unreachable", [&] { setCloud(testsupport::FakeProvider::UnreachableURL()); }},
      {"not configured", [&] { setCloud(std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    for (const char* user : {"ann", "nobody"}) {
      auto r = login(user, "wrong-pass");
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.Error(), "invalid credentials");
    }
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username = 'nobody'"), "0");
}

TEST_F(LoginTest, KeysHandedOutAtSignIn) {
  AddAccount("ann", "local-pass");
  Exec("UPDATE users SET api_key = '', api_key_digest = NULL WHERE username = 'ann'");
  auto first = login("ann", "local-pass");
  ASSERT_EQ(first.status, 200);
  const std::string token = first.body["token"];
  EXPECT_TRUE(RE2::FullMatch(token, "[0-9a-f]{64}"));
  EXPECT_EQ(login("ann", "local-pass").body["token"], token);

  // An expired key comes back as it is; the console renews it through rotate.
  ExpireKey("ann");
  EXPECT_EQ(login("ann", "local-pass").body["token"], token);
  EXPECT_EQ(Call("GET", "/api/users/ann", token).Error(), "API key expired");
  auto rotated = Call("POST", "/api/users/ann/api-key/rotate", token);
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  EXPECT_EQ(Call("GET", "/api/users/ann", rotated.body["api_key"]).status, 200);
  EXPECT_EQ(login("ann", "local-pass").body["token"], rotated.body["api_key"]);
}

TEST_F(LoginTest, EmailSyncTakesOnlyANewAddress) {
  AddAccount("ann", "local-pass");
  for (const char* ignored : {"no-at-sign.test", "no-dot@here", "ANN", "ANN@EXAMPLE.TEST"}) {
    EXPECT_EQ(login("ann", "local-pass", ignored).body["email"], "ann@example.test") << ignored;
  }
  EXPECT_EQ(login("ann", "local-pass", " ann@new.test ").body["email"], "ann@new.test");
  EXPECT_EQ(Scalar("SELECT email FROM users WHERE username = 'ann'"), "ann@new.test");
}

TEST_F(LoginTest, BindingFailuresAnswer400) {
  EXPECT_EQ(Call("POST", "/api/auth/login", "", json{{"username", "ann"}}).Error(), "password is required");
  EXPECT_EQ(Call("POST", "/api/auth/login", "", json{{"password", "x"}}).Error(), "username is required");
  EXPECT_EQ(CallRaw("POST", "/api/auth/login", "", "{bad").status, 400);
}

TEST_F(LoginTest, FailedSignInsAreLimited) {
  AddAccount("ann", "local-pass");
  auto now = platform::ParseRFC3339("2026-03-01T10:00:00Z").value();
  Srv().loginLimiter.SetClock([&now] { return now; });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("ann", "wrong").status, 401);
  const size_t cloudCalls = cloud_.LoginCalls();
  auto limited = login("ANN", "local-pass");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.Error(), "Rate limit exceeded");
  EXPECT_EQ(limited.body["retry_after_seconds"], 900);
  EXPECT_EQ(cloud_.LoginCalls(), cloudCalls);  // the cloud service is not asked

  // Other names from the same address: 20 failures in all, then every name waits.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(login(fmt::format("guess{}", i), "wrong").status, 401);
  EXPECT_EQ(login("someone-else", "x").status, 429);

  now += std::chrono::minutes(15) + std::chrono::seconds(1);
  EXPECT_EQ(Srv().loginLimiter.held(), 0u);
  EXPECT_EQ(login("ann", "local-pass").status, 200);
}

}  // namespace
