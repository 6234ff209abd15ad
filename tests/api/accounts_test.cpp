// Account routes over the real store: create, read, update, delete, statistics.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/management_fixture.h"

namespace {

using nlohmann::json;

// Reuses the management fixture as it stands.
class AccountsTest : public apitest::ManagementFixture {};

TEST_F(AccountsTest, CreateChecksTheBodyAndAnswersTheKey) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case bad[] = {
      {"", "request body must be a JSON object"},
      {"[1]", "request body must be a JSON object"},
      {"{\"username\":", "request body must be a JSON object"},
      {R"({"email":"a@b.test","password":"12345678"})", "username is required"},
      {R"({"username":"","email":"a@b.test","password":"12345678"})", "username is required"},
      {R"({"username":7,"email":"a@b.test","password":"12345678"})", "username must be a string"},
      {R"({"username":"ann","email":"not-an-address","password":"12345678"})", "email must be a valid e-mail address"},
      {R"({"username":"ann","email":"a@b.test","password":"1234567"})", "password must be at least 8 characters"},
      {R"({"username":"   ","email":"a@b.test","password":"12345678"})", "username is required"},
      {R"({"username":"an\u0000n","email":"a@b.test","password":"12345678"})",
       "username must not contain control or format characters"},
      {R"({"username":"an\u001bn","email":"a@b.test","password":"12345678"})",
       "username must not contain control or format characters"},
      {R"({"username":"admin\u202egnp.exe","email":"a@b.test","password":"12345678"})",
       "username must not contain control or format characters"},
      {json{{"username", std::string(1000000, 'a')}, {"email", "a@b.test"}, {"password", "12345678"}}.dump(),
       "username must be at most 64 characters"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    // An empty case is sent as the text "null", which the route also refuses as not being a JSON
    // object.
    auto r = CallRaw("POST", "/api/users", "", c.body.empty() ? "null" : c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Error(), c.error);
  }
  // None of the refused bodies created the account.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username = 'ann'"), "0");

  // The name is kept trimmed.
  auto made = Call("POST", "/api/users", "",
                   json{{"username", " ann\t"}, {"email", "ann@example.test"}, {"password", "12345678"}, {"extra", true}});
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.body["username"], "ann");
  EXPECT_EQ(made.body["email"], "ann@example.test");
  EXPECT_TRUE(RE2::FullMatch(made.body["api_key"].get<std::string>(), "[0-9a-f]{32}"));
  EXPECT_EQ(made.body["message"],
            "Account created! Copy your API key above and use it in API requests with 'Authorization: Bearer "
            "<api_key>'");
  const std::string key = made.body["api_key"];

  // The key returned by creation works right away and reads back the same account.
  auto read = Call("GET", "/api/users/ann", key);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.body["id"], made.body["id"]);

  // Each name or e-mail names one account: sign-in finds an account by either.
  const std::pair<json, std::string> repeats[] = {
      {json{{"username", "ann"}, {"email", "other@example.test"}}, "username already in use"},
      {json{{"username", "ann@example.test"}, {"email", "other@example.test"}}, "username already in use"},
      {json{{"username", "bob"}, {"email", "ann@example.test"}}, "email already in use"},
  };
  // The pair is taken by copy so a password can be added to each body.
  for (auto [body, error] : repeats) {
    SCOPED_TRACE(body.dump());
    body["password"] = "12345678";
    auto again = Call("POST", "/api/users", "", body);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.Error(), error);
  }
}

TEST_F(AccountsTest, ReadAnswersTheProfileWithoutSecrets) {
  auto key = AddAccount("ann");
  auto r = Call("GET", "/api/users/ann", key);
  ASSERT_EQ(r.status, 200);
  std::set<std::string> keys;
  for (const auto& [k, v] : r.body.items()) keys.insert(k);
  // The profile has exactly these six fields, so no password hash or key of any kind is returned.
  EXPECT_EQ(keys, (std::set<std::string>{"id", "username", "email", "cloud_api_key_synced_at", "last_model_update_at",
                                         "created_at"}));
  // Unset timestamps come back as empty strings.
  EXPECT_EQ(r.body["cloud_api_key_synced_at"], "");
  EXPECT_EQ(r.body["last_model_update_at"], "");
  EXPECT_EQ(r.body["email"], "ann@example.test");

  ASSERT_TRUE(store::SetUserCloudAPIKey(S(), "ann", "cloud-key"));
  r = Call("GET", "/api/users/ann", key);
  // Setting a cloud key records a UTC timestamp, while the key itself never appears in the reply.
  EXPECT_TRUE(RE2::FullMatch(r.body["cloud_api_key_synced_at"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
  EXPECT_EQ(r.body.dump().find("cloud-key"), std::string::npos);
}

TEST_F(AccountsTest, UpdateSetsThePresentFields) {
  auto key = AddAccount("ann", "old-password");
  // An empty object changes nothing and still succeeds.
  auto same = Call("PUT", "/api/users/ann", key, json::object());
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body["message"], "user updated successfully");
  EXPECT_EQ(Scalar("SELECT email FROM users WHERE username = 'ann'"), "ann@example.test");

  // A present key follows the rules of creation.
  AddAccount("bob");
  const std::pair<json, std::string> refused[] = {
      {json{{"email", 5}}, "email must be a string"},
      {json{{"email", "s"}}, "email must be a valid e-mail address"},
      {json{{"email", ""}}, "email must be a valid e-mail address"},
      {json{{"password", "x"}}, "password must be at least 8 characters"},
      {json{{"password", ""}}, "password must be at least 8 characters"},
  };
  for (const auto& [body, error] : refused) {
    auto r = Call("PUT", "/api/users/ann", key, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.Error(), error) << body;
  }
  for (const char* taken : {"bob@example.test"}) {
    auto r = Call("PUT", "/api/users/ann", key, json{{"email", taken}});
    EXPECT_EQ(r.status, 409) << taken;
    EXPECT_EQ(r.Error(), "email already in use");
  }
  // The refused updates left both the e-mail and the password untouched.
  EXPECT_EQ(Scalar("SELECT email FROM users WHERE username = 'ann'"), "ann@example.test");
  EXPECT_TRUE(api::verifyPassword(Scalar("SELECT password_hash FROM users WHERE username = 'ann'"), "old-password"));

  EXPECT_EQ(Call("PUT", "/api/users/ann", key, json{{"email", "new@example.test"}, {"password", "new-password"}}).status,
            200);
  EXPECT_EQ(Scalar("SELECT email FROM users WHERE username = 'ann'"), "new@example.test");
  auto hash = Scalar("SELECT password_hash FROM users WHERE username = 'ann'");
  EXPECT_TRUE(api::verifyPassword(hash, "new-password"));
  EXPECT_FALSE(api::verifyPassword(hash, "old-password"));
}

TEST_F(AccountsTest, DeleteRemovesTheAccountAndItsKey) {
  auto key = AddAccount("ann");
  auto r = Call("DELETE", "/api/users/ann", key);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["message"], "user deleted successfully");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username = 'ann'"), "0");
  // Once the account is deleted, its key no longer authenticates, so the answer is 401, not 404.
  EXPECT_EQ(Call("GET", "/api/users/ann", key).status, 401);
}

TEST_F(AccountsTest, StatsOfAUserWithoutInteractionsIsAnEmptyList) {
  auto key = AddAccount("ann");
  auto r = Call("GET", "/api/users/ann/stats", key);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"models", json::array()}}));
}

}  // namespace
