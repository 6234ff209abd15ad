#include <gtest/gtest.h>

#include <algorithm>

#include "store/model_validator.h"
#include "store/schema.h"

namespace {

class ModelValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = store::Database::Open(":memory:").value();
    ASSERT_TRUE(store::migrate(*db).has_value());
  }
  // Replaces provider_models with the rows and reloads the validator.
  void load(const std::vector<std::pair<std::string, std::string>>& rows) {
    {
      auto c = db->Acquire().value();
      ASSERT_TRUE(c.Exec("DELETE FROM provider_models").has_value());
      for (const auto& [p, m] : rows) {
        ASSERT_TRUE(c.Exec("INSERT INTO provider_models (provider, model_id) VALUES (?, ?)", p, m).has_value());
      }
    }
    auto r = v.LoadFromDB(*db);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  std::unique_ptr<store::Database> db;
  store::ModelValidator v;
};

TEST_F(ModelValidatorTest, EmptyTableGivesZeroTotals) {
  load({});
  EXPECT_EQ(v.GetStats(), (std::map<std::string, int64_t>{{"total_models", 0}, {"total_providers", 0}}));
  EXPECT_TRUE(v.GetAllProviders().empty());
}

TEST_F(ModelValidatorTest, KeysProvidersByTrimmedLowerCaseAndIdsByTrimmedText) {
  load({{" OpenAI ", " gpt-4o "}, {"openai", "o1"}, {"anthropic", "claude-3"}, {"", "orphan"}, {"groq", ""},
        {"OPENAI", "GPT-4o"}});
  struct Case {
    std::string provider, model;
    bool valid;
  } cases[] = {
      {"openai", "gpt-4o", true},   {" OPENAI ", " gpt-4o ", true}, {"openai", "GPT-4o", true},
      {"openai", "gpt-4O", false},  {"anthropic", "gpt-4o", false}, {"groq", "", false},
      {"unknown", "gpt-4o", false},
  };
  for (const auto& c : cases) EXPECT_EQ(v.IsValidModel(c.provider, c.model), c.valid) << c.provider << "/" << c.model;

  EXPECT_EQ(v.GetStats(), (std::map<std::string, int64_t>{
                              {"anthropic", 1}, {"openai", 3}, {"total_models", 4}, {"total_providers", 2}}));
  EXPECT_FALSE(v.GetValidModels("groq").has_value());
  auto ids = v.GetValidModels("OpenAI").value();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"GPT-4o", "gpt-4o", "o1"}));
  auto providers = v.GetAllProviders();
  std::sort(providers.begin(), providers.end());
  EXPECT_EQ(providers, (std::vector<std::string>{"anthropic", "openai"}));
}

TEST_F(ModelValidatorTest, SuggestsTheClosestId) {
  struct Case {
    std::string stored, wanted, want;
  } cases[] = {
      {"gpt-4o", "GPT-4O", "gpt-4o"},            // same id, other case
      {"gpt-4o-mini", "gpt-4o", "gpt-4o-mini"},  // known id contains the wanted one
      {"gpt-4", "gpt-4-turbo", "gpt-4"},         // wanted id contains a known one
      {"gpt-3.5-turbo", "gpt-6", "gpt-3.5-turbo"},  // another model of the same family
      {"o1-pro", "claude-3-haiku", ""},              // never an unrelated model
      {"o1-pro", "o1-pro-2025", "o1-pro"},
      {"gpt-4o", "4o", ""},                          // a fragment names no family of its own
  };
  for (const auto& c : cases) {
    load({{"openai", c.stored}, {"openai", "o1-preview"}});
    EXPECT_EQ(v.SuggestValidModel("OpenAI", c.wanted), c.want) << c.wanted;
  }
  EXPECT_EQ(v.SuggestValidModel("mistral", "x"), "");
}

TEST_F(ModelValidatorTest, FindsTheOpenRouterId) {
  load({{"openrouter", "deepseek/deepseek-r1:free"}, {"openrouter", "OpenAI/GPT-4o"},
        {"openrouter", "meta/llama:exacto"}});
  struct Case {
    std::string provider, model, want;
  } cases[] = {
      {"DeepSeek", "deepseek-r1", "deepseek/deepseek-r1:free"},  // exact id with a suffix
      {"deepseek", "DeepSeek-R1", "deepseek/deepseek-r1:free"},  // by lower-case form
      {" openai ", "gpt-4o", "OpenAI/GPT-4o"},
      {"meta", "llama", "meta/llama:exacto"},
      {"openai", "o1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(v.FindInOpenRouter(c.provider, c.model), c.want) << c.model;
  load({{"openai", "gpt-4o"}});
  EXPECT_EQ(v.FindInOpenRouter("openai", "gpt-4o"), "");
}

TEST_F(ModelValidatorTest, FailedLoadKeepsThePreviousTable) {
  load({{"openai", "gpt-4o"}});
  {
    auto c = db->Acquire().value();
    ASSERT_TRUE(c.ExecScript("DROP TABLE provider_models; "
                             "CREATE TABLE provider_models (provider TEXT, model_id TEXT); "
                             "INSERT INTO provider_models VALUES ('anthropic', 'claude'), ('anthropic', NULL);")
                    .has_value());
  }
  auto r = v.LoadFromDB(*db);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "failed to scan provider_models row: sql: Scan error on column index 1, name \"model_id\": "
            "converting NULL to string is unsupported");
  EXPECT_TRUE(v.IsValidModel("openai", "gpt-4o"));
  EXPECT_FALSE(v.IsValidModel("anthropic", "claude"));

  ASSERT_TRUE(db->Acquire()->ExecScript("DROP TABLE provider_models").has_value());
  EXPECT_EQ(v.LoadFromDB(*db).error().message(),
            "failed to read provider_models from DB: no such table: provider_models");
  EXPECT_TRUE(v.IsValidModel("openai", "gpt-4o"));
}

}  // namespace
