// Router API keys: set, read, rotate under the account path; reveal and
// regenerate behind the password and the limiter.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/management_fixture.h"

namespace {

using nlohmann::json;

// Drives the router's API-key routes end to end through the management fixture and checks status
// codes, error texts, reply bodies and headers. The first test follows one account's key as it is
// read, refused for bad or taken values, replaced with a chosen key, rotated to a generated key,
// and then expired. The profile tests point the key limiter at a clock the test advances by hand.
// That clock shows how the reveal and regenerate routes share per-user minute windows and
// per-address hour windows. Refused calls count against those windows too, whatever their status.
class APIKeysTest : public apitest::ManagementFixture {};

TEST_F(APIKeysTest, SetReadAndRotate) {
  auto key = AddAccount("ann");
  auto other = AddAccount("bob");

  auto read = Call("GET", "/api/users/ann/api-key", key);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.body["api_key"], key);
  EXPECT_EQ(read.body["is_expired"], false);
  EXPECT_TRUE(read.body["days_left"] == 30 || read.body["days_left"] == 29 || read.body["days_left"] == 27 ||
              read.body["days_left"] == 28);
  EXPECT_TRUE(read.body.contains("expires_at"));

  // A missing field, an empty string, a number and a body that is not JSON all get the same 400
  // and message. A client cannot tell these cases apart from the reply.
  for (const char* body : {"{}", R"({"api_key":""})", R"({"api_key":5})", "nope"}) {
    auto r = CallRaw("PUT", "/api/users/ann/api-key", key, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.Error(), "api_key required in request body") << body;
  }
  // Another account's key is refused, expired or not.
  ExpireKey("bob");
  auto taken = Call("PUT", "/api/users/ann/api-key", key, json{{"api_key", other}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.Error(), "api key already in use");
  // The refused change stored nothing, so ann's original key still authenticates.
  EXPECT_EQ(Call("GET", "/api/users/ann", key).status, 200);

  // The key check trims what it reads and takes one word: a key it could never
  // read back would lock its owner out.
  for (const char* unusable : {"  ", "  spaced key  ", "1", "fifteen-chars-x", "sixteen chars ok", "tab\tinside-the-key",
                               "non-ascii-\xC3\xA9-key-text"}) {
    // Worked cases: "fifteen-chars-x" is one character short of 16. "sixteen chars ok" reaches 16
    // but holds spaces. "  " trims to nothing. The tab and the two-byte character fail the
    // printable-ASCII rule.
    auto r = Call("PUT", "/api/users/ann/api-key", key, json{{"api_key", unusable}});
    EXPECT_EQ(r.status, 400) << unusable;
    EXPECT_EQ(r.Error(), "api_key must be at least 16 printable ASCII characters without spaces") << unusable;
  }
  // After every refusal the original key still works, so none of the unusable values was stored.
  EXPECT_EQ(Call("GET", "/api/users/ann", key).status, 200);

  auto set = Call("PUT", "/api/users/ann/api-key", key, json{{"api_key", "my-own-chosen-key"}});
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.body, (json{{"status", "success"}, {"message", "API key stored securely"}}));
  // Storing a chosen key replaces the old one at once. The fixture key now gets 401 on the account
  // it owned.
  EXPECT_EQ(Call("GET", "/api/users/ann", key).status, 401);
  EXPECT_EQ(Call("GET", "/api/users/ann/api-key", "my-own-chosen-key").body["api_key"], "my-own-chosen-key");

