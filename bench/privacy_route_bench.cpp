// What the privacy decision adds to a chat request, at concurrency 1 and 8:
// the judge path (one generate call to a fake Ollama judge that answers at
// once, then the parse) next to the same call sent raw, and the detector path
// (the knowledge-base check against the fake vector database).

#include <benchmark/benchmark.h>

#include "chat/forwarders.h"
#include "chat/privacy_judge.h"
#include "api/server.h"
#include "logging/logging.h"
#include "privacy/privacy.h"
#include "support/fake_pinecone.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace {

using testsupport::FakeReply;

struct Peers {
  testsupport::FakeProvider ollama;
  testsupport::FakePinecone pinecone{"pc-bench"};
  testsupport::ScopedEnv base{"OLLAMA_API_BASE", ollama.BaseURL()};
  std::shared_ptr<api::Server> server = api::NewServer(nullptr, nullptr, nullptr, nullptr);
  store::UserPrefs judge;
  store::UserPrefs kb = testsupport::KnowledgeBasePrefs(pinecone.BaseURL(), "pc-bench");
  privacy::DetectorOptions options;

  Peers() {
    logging::InfoLogger.SetTarget(-1);
    logging::ErrorLogger.SetTarget(-1);
    ollama.OnAny(FakeReply::Json({{"model", "judge:1b"},
                                  {"response", R"({"decision":"local","reason":"names a salary"})"},
                                  {"done", true}}));
    pinecone.SetScores({0.62});
    judge.Priority = "privacy";
    judge.PrivacyDetectionMethod = "llm_judge";
    judge.PrivacyJudgeModelID = "judge:1b";
    options.inference_host = pinecone.BaseURL();
  }
};

Peers& peers() {
  static Peers p;
  return p;
}

const std::string kPrompt = "user: summarise the salary review of my team for next quarter";

void BM_JudgeDecision(benchmark::State& state) {
  Peers& p = peers();
  for (auto _ : state) {
    auto d = chat::decidePrivacyRouteWithJudge(p.server->chatServices, platform::Context::Background(), "u", kPrompt, p.judge);
    if (!d.error.empty() || !d.local) state.SkipWithError(d.error.c_str());
  }
}
BENCHMARK(BM_JudgeDecision)->Threads(1)->Threads(8)->UseRealTime();

// The judge's one call without prompt building or parsing.
void BM_RawOllamaCall(benchmark::State& state) {
  Peers& p = peers();
  for (auto _ : state) {
    auto r = chat::forwardToOllamaGenerate(platform::Context::Background(), "judge:1b", kPrompt);
    if (!r.ok()) state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_RawOllamaCall)->Threads(1)->Threads(8)->UseRealTime();

void BM_DetectorDecision(benchmark::State& state) {
  Peers& p = peers();
  for (auto _ : state) {
    auto r = privacy::DetectPrivacy(platform::Context::Background(), kPrompt, p.kb, p.options);
    if (!r.IsPrivate) state.SkipWithError(r.Error.c_str());
  }
}
BENCHMARK(BM_DetectorDecision)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
