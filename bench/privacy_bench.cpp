// A whole knowledge-base check against the fake vector database on loopback,
// next to the same three requests sent raw: the difference is the check's own
// cost (bodies, decoding, the verdict). "requests/check" shows that a check
// makes three requests and none after a failing one.

#include <benchmark/benchmark.h>

#include "llm/http_client.h"
#include "logging/logging.h"
#include "privacy/privacy.h"
#include "support/fake_pinecone.h"

namespace {

using testsupport::FakePinecone;
using testsupport::FakeReply;
using Call = FakePinecone::Call;

constexpr const char* kKey = "pcsk_bench_5d1e";

struct Setup {
  FakePinecone db{kKey};
  store::UserPrefs prefs = testsupport::KnowledgeBasePrefs(db.BaseURL(), kKey);
  privacy::DetectorOptions options;

  explicit Setup(int dimension) {
    // The check's lines would otherwise go to the console at every call.
    logging::InfoLogger.SetTarget(-1);
    logging::ErrorLogger.SetTarget(-1);
    db.SetDimension(dimension);
    db.SetScores({0.41, 0.3, 0.12});
    prefs.PrivacyVectorDbNamespace = "notes";
    options.inference_host = db.BaseURL();
  }
};

const std::string kPrompt = std::string(120, 'q') + " summarise the contract terms we agreed with the landlord, " +
                            std::string(300, 'z');

void requestsPerCheck(benchmark::State& state, FakePinecone& db, size_t before) {
  state.counters["requests/check"] = benchmark::Counter(
      static_cast<double>(db.Http().RequestCount() - before) /
      static_cast<double>(state.iterations()));
}

void BM_Check(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  auto ctx = platform::Context::Background();
  (void)privacy::DetectPrivacy(ctx, kPrompt, s.prefs, s.options);  // opens the pooled connection
  size_t before = s.db.Http().RequestCount();
  for (auto _ : state) {
    auto r = privacy::DetectPrivacy(ctx, kPrompt, s.prefs, s.options);
    if (!r.IsPrivate || !r.Error.empty()) state.SkipWithError("check failed");
  }
  requestsPerCheck(state, s.db, before);
}
BENCHMARK(BM_Check)->Arg(384)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The same three exchanges with bodies built once: the fake's and the
// transport's share of a check.
void BM_ThreeRawRequests(benchmark::State& state) {
  const int dimension = static_cast<int>(state.range(0));
  Setup s(dimension);
  auto ctx = platform::Context::Background();
  const llm::Headers headers = {{"Content-Type", "application/json"},
                                {"Api-Key", kKey},
                                {"X-Pinecone-API-Version", FakePinecone::kAPIVersion}};
  llm::HttpRequest stats{"GET", s.db.BaseURL() + "/describe_index_stats", headers};
  llm::HttpRequest embed{"POST", s.db.BaseURL() + "/embed", headers};
  embed.body = nlohmann::json{{"model", "llama-text-embed-v2"},
                              {"parameters", {{"input_type", "query"}, {"truncate", "END"}, {"dimension", dimension}}},
                              {"inputs", {{{"text", kPrompt.substr(0, 200)}}}}}
                   .dump();
  llm::HttpRequest query{"POST", s.db.BaseURL() + "/query", headers};
  // The vector the fake's embedding holds, so that the fake parses the same query.
  std::vector<double> vector;
  for (int i = 0; i < dimension; ++i) vector.push_back(static_cast<double>(i % 7) / 7.0);
  query.body = nlohmann::json{{"vector", vector}, {"topK", 3}, {"includeMetadata", false}, {"namespace", "notes"}}
                   .dump();
  llm::HttpClient client({std::chrono::seconds(10)});
  (void)client.Do(ctx, stats);
  for (auto _ : state) {
    for (const auto* req : {&stats, &embed, &query}) {
      auto r = client.Do(ctx, *req);
      if (!r || r->status != 200) state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_ThreeRawRequests)->Arg(384)->Arg(1024)->Unit(benchmark::kMicrosecond);

// A failing embedding ends the check: two requests, no query.
void BM_CheckEmbeddingFails(benchmark::State& state) {
  Setup s(384);
  s.db.Override(Call::kEmbed, FakeReply::Text(std::string(1000, 'e'), 503));
  auto ctx = platform::Context::Background();
  (void)privacy::DetectPrivacy(ctx, kPrompt, s.prefs, s.options);
  size_t before = s.db.Http().RequestCount();
  for (auto _ : state) {
    auto r = privacy::DetectPrivacy(ctx, kPrompt, s.prefs, s.options);
    if (!r.IsPrivate || r.Error.empty()) state.SkipWithError("unexpected verdict");
  }
  requestsPerCheck(state, s.db, before);
}
BENCHMARK(BM_CheckEmbeddingFails)->Unit(benchmark::kMicrosecond);

}  // namespace
