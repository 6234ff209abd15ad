// The provider client's own cost per call against a local fake provider, and
// whether repeat calls reuse one TCP connection (the "conns/call" counter).

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "keystore/keystore.h"
#include "llm/client.h"
#include "llm/http_client.h"
#include "store/model_validator.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/fake_provider.h"

namespace {

using testsupport::FakeProvider;
using testsupport::FakeReply;

struct Setup {
  FakeProvider fake;
  std::shared_ptr<store::Store> db;
  std::shared_ptr<keystore::Store> keys;
  std::unique_ptr<llm::Client> client;

  Setup() {
    setenv("MARVETIDE_ENCRYPTION_KEY", "bench-key", 1);
    fake.On("POST", "/v1/chat/completions", FakeReply::Json(testsupport::wire::ChatText("pong")));
    fake.On("POST", "/openai/v1/chat/completions", FakeReply::Json(testsupport::wire::ChatText("pong")));
    db = std::make_shared<store::Store>(std::move(*store::OpenDB(":memory:")),
                                        std::make_unique<store::ModelValidator>());
    (void)store::migrate(db->DB());
    keys = std::make_shared<keystore::Store>("/nonexistent/keys.json");
    keys->AttachDB(db);
    keys->SetKeyInMemory("openai", "sk-bench");
    (void)keys->SetUserKey("u1", "groq", "gsk-bench");
    llm::ClientOptions opts;
    for (const char* n : {"openai", "groq"}) opts.base_urls[n] = fake.BaseURL();
    client = std::make_unique<llm::Client>(std::vector<llm::LLMConfig>{}, keys, opts);
  }
};

void report(benchmark::State& state, const FakeProvider& fake, size_t connectionsBefore) {
  state.counters["conns/call"] = benchmark::Counter(
      static_cast<double>(fake.ConnectionsAccepted() - connectionsBefore) / static_cast<double>(state.iterations()));
}

// Raw request and reply through the shared HTTP client.
void BM_HttpRoundTrip(benchmark::State& state) {
  Setup s;
  llm::HttpClient http({std::chrono::seconds(30)});
  llm::HttpRequest req;
  req.method = "POST";
  req.url = s.fake.BaseURL() + "/v1/chat/completions";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = R"({"model":"m","messages":[{"role":"user","content":"ping"}]})";
  (void)http.Do(platform::Context::Background(), req);  // opens the pooled connection
  size_t before = s.fake.ConnectionsAccepted();
  for (auto _ : state) {
    auto r = http.Do(platform::Context::Background(), req);
    if (!r || r->status != 200) state.SkipWithError("request failed");
  }
  report(state, s.fake, before);
}
BENCHMARK(BM_HttpRoundTrip)->Unit(benchmark::kMicrosecond);

// A whole Generate: dispatch, a per-user key miss and the system key, body
// encoding, the request and the reply decoding.
void BM_GenerateSystemKey(benchmark::State& state) {
  Setup s;
  (void)s.client->Generate(platform::Context::Background(), "openai/gpt-4o", "u1", "ping", 0, 0, nullptr, false);
  size_t before = s.fake.ConnectionsAccepted();
  for (auto _ : state) {
    auto r = s.client->Generate(platform::Context::Background(), "openai/gpt-4o", "u1", "ping", 64, 0.2, nullptr,
                                false);
    if (!r) state.SkipWithError("generate failed");
  }
  report(state, s.fake, before);
}
BENCHMARK(BM_GenerateSystemKey)->Unit(benchmark::kMicrosecond);

// The same with a per-user key, which is decrypted at every call.
void BM_GenerateUserKey(benchmark::State& state) {
  Setup s;
  (void)s.client->Generate(platform::Context::Background(), "groq/llama", "u1", "ping", 0, 0, nullptr, false);
  size_t before = s.fake.ConnectionsAccepted();
  for (auto _ : state) {
    auto r = s.client->Generate(platform::Context::Background(), "groq/llama", "u1", "ping", 64, 0.2, nullptr, false);
    if (!r) state.SkipWithError("generate failed");
  }
  report(state, s.fake, before);
}
BENCHMARK(BM_GenerateUserKey)->Unit(benchmark::kMicrosecond);

// Many request tasks at once: each thread keeps its own pooled connection.
void BM_GenerateParallel(benchmark::State& state) {
  static Setup* shared = nullptr;
  static size_t before = 0;
  if (state.thread_index() == 0) {
    shared = new Setup();
    before = shared->fake.ConnectionsAccepted();
  }
  for (auto _ : state) {
    auto r = shared->client->Generate(platform::Context::Background(), "openai/gpt-4o", "u1", "ping", 0, 0, nullptr,
                                      false);
    if (!r) state.SkipWithError("generate failed");
  }
  if (state.thread_index() == 0) {
    state.counters["conns"] = static_cast<double>(shared->fake.ConnectionsAccepted() - before);
    delete shared;  // every thread has left the loop by now
    shared = nullptr;
  }
}
BENCHMARK(BM_GenerateParallel)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
