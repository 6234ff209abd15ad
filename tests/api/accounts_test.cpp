// Account routes over the real store: create, read, update, delete, statistics.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/management_fixture.h"

namespace {

using nlohmann::json;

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
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    auto r = CallRaw("POST", "/api/users", "", c.body.empty() ? "null" : c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Error(), c.error);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username = 'ann'"), "0");

  auto made = Call("POST", "/api/users", "",
                   json{{"username", "ann"}, {"email", "ann@example.test"}, {"password", "12345678"}, {"extra", true}});
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.body["username"], "ann");
  EXPECT_EQ(made.body["email"], "ann@example.test");
  EXPECT_TRUE(RE2::FullMatch(made.body["api_key"].get<std::string>(), "[0-9a-f]{32}"));
  EXPECT_EQ(made.body["message"],
            "Account created! Copy your API key above and use it in API requests with 'Authorization: Bearer "
            "<api_key>'");
  const std::string key = made.body["api_key"];

  auto read = Call("GET", "/api/users/ann", key);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.body["id"], made.body["id"]);

  for (const auto& dup : {json{{"username", "ann"}, {"email", "other@example.test"}, {"password", "12345678"}},
                          json{{"username", "bob"}, {"email", "ann@example.test"}, {"password", "12345678"}}}) {
    auto again = Call("POST", "/api/users", "", dup);
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(again.Error(), "failed to create user");
  }
}

TEST_F(AccountsTest, ReadAnswersTheProfileWithoutSecrets) {
  auto key = AddAccount("ann");
  auto r = Call("GET", "/api/users/ann", key);
  ASSERT_EQ(r.status, 200);
  std::set<std::string> keys;
  for (const auto& [k, v] : r.body.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"id", "username", "email", "cloud_api_key_synced_at", "last_model_update_at",
                                         "created_at"}));
  EXPECT_EQ(r.body["cloud_api_key_synced_at"], "");
  EXPECT_EQ(r.body["last_model_update_at"], "");
  EXPECT_EQ(r.body["email"], "ann@example.test");

  ASSERT_TRUE(store::SetUserCloudAPIKey(S(), "ann", "cloud-key"));
  r = Call("GET", "/api/users/ann", key);
  EXPECT_TRUE(RE2::FullMatch(r.body["cloud_api_key_synced_at"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
  EXPECT_EQ(r.body.dump().find("cloud-key"), std::string::npos);
}

TEST_F(AccountsTest, UpdateSetsThePresentFields) {
  auto key = AddAccount("ann", "old-password");
  auto same = Call("PUT", "/api/users/ann", key, json::object());
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body["message"], "user updated successfully");
  EXPECT_EQ(Scalar("SELECT email FROM users WHERE username = 'ann'"), "ann@example.test");

  EXPECT_EQ(Call("PUT", "/api/users/ann", key, json{{"email", 5}}).Error(), "email must be a string");
  EXPECT_EQ(Call("PUT", "/api/users/ann", key, json{{"email", ""}, {"password", "new-pw"}}).status, 200);
  EXPECT_EQ(Scalar("SELECT email FROM users WHERE username = 'ann'"), "");
  auto hash = Scalar("SELECT password_hash FROM users WHERE username = 'ann'");
  EXPECT_TRUE(api::verifyPassword(hash, "new-pw"));
  EXPECT_FALSE(api::verifyPassword(hash, "old-password"));
}

TEST_F(AccountsTest, DeleteRemovesTheAccountAndItsKey) {
  auto key = AddAccount("ann");
  auto r = Call("DELETE", "/api/users/ann", key);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["message"], "user deleted successfully");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username = 'ann'"), "0");
  EXPECT_EQ(Call("GET", "/api/users/ann", key).status, 401);
}

TEST_F(AccountsTest, StatsOfAUserWithoutInteractionsIsAnEmptyList) {
  auto key = AddAccount("ann");
  auto r = Call("GET", "/api/users/ann/stats", key);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"models", json::array()}}));
}

}  // namespace
