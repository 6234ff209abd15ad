// Routing preferences: the whole record under the account path, the small /v1 pair.

#include <gtest/gtest.h>

#include "support/management_fixture.h"
#include "store/prefs.h"

namespace {

using nlohmann::json;

// Each test works as ann; storedVectorKey reads the store directly, because the HTTP read never
// returns the vector key, and gives "<error>" if that read fails.
class PreferencesTest : public apitest::ManagementFixture {
 protected:
  void SetUp() override {
    ManagementFixture::SetUp();
    key_ = AddAccount("ann");
  }
  json prefs() {
    auto r = Call("GET", "/api/users/ann/preferences", key_);
    EXPECT_EQ(r.status, 200);
    return r.body;
  }
  apitest::Reply put(const json& body) { return Call("PUT", "/api/users/ann/preferences", key_, body); }
  apitest::Reply postV1(const json& body) { return Call("POST", "/v1/user/preferences", key_, body); }
  std::string storedVectorKey() {
    auto p = store::GetUserPrefs(S(), "ann");
    return p ? p->PrivacyVectorDbAPIKey : "<error>";
  }
  std::string key_;
};

// A fresh account reads back a 24-field record of defaults.
TEST_F(PreferencesTest, WholeRecordReadAndReplace) {
  json fresh = prefs();
  EXPECT_EQ(fresh.size(), 24u);
  EXPECT_EQ(fresh["priority"], "balanced");
  EXPECT_EQ(fresh["model_update_interval_days"], 30);
  EXPECT_EQ(fresh["fallback_depth"], 2);

  // This route accepts any priority text and ignores unknown keys; the vector key is stored but
  // read back empty.
  json edited = fresh;
  edited["priority"] = "anything goes";
  edited["disallowed_models"] = {"openai/gpt-4o"};
  edited["privacy_vector_db_api_key"] = "pc-secret-key";
  edited["unknown_key"] = 1;
  auto saved = put(edited);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, (json{{"message", "preferences updated successfully"}}));
  EXPECT_EQ(storedVectorKey(), "pc-secret-key");
  json read = prefs();
  EXPECT_EQ(read["priority"], "anything goes");
  EXPECT_EQ(read["disallowed_models"], (json{"openai/gpt-4o"}));
  EXPECT_EQ(read["privacy_vector_db_api_key"], "");  // never read back

  // The console sends back what it read: the empty key keeps the stored one.
  ASSERT_EQ(put(read).status, 200);
  EXPECT_EQ(storedVectorKey(), "pc-secret-key");

  // PUT replaces the whole record, so an empty object zeroes every field; the empty priority is
  // read back as "balanced".
  ASSERT_EQ(put(json::object()).status, 200);
  read = prefs();
  EXPECT_EQ(read["priority"], "balanced");
  EXPECT_EQ(read["model_update_interval_days"], 0);
  EXPECT_EQ(read["fallback_depth"], 0);

  struct Case {
    json body;
    std::string error;
  };
  const Case bad[] = {
      {{{"only_free", "yes"}}, "only_free must be true or false"},
      {{{"fallback_depth", 1.5}}, "fallback_depth must be a whole number"},
      {{{"disallowed_models", {1}}}, "disallowed_models must be a list of strings"},
      {json::array(), "request body must be a JSON object"},
  };
  // Priority is set to fast first, so the final read proves that none of the refused bodies stored
  // anything.
  ASSERT_EQ(put(json{{"priority", "fast"}}).status, 200);
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body.dump());
    auto r = put(c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Error(), c.error);
  }
  EXPECT_EQ(prefs()["priority"], "fast");
}

// The v1 route checks priority exactly, so "Fast" with a capital is refused.
TEST_F(PreferencesTest, SmallPairUnderV1) {
  auto r = postV1(json{{"priority", "Fast"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Error(), "invalid priority");

  ASSERT_EQ(put(json{{"priority", "cheap"}, {"default_model_id", "m"}, {"privacy_routing_target", "local"}}).status,
            200);
  // The v1 write replaces the record too: the non-string priority and the string fallback_depth
  // leave their zero values, 250.9 is truncated to 250, and fields set by the earlier PUT are
  // cleared.
  r = postV1(json{{"only_free", true}, {"latency_tolerance_ms", 250.9}, {"fallback_depth", "3"}, {"priority", 7}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"status", "ok"}}));
  json read = prefs();
  EXPECT_EQ(read["priority"], "balanced");  // reset, read as the default
  EXPECT_EQ(read["only_free"], true);
  EXPECT_EQ(read["latency_tolerance_ms"], 250);
  EXPECT_EQ(read["fallback_depth"], 0);
  EXPECT_EQ(read["default_model_id"], "");
  EXPECT_EQ(read["privacy_routing_target"], "");

  // The small read returns the user and priority, and includes max_cost_cents only after one has
  // been posted.
  auto small = Call("GET", "/v1/user/preferences", key_);
  ASSERT_EQ(small.status, 200);
  EXPECT_EQ(small.body, (json{{"user_id", "ann"}, {"priority", "balanced"}}));

  ASSERT_EQ(postV1(json{{"user_id", "ann"}, {"priority", "fast"}, {"max_cost_cents", 2.5}}).status, 200);
  small = Call("GET", "/v1/user/preferences?user_id=ann", key_);
  EXPECT_EQ(small.body, (json{{"user_id", "ann"}, {"priority", "fast"}, {"max_cost_cents", 2.5}}));

  // Another user named in the body is refused before anything is stored.
  auto other = postV1(json{{"user_id", "default"}, {"priority", "cheap"}});
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.Error(), "access denied");
  EXPECT_EQ(prefs()["priority"], "fast");
  // A user_id of another type means the caller.
  EXPECT_EQ(postV1(json{{"user_id", 5}, {"priority", "cheap"}}).status, 200);
  EXPECT_EQ(prefs()["priority"], "cheap");
}

}  // namespace
