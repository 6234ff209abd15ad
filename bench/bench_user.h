#pragma once
// The benchmark user of the pool and decision benchmarks, over the grown
// catalogue of grown_catalogue.h: keys for openai, anthropic, google and
// openrouter, three validated custom endpoints, and performance and quality
// records for the three models the stand-in `ollama` serves.

#include <string>
#include <vector>

#include "grown_catalogue.h"
#include "keystore/keystore.h"
#include "selection/local_runtimes.h"
#include "store/custom_models.h"
#include "store/local_models.h"
#include "store/local_quality.h"
#include "support/fake_ollama.h"

namespace benchsupport {

inline constexpr const char* kUser = "bench-user";
inline const std::vector<std::string> kLocalModels = {"llama3:8b", "qwen2.5:7b", "phi3:3.8b"};

struct UserSetup : GrownCatalogue {
  std::shared_ptr<keystore::Store> keys;

  UserSetup() {
    auto k = keystore::NewStoreWithDB(db);
    if (!k) std::abort();
    keys = *k;
    benchsupport::quietly([&] {
      for (const char* p : {"openai", "anthropic", "google", "openrouter"}) {
        if (!keys->SetUserKey(kUser, p, std::string("sk-bench-") + p)) std::abort();
      }
      for (const char* name : {"house-llama-3.1-8b", "qwen2.5-coder:14b", "gpt-oss-20b"}) {
        store::UserCustomModelWithKey m;
        m.UserID = kUser;
        m.ModelID = std::string("custom-") + name;
        m.ProviderType = "openai";
        m.BaseURL = "http://127.0.0.1:9";
        m.ModelName = name;
        m.InputCostPer1M = 0.1;
        m.OutputCostPer1M = 0.3;
        if (!store::AddUserCustomModel(*db, m)) std::abort();
        if (!store::UpdateCustomModelValidation(*db, kUser, m.ModelID, 350)) std::abort();
      }
      for (const auto& name : kLocalModels) {
        store::LocalModelPerformance p;
        p.ModelID = p.ModelName = name;
        p.Endpoint = "http://127.0.0.1:11434/" + name;
        p.PromptComplexity = "simple";
        p.MedianOutputTokensPerSecond = 42;
        p.MedianTimeToFirstTokenSeconds = 0.2;
        p.TestIterations = 1;
        p.TestedAt = platform::Now();
        if (!store::SaveLocalModelPerformance(*db, p)) std::abort();
        if (!store::EnrichAndPersistLocalModelQuality(*db, name)) std::abort();
      }
    });
  }
};

// While alive: no `ollama` to find and no llama.cpp server.
struct NoLocalRuntime {
  testsupport::TempDir empty;
  testsupport::ScopedEnv path{"PATH", empty.path().string()};
  testsupport::ScopedEnv llama{"LLAMA_CPP_API_BASE", "http://127.0.0.1:1"};
  NoLocalRuntime() { selection::ResetLocalRuntimeListsForTesting(); }
};

// While alive: a stand-in `ollama` serving the three local models, no llama.cpp server.
struct ThreeLocalModels {
  testsupport::FakeOllama ollama;
  testsupport::ScopedEnv llama{"LLAMA_CPP_API_BASE", "http://127.0.0.1:1"};
  ThreeLocalModels() {
    std::string ps = "NAME    ID              SIZE      PROCESSOR    UNTIL\n";
    for (const auto& m : kLocalModels) ps += m + "    365c0bd3c000    4.7 GB    100% GPU     4 minutes from now\n";
    ollama.SetOutput("ps", ps);
    selection::ResetLocalRuntimeListsForTesting();
  }
};

}  // namespace benchsupport
