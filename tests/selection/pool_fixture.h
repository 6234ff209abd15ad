#pragma once
// A store with a small fixture catalogue (or the shipped one), a key store on
// it, stand-ins for both local runtimes and an Ollama-style generate server,
// and helpers to build pools and look at them.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "benchmark/local_benchmark.h"
#include "keystore/keystore.h"
#include "selection/local_runtimes.h"
#include "selection/pool.h"
#include "selection/selection.h"
#include "store/catalogue_seed.h"
#include "store/model_validator.h"
#include "support/fake_generate.h"
#include "support/fake_ollama.h"
#include "support/store_fixture.h"

namespace selection {

using nlohmann::json;

// One benchmark row in the shipped file's format.
inline json benchRow(const std::string& slug, const std::string& creator, double intelligence,
                     double blended = 1.0, bool tools = true) {
  return {{"id", creator + "/" + slug},
          {"name", slug},
          {"slug", slug},
          {"model_creator", {{"id", creator}, {"name", creator}, {"slug", creator}}},
          {"supports_functions", tools},
          {"evaluations",
           {{"mmlu_pro", 0.7}, {"gpqa", 0.6}, {"artificial_analysis_intelligence_index", intelligence},
            {"livecodebench", 0.5}}},
          {"pricing",
           {{"price_1m_blended_3_to_1", blended}, {"price_1m_input_tokens", blended / 2},
            {"price_1m_output_tokens", blended * 2.5}}},
          {"median_output_tokens_per_second", 80},
          {"median_time_to_first_token_seconds", 0.6},
          {"median_time_to_first_answer_token", 0.8}};
}

class PoolFixture : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto k = keystore::NewStoreWithDB(store_);
    ASSERT_TRUE(k.has_value()) << k.error().message();
    keys_ = *k;
    ResetLocalRuntimeListsForTesting();
    ollama_.SetOutput("ps", "NAME    ID    SIZE    PROCESSOR    UNTIL\n");
  }
  void TearDown() override {
    benchmark::SetQuickLatencyLimitForTesting({});
    ResetLocalRuntimeListsForTesting();
    StoreFixture::TearDown();
  }

  // A fresh, empty store in place of the current one (for cases run in a loop).
  void Reopen() {
    TearDown();
    std::filesystem::remove_all(dir_.path() / "velnora");
    SetUp();
  }

  // Seeds benchmark rows and provider catalogues ({provider, id} pairs), then loads the validator.
  void Seed(const json& rows, const std::vector<std::pair<std::string, std::string>>& catalogue) {
    json models = json::array();
    for (const auto& [p, id] : catalogue) {
      models.push_back({{"provider", p}, {"id", id}, {"owned_by", ""}, {"created", 0}, {"scraped_at", "t"}});
    }
    auto aa = File("aa.json", rows.dump());
    auto providers = File("providers.json", json{{"models", models}}.dump());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(store::SeedArtificialAnalysisModels(S(), aa));
    if (!models.empty()) ASSERT_TRUE(store::SeedProviderModels(S(), providers));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
  }

  void UserKey(const std::string& user, const std::string& provider) {
    ASSERT_TRUE(keys_->SetUserKey(user, provider, "sk-test-" + provider));
  }

  platform::Result<std::vector<CandidateModel>> Pool(const std::string& user,
                                                    const platform::Context& ctx = platform::Context::Background()) {
    CandidateModelSelector selector(store_, keys_);
    testing::internal::CaptureStdout();
    auto pool = selector.GenerateCandidatesForUser(ctx, user);
    output_ = testing::internal::GetCapturedStdout();
    return pool;
  }

  // "provider|model id" of each candidate, in order.
  static std::vector<std::string> Ids(const std::vector<CandidateModel>& pool) {
    std::vector<std::string> out;
    for (const auto& c : pool) out.push_back(c.Provider + "|" + c.ModelID);
    return out;
  }

  bool Printed(const std::string& line) const { return output_.find(line) != std::string::npos; }

  std::shared_ptr<keystore::Store> keys_;
  testsupport::FakeOllama ollama_;
  testsupport::FakeGenerate generate_;
  testsupport::ScopedEnv ollama_base_{"OLLAMA_API_BASE", generate_.BaseURL()};
  testsupport::ScopedEnv llamacpp_base_{"LLAMA_CPP_API_BASE", "http://127.0.0.1:1"};
  std::string output_;
};

}  // namespace selection
