#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "store/crypto.h"
#include "store/custom_models.h"
#include "support/store_fixture.h"

namespace {

using testsupport::StoreFixture;

class CustomModelsTest : public StoreFixture {
 protected:
  std::string rawColumn(const std::string& column, const std::string& model_id) {
    auto c = S().DB().Acquire();
    auto st = c->Query("SELECT IFNULL(" + column + ", '<null>') FROM user_custom_models WHERE model_id = ?", model_id);
    EXPECT_TRUE(st && *st->Next());
    return st->Text(0);
  }
  void setColumn(const std::string& column, store::Value v, const std::string& model_id) {
    auto c = S().DB().Acquire();
    auto st = c->Prepare("UPDATE user_custom_models SET " + column + " = ? WHERE model_id = ?");
    ASSERT_TRUE(st->BindAll({v, model_id}) && st->Run());
  }
};

store::UserCustomModelWithKey endpoint(std::string model_id, std::string key) {
  store::UserCustomModelWithKey m;
  m.UserID = "ann";
  m.ModelID = std::move(model_id);
  m.ProviderType = "openai";
  m.BaseURL = "  http://gpu-box:8000/v1//  ";
  m.ModelName = "qwen2.5-coder";
  m.InputCostPer1M = 0.5;
  m.OutputCostPer1M = 1.5;
  m.APIKey = std::move(key);
  return m;
}

TEST_F(CustomModelsTest, KeyIsSealedAtRestAndSurvivesUpdates) {
  const std::string secret = "sk-endpoint-0123456789";
  SetClock("2026-02-01T10:00:00Z");
  ASSERT_TRUE(store::AddUserCustomModel(S(), endpoint("custom-aaaaaaaaaaaa", secret)));

  std::string raw = rawColumn("api_key", "custom-aaaaaaaaaaaa");
  EXPECT_FALSE(raw.empty());
  EXPECT_EQ(raw.find(secret), std::string::npos);  // never in the clear
  EXPECT_EQ(store::decryptAPIKey(raw).value(), secret);

  auto read = store::GetUserCustomModel(S(), "ann", "custom-aaaaaaaaaaaa");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->BaseURL, "http://gpu-box:8000/v1");
  EXPECT_TRUE(read->HasAPIKey);
  EXPECT_EQ(platform::FormatRFC3339UTC(read->CreatedAt), "2026-02-01T10:00:00Z");
  auto json = nlohmann::json(*read);
  EXPECT_EQ(json.dump().find(secret), std::string::npos);
  EXPECT_EQ(json.dump().find(raw), std::string::npos);
  EXPECT_FALSE(json.contains("last_validated_at"));
  EXPECT_FALSE(json.contains("last_validated_latency_ms"));
  EXPECT_EQ(json["has_api_key"], true);
  auto with_secret = store::GetUserCustomModelWithKey(S(), "ann", "custom-aaaaaaaaaaaa");
  ASSERT_TRUE(with_secret);
  EXPECT_TRUE(with_secret->APIKey == secret);
  EXPECT_EQ(nlohmann::json(*with_secret).dump().find(secret), std::string::npos);  // the key has no JSON form

  // An empty key keeps the stored one; a validation time given, then taken away.
  SetClock("2026-02-01T11:00:00Z");
  auto update = endpoint("custom-aaaaaaaaaaaa", "");
  update.ModelName = "renamed";
  update.LastValidatedAt = platform::ParseRFC3339("2026-02-01T10:30:00+01:00");
  update.LastValidatedLatencyMs = 120;
  ASSERT_TRUE(store::UpdateUserCustomModel(S(), update));
  EXPECT_EQ(rawColumn("api_key", "custom-aaaaaaaaaaaa"), raw);
  EXPECT_EQ(rawColumn("last_validated_at", "custom-aaaaaaaaaaaa"), "2026-02-01T09:30:00Z");
  auto with_key = store::GetUserCustomModelWithKey(S(), "ann", "custom-aaaaaaaaaaaa");
  ASSERT_TRUE(with_key);
  EXPECT_EQ(with_key->APIKey, secret);
  EXPECT_EQ(with_key->ModelName, "renamed");
  EXPECT_EQ(with_key->LastValidatedLatencyMs, 120);
  EXPECT_EQ(platform::FormatRFC3339UTC(with_key->UpdatedAt), "2026-02-01T11:00:00Z");
  EXPECT_EQ(platform::FormatRFC3339UTC(with_key->CreatedAt), "2026-02-01T10:00:00Z");

  update.APIKey = "sk-new";
  update.LastValidatedAt.reset();
  ASSERT_TRUE(store::UpdateUserCustomModel(S(), update));
  EXPECT_EQ(store::GetUserCustomModelWithKey(S(), "ann", "custom-aaaaaaaaaaaa")->APIKey, "sk-new");
  EXPECT_EQ(rawColumn("last_validated_at", "custom-aaaaaaaaaaaa"), "");
  EXPECT_FALSE(nlohmann::json(*store::GetUserCustomModel(S(), "ann", "custom-aaaaaaaaaaaa")).contains("last_validated_at"));

