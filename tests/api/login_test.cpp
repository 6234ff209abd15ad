// Sign-in: the local password, the cloud account service as fallback, the key
// handed out, and the limit on failed attempts.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <thread>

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

TEST_F(LoginTest, CloudTakesOverOnlyTheAccountItMade) {
  // A first cloud sign-in makes the account; a password changed in the cloud
  // later is taken over by that account.
  cloud_.AddAccount("carl", "carl-first");
  auto made = login("carl", "carl-first");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.body["email"], "carl");
  EXPECT_TRUE(RE2::FullMatch(made.body["token"].get<std::string>(), "[0-9a-f]{64}"));
  cloud_.AddAccount("carl", "carl-changed");
  auto changed = login("carl", "carl-changed");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.body["token"], made.body["token"]);
  EXPECT_TRUE(api::verifyPassword(hashOf("carl"), "carl-changed"));
  const size_t calls = cloud_.LoginCalls();
  EXPECT_EQ(login("carl", "carl-changed").status, 200);
  EXPECT_EQ(cloud_.LoginCalls(), calls);  // settled locally now

  cloud_.AddAccount("dora", "dora-cloud");
  EXPECT_EQ(login("dora", "dora-cloud", "dora@example.test").body["email"], "dora@example.test");

  // An account without a password of its own is taken over and bound to that cloud user.
  AddAccount("erin");
  Exec("UPDATE users SET password_hash = '' WHERE username = 'erin'");
  cloud_.AddAccount("erin", "erin-cloud");
  EXPECT_EQ(login("erin", "erin-cloud").status, 200);
  EXPECT_TRUE(api::verifyPassword(hashOf("erin"), "erin-cloud"));
}

TEST_F(LoginTest, NoSignInTakesOverAnotherAccount) {
  const std::string refusal = "an account with this name already exists here; sign in with its local password";
  // A local program made "newbie" before the cloud user of that name first signed in.
  auto squatter = AddAccount("newbie", "squatter-pass");
  cloud_.AddAccount("newbie", "real-cloud-pass");
  // An account that gave itself the e-mail another cloud user signs in with.
  AddAccount("mallory", "mallory-pass");
  Exec("UPDATE users SET email = 'victim' WHERE username = 'mallory'");
  cloud_.AddAccount("victim", "victim-cloud-pass");
  // A cloud-made account reached through its e-mail, not its cloud name.
  cloud_.AddAccount("frank", "frank-first");
  ASSERT_EQ(login("frank", "frank-first", "frank@example.test").status, 200);
  cloud_.AddAccount("frank@example.test", "other-cloud-pass");

  struct Case {
    std::string typed, password, account;
  };
  const Case cases[] = {
      {"newbie", "real-cloud-pass", "newbie"},
      {"victim", "victim-cloud-pass", "mallory"},
      {"frank@example.test", "other-cloud-pass", "frank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string before = hashOf(c.account);
    auto r = login(c.typed, c.password);
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.Error(), refusal);
    EXPECT_FALSE(r.body.contains("token"));
    EXPECT_EQ(hashOf(c.account), before);  // the cloud's password never lands in the account
  }
  EXPECT_EQ(login("newbie", "squatter-pass").body["token"], squatter);

  // Names and e-mails that would make a name resolve to two accounts are refused at once.
  auto asName = Call("POST", "/api/users", "",
                     json{{"username", "newbie@example.test"}, {"email", "x@example.test"}, {"password", "12345678"}});
  EXPECT_EQ(asName.status, 409);
  EXPECT_EQ(asName.Error(), "username already in use");
}

TEST_F(LoginTest, UnknownNamesCostTheHashWorkOfAWrongPassword) {
  setCloud(std::nullopt);
  AddAccount("ann", "local-pass");
  // The built-in users' seeding hashes too: it must be over before counting.
  for (int i = 0; i < 6000 && Scalar("SELECT COUNT(*) FROM user_prefs WHERE user_id IN ('test-user', 'default')") != "2";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(login("warm-up", "x").status, 401);
  for (const char* name : {"ann", "nobody"}) {
    const uint64_t before = api::passwordDerivations();
    EXPECT_EQ(login(name, "wrong-pass").status, 401) << name;
    EXPECT_EQ(api::passwordDerivations() - before, 1u) << name;
  }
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
  // The account's name and its e-mail count in one window.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("ann", "wrong").status, 401);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(login("ann@example.test", "wrong").status, 401);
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
