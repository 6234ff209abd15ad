#pragma once
// A provider client whose every provider is the fake on 127.0.0.1, over a key
// store with an in-memory database.

#include <gtest/gtest.h>

#include <memory>

#include "keystore/keystore.h"
#include "llm/client.h"
#include "store/model_validator.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace llmtest {

inline const std::vector<std::string>& baseNames() {
  static const std::vector<std::string> names = {"openai", "openrouter", "google",   "nvidia",
                                                 "anthropic", "groq",     "deepseek", "mistral",
                                                 "moonshot",  "alibaba",  "z-ai"};
  return names;
}

inline llm::BaseURLs allAt(const std::string& url) {
  llm::BaseURLs out;
  for (const auto& n : baseNames()) out[n] = url;
  return out;
}

class ClientTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::ScopedEnv localEnv{"LOCALAPPDATA", dir.path().string()};
  testsupport::ScopedEnv appEnv{"APPDATA", std::nullopt};
  testsupport::ScopedEnv encEnv{"MARVETIDE_ENCRYPTION_KEY", "test-encryption-key"};
  testsupport::ScopedEnv googleEnv{"GOOGLE_API_BASE", std::nullopt};
  testsupport::FakeProvider fake;
  std::shared_ptr<store::Store> db;
  std::shared_ptr<keystore::Store> keys;

  void SetUp() override {
    auto conn = store::OpenDB(":memory:");
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    db = std::make_shared<store::Store>(std::move(*conn), std::make_unique<store::ModelValidator>());
    ASSERT_TRUE(store::migrate(db->DB()).has_value());
    auto ks = keystore::NewStoreWithDB(db);
    ASSERT_TRUE(ks.has_value()) << ks.error().message();
    keys = *ks;
  }

  llm::ClientOptions options() const {
    llm::ClientOptions o;
    o.base_urls = allAt(fake.BaseURL());
    return o;
  }

  std::unique_ptr<llm::Client> client(const std::vector<llm::LLMConfig>& llms = {}) const {
    return std::make_unique<llm::Client>(llms, keys, options());
  }

  void userKey(const std::string& user, const std::string& provider, const std::string& key) {
    ASSERT_TRUE(keys->SetUserKey(user, provider, key).has_value());
  }
};

}  // namespace llmtest
