// The access marks in-process: who the key check lets through to a handler
// for each mark, with the path or query naming the user.

#include <gtest/gtest.h>

#include "support/account_key.h"
#include "api/auth.h"
#include "store/users.h"
#include "support/store_fixture.h"

namespace {

using api::Access;
using nlohmann::json;

// Runs the auth middleware in-process against a real store, with no server behind it.
class AccessMarks : public testsupport::StoreFixture {
 protected:
  // Adds the account and returns its API key.
  std::string addUser(const std::string& name) { return apitest::AddAccountWithKey(S(), name); }
  // Puts the account's key expiry in the past.
  void expire(const std::string& name) {
    Exec("UPDATE users SET api_key_expires_at = '2020-01-01T00:00:00Z' WHERE username = ?", name);
  }

  // The status the chain answers (200 when the handler ran) and its "error".
  std::pair<int, std::string> call(Access access, const std::string& key, const std::string& pathUser,
                                   const std::string& query = "") {
    httpserver::IncomingRequest in;
    in.headers = {{"Authorization", "Bearer " + key}};
    in.raw_query = query;
    httpserver::RequestContext c(in, platform::Context::Background());
    bool ran = false;
    httpserver::Params params;
    // The "id" path parameter is set only when a path user is given. The kKey and kUserQuery cases
    // leave it out.
    if (!pathUser.empty()) params.emplace_back("id", pathUser);
    // The chain is the middleware followed by a handler that only records that it ran.
    c.SetHandlers(std::make_shared<httpserver::HandlersChain>(
                      httpserver::HandlersChain{api::AuthMiddleware(store_, access), [&](httpserver::RequestContext&) { ran = true; }}),
                  params);
    c.Run();
    if (ran) return {200, ""};
    // The body is parsed without throwing, and a body that is not an object yields an empty error
    // string.
    auto body = json::parse(c.ResponseBody(), nullptr, false);
    return {c.StatusCode(), body.is_object() ? body.value("error", "") : ""};
  }
};

TEST_F(AccessMarks, EachMarkLetsThroughOnlyWhomItShould) {
  const std::string alice = addUser("alice");
  const std::string bob = addUser("bob");
  const std::string carol = addUser("carol");
  const std::string dave = addUser("dave");
  expire("carol");
  expire("dave");

  struct Case {
    const char* name;
    Access access;
    std::string key;
    std::string pathUser;
    std::string query;
    int status;
    std::string error;
  };
  // The key check runs before the ownership check: a bad or expired key answers 401 even on
  // another user's path. kUserOwnExpiredKey admits an expired key only for its owner's own path.
  // Under kUserQuery, an absent or empty user_id means the caller.
  const std::vector<Case> cases = {
      {"key: any valid key", Access::kKey, bob, "", "", 200, ""},
      {"user: the owner", Access::kUser, alice, "alice", "", 200, ""},
      {"user: another user's key", Access::kUser, bob, "alice", "", 403, "access denied"},
      {"user: the e-mail address is not the name", Access::kUser, alice, "alice@example.test", "", 403,
       "access denied"},
      {"user: compared byte for byte", Access::kUser, alice, "Alice", "", 403, "access denied"},
      {"user: wrong key is 401 before 403", Access::kUser, std::string(64, 'f'), "bob", "", 401, "Invalid API key"},
      {"user: own expired key stays 401", Access::kUser, carol, "carol", "", 401, "API key expired"},
      {"own expired: the owner's expired key passes", Access::kUserOwnExpiredKey, carol, "carol", "", 200, ""},
      {"own expired: a valid key of the owner", Access::kUserOwnExpiredKey, alice, "alice", "", 200, ""},
      {"own expired: another user's expired key", Access::kUserOwnExpiredKey, dave, "carol", "", 401,
       "API key expired"},
      {"own expired: another user's valid key", Access::kUserOwnExpiredKey, bob, "carol", "", 403, "access denied"},
      {"query: absent means the caller", Access::kUserQuery, bob, "", "", 200, ""},
      {"query: empty means the caller", Access::kUserQuery, bob, "", "user_id=", 200, ""},
      {"query: the caller", Access::kUserQuery, bob, "", "user_id=bob", 200, ""},
      {"query: another user", Access::kUserQuery, bob, "", "user_id=alice", 403, "access denied"},
  };
  for (const auto& k : cases) {
    auto [status, error] = call(k.access, k.key, k.pathUser, k.query);
    EXPECT_EQ(status, k.status) << k.name;
    EXPECT_EQ(error, k.error) << k.name;
  }
}

TEST_F(AccessMarks, BodyNamedUserIsCheckedByTheHandler) {
  const std::string alice = addUser("alice");
  httpserver::IncomingRequest in;
  in.headers = {{"Authorization", "Bearer " + alice}};
  httpserver::RequestContext c(in, platform::Context::Background());
  std::vector<bool> allowed;
  c.SetHandlers(std::make_shared<httpserver::HandlersChain>(httpserver::HandlersChain{
                    api::AuthMiddleware(store_, Access::kKey),
                    [&](httpserver::RequestContext& ctx) {
                      // An empty name and the caller's own name are both accepted.
                      allowed = {api::RequireCaller(ctx, ""), api::RequireCaller(ctx, "alice")};
                    }}),
                {});
  c.Run();
  EXPECT_EQ(allowed, (std::vector<bool>{true, true}));

  httpserver::RequestContext other(in, platform::Context::Background());
  bool denied = false;
  // Another user named in the body is refused, and the refusal sets 403 on the context.
  other.SetHandlers(std::make_shared<httpserver::HandlersChain>(
                        httpserver::HandlersChain{api::AuthMiddleware(store_, Access::kKey),
                                           [&](httpserver::RequestContext& ctx) { denied = !api::RequireCaller(ctx, "bob"); }}),
                    {});
  other.Run();
  EXPECT_TRUE(denied);
  EXPECT_EQ(other.StatusCode(), 403);
}

}  // namespace