  // Same user and id again fails; delete removes the row, and a second delete is no failure.
  EXPECT_FALSE(store::AddUserCustomModel(S(), endpoint("custom-aaaaaaaaaaaa", "")));
  ASSERT_TRUE(store::DeleteUserCustomModel(S(), "ann", "custom-aaaaaaaaaaaa"));
  ASSERT_TRUE(store::DeleteUserCustomModel(S(), "ann", "custom-aaaaaaaaaaaa"));
  auto gone = store::GetUserCustomModel(S(), "ann", "custom-aaaaaaaaaaaa");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(platform::code::kNotFound));
  EXPECT_FALSE(store::GetUserCustomModelWithKey(S(), "ann", "custom-aaaaaaaaaaaa"));
}

TEST_F(CustomModelsTest, BlankOrDamagedKeys) {
  ASSERT_TRUE(store::AddUserCustomModel(S(), endpoint("custom-bbbbbbbbbbbb", "   ")));
  EXPECT_EQ(rawColumn("api_key", "custom-bbbbbbbbbbbb"), "");
  EXPECT_FALSE(store::GetUserCustomModel(S(), "ann", "custom-bbbbbbbbbbbb")->HasAPIKey);
  EXPECT_EQ(store::GetUserCustomModelWithKey(S(), "ann", "custom-bbbbbbbbbbbb")->APIKey, "");

  // A stored key that no longer opens: the record without key still reads, the one with key does not.
  setColumn("api_key", std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), "custom-bbbbbbbbbbbb");
  EXPECT_TRUE(store::GetUserCustomModel(S(), "ann", "custom-bbbbbbbbbbbb")->HasAPIKey);
  EXPECT_FALSE(store::GetUserCustomModelWithKey(S(), "ann", "custom-bbbbbbbbbbbb"));
}

TEST_F(CustomModelsTest, ListsNewestFirstAndStampsValidation) {
  SetClock("2026-02-01T10:00:00Z");
  ASSERT_TRUE(store::AddUserCustomModel(S(), endpoint("custom-000000000001", "")));
  SetClock("2026-02-01T10:00:01Z");
  ASSERT_TRUE(store::AddUserCustomModel(S(), endpoint("custom-000000000002", "")));
  auto other = endpoint("custom-000000000003", "");
  other.UserID = "bob";
  ASSERT_TRUE(store::AddUserCustomModel(S(), other));

  SetClock("2026-02-02T08:00:00Z");
  ASSERT_TRUE(store::UpdateCustomModelValidation(S(), "ann", "custom-000000000001", 250));
  ASSERT_TRUE(store::UpdateCustomModelValidation(S(), "ann", "custom-missing", 1));

  auto list = store::GetUserCustomModels(S(), "ann");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ModelID, "custom-000000000002");
  EXPECT_EQ((*list)[1].ModelID, "custom-000000000001");
  EXPECT_EQ((*list)[1].LastValidatedLatencyMs, 250);
  EXPECT_EQ(platform::FormatRFC3339UTC(*(*list)[1].LastValidatedAt), "2026-02-02T08:00:00Z");
  EXPECT_EQ(platform::FormatRFC3339UTC((*list)[1].UpdatedAt), "2026-02-02T08:00:00Z");
  EXPECT_TRUE(store::GetUserCustomModels(S(), "nobody")->empty());
}

TEST_F(CustomModelsTest, ReadsLooselyStoredColumns) {
  ASSERT_TRUE(store::AddUserCustomModel(S(), endpoint("custom-cccccccccccc", "")));
  struct Case {
    store::Value latency;
    int64_t want;
    const char* error;  // nullptr: reads
  };
  for (const auto& c : std::vector<Case>{{std::string("250"), 250, nullptr},
                                         {std::string(" 42 "), 42, nullptr},
                                         {std::string("   "), 0, nullptr},
                                         {nullptr, 0, nullptr},
                                         {int64_t{7}, 7, nullptr},
                                         {1.5, 0, "unsupported sqlNullInt type: double"},
                                         {std::string("fast"), 0, "parsing \"fast\": invalid syntax"}}) {
    setColumn("last_validated_latency_ms", c.latency, "custom-cccccccccccc");
    auto one = store::GetUserCustomModel(S(), "ann", "custom-cccccccccccc");
    auto list = store::GetUserCustomModels(S(), "ann");
    if (c.error) {
      ASSERT_FALSE(one);
      EXPECT_EQ(one.error().message(), c.error);
      EXPECT_FALSE(list);
    } else {
      ASSERT_TRUE(one) << one.error().message();
      EXPECT_EQ(one->LastValidatedLatencyMs, c.want);
      EXPECT_TRUE(list);
    }
  }
  setColumn("last_validated_latency_ms", nullptr, "custom-cccccccccccc");
  setColumn("created_at", std::string("yesterday"), "custom-cccccccccccc");
  setColumn("last_validated_at", std::string("soon"), "custom-cccccccccccc");
  auto odd = store::GetUserCustomModel(S(), "ann", "custom-cccccccccccc");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->CreatedAt, platform::SysTime{});
  EXPECT_FALSE(odd->LastValidatedAt);
}

TEST(CustomModelHelpers, IdsAndBaseURLs) {
  const std::regex shape("custom-[0-9a-f]{12}");
  auto a = store::GenerateCustomModelID(), b = store::GenerateCustomModelID();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(store::normalizeBaseURL(" https://x.example/api// "), "https://x.example/api");
  EXPECT_EQ(store::normalizeBaseURL("   "), "");
  EXPECT_EQ(store::formatTimeOrEmpty(std::nullopt), "");
  EXPECT_EQ(store::formatTimeOrEmpty(platform::ParseRFC3339("2026-01-01T01:00:00+01:00")), "2026-01-01T00:00:00Z");
}

}  // namespace