  auto rotated = Call("POST", "/api/users/ann/api-key/rotate", "my-own-chosen-key");
  ASSERT_EQ(rotated.status, 200);
  const std::string fresh = rotated.body["api_key"];
  EXPECT_TRUE(RE2::FullMatch(fresh, "[0-9a-f]{64}"));
  // A 64-character key masks as its first four characters, 56 asterisks and its last four (4 + 56
  // + 4 = 64).
  EXPECT_EQ(rotated.body["api_key_masked"], fresh.substr(0, 4) + std::string(56, '*') + fresh.substr(60));
  EXPECT_EQ(rotated.body["api_key_last4"], fresh.substr(60));
  EXPECT_EQ(rotated.body["days_left"], 30);
  EXPECT_EQ(rotated.body["message"], "api key rotated successfully - valid for 1 month");
  EXPECT_TRUE(RE2::FullMatch(rotated.body["expires_at"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
  // Rotation invalidates the chosen key immediately, just as storing one invalidated the fixture
  // key.
  EXPECT_EQ(Call("GET", "/api/users/ann", "my-own-chosen-key").status, 401);

  // An expired key reads back flagged, and still reads and rotates its own account.
  ExpireKey("ann");
  auto expired = Call("GET", "/api/users/ann/api-key", fresh);
  EXPECT_EQ(expired.status, 200);
  EXPECT_EQ(expired.body["is_expired"], true);
  EXPECT_EQ(expired.body["days_left"], 0);
}

class ProfileKeyTest : public apitest::ManagementFixture {
 protected:
  // Posts to the reveal route unless another path is given. Regenerate uses the same helper, so
  // both routes go through the same limiter.
  apitest::Reply reveal(const std::string& key, const json& body, const std::string& path = "/api/v1/profile/api-key") {
    return Call("POST", path, key, body);
  }
};

TEST_F(ProfileKeyTest, RevealAndRegenerateNeedThePassword) {
  auto now = platform::ParseRFC3339("2026-03-01T10:00:00Z").value();
  // The clock lambda captures now by reference, so each later now += moves the limiter's time
  // without any real waiting.
  Srv().apiKeyLimiter.SetClock([&now] { return now; });
  auto key = AddAccount("ann", "ann-password");
  auto missing = reveal(key, json::object());
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.Error(), "password required");
  EXPECT_EQ(reveal(key, json{{"password", "   "}}).Error(), "password required");
  auto wrong = reveal(key, json{{"password", "nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.Error(), "incorrect password");
  // Error replies carry no Cache-Control header; only a reply that shows a key gets no-store.
  EXPECT_EQ(wrong.Header("Cache-Control"), "");

  auto shown = reveal(key, json{{"password", "ann-password"}});
  // The missing, blank and wrong-password calls each counted against ann's per-minute window. This
  // correct fourth call is refused.
  ASSERT_EQ(shown.status, 429);  // three calls of this minute are used up
  EXPECT_EQ(shown.Error(), "Rate limit exceeded");
  EXPECT_EQ(shown.Header("Cache-Control"), "");

  // Sixty-one seconds clears the one-minute window. The address has used only four of its hourly
  // calls, so this call passes.
  now += std::chrono::seconds(61);
  shown = reveal(key, json{{"password", "ann-password"}});
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body["api_key"], key);
  EXPECT_EQ(shown.body["warning"], "Store this key securely. It will not be shown again in full.");
  EXPECT_EQ(shown.Header("Cache-Control"), "no-store");
  EXPECT_EQ(shown.Header("Pragma"), "no-cache");

  auto renewed = reveal(key, json{{"password", "ann-password"}}, "/api/v1/profile/api-key/regenerate");
  ASSERT_EQ(renewed.status, 200);
  const std::string fresh = renewed.body["api_key"];
  // Regenerate issues a 32-hex-character key, while rotate on the account path issues 64.
  EXPECT_TRUE(RE2::FullMatch(fresh, "[0-9a-f]{32}"));
  EXPECT_EQ(renewed.body["warning"], "Your previous API key has been invalidated.");
  EXPECT_EQ(renewed.Header("Cache-Control"), "no-store");
  // The revealed key stops working as soon as regenerate succeeds.
  EXPECT_EQ(Call("GET", "/api/users/ann", key).status, 401);
  EXPECT_EQ(Call("GET", "/api/users/ann", fresh).status, 200);
}

TEST_F(ProfileKeyTest, LimiterWindowsPerUserAndPerAddress) {
  auto now = platform::ParseRFC3339("2026-03-01T10:00:00Z").value();
  Srv().apiKeyLimiter.SetClock([&now] { return now; });
  std::vector<std::string> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(AddAccount(fmt::format("u{}", i), "pw-123456"));

  // Three per user per minute; the refused fourth still counts for the address.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reveal(keys[0], json{{"password", "pw-123456"}}).status, 200);
  // At 300 ms the first minute window is still open, so the limit, not a new window, decides this
  // call.
  now += std::chrono::milliseconds(300);
  auto fourth = reveal(keys[0], json{{"password", "pw-123456"}});
  EXPECT_EQ(fourth.status, 429);
  // retry_after_seconds stays within 0 to 59 here, the time left in the minute window.
  EXPECT_GE(fourth.body["retry_after_seconds"].get<int>(), 0);
  EXPECT_LE(fourth.body["retry_after_seconds"].get<int>(), 59);
  // Ten per address per hour, over several users: 4 used, 6 more pass, the 11th waits.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reveal(keys[1], json{{"password", "x"}}).status, 401);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reveal(keys[2], json::object()).status, 400);
  auto eleventh = reveal(keys[3], json{{"password", "pw-123456"}});
  EXPECT_EQ(eleventh.status, 429);
  // A wait over 60 seconds shows the hour window refused this call, not the minute window.
  EXPECT_GT(eleventh.body["retry_after_seconds"].get<int>(), 60);

  now += std::chrono::hours(1) + std::chrono::seconds(1);
  // Once an hour and a second have passed, every window has lapsed and held() reports nothing
  // kept.
  EXPECT_EQ(Srv().apiKeyLimiter.held(), 0u);
  EXPECT_EQ(reveal(keys[3], json{{"password", "pw-123456"}}).status, 200);
}

}  // namespace
